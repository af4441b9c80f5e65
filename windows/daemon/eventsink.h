#pragma once

#include <cstdint>
#include <string>

// Where the service's reports go: the system's event log, or whatever a
// test puts in its place.
class EventSink
{
public:
    virtual ~EventSink() = default;

    // One event of `type` (EVENTLOG_ERROR_TYPE, ...) whose message
    // `eventId` of the program's message table takes `text` as its %1.
    // Texts are bytes in the system's 8-bit code page.
    virtual void report(uint16_t type, uint32_t eventId, const std::string &text) = 0;
};
