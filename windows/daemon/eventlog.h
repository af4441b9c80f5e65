#pragma once

#include "eventsink.h"

#include <windows.h>

// The Application log under one event source, registered for the object's
// lifetime. Without the source's registration in the registry the events
// are still written, but the Event Viewer then cannot show their text.
class EventLog : public EventSink
{
public:
    explicit EventLog(const wchar_t *source);
    ~EventLog() override;
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    void report(uint16_t type, uint32_t eventId, const std::string &text) override;

private:
    HANDLE m_log;
};
