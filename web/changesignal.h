#pragma once

// The spool changed: a count that the recorder's thread raises after each
// batch of changes, and that every open event stream waits on. One raise
// wakes them all, however many there are.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ChangeSignal
{
public:
    void raise();
    // Ends every wait for good: the server stops.
    void close();
    uint64_t count() const;
    // Waits until the count passes `seen`, the signal closes, or `timeout`
    // passes. Returns the count then; `closed` tells whether it closed.
    uint64_t waitBeyond(uint64_t seen, std::chrono::milliseconds timeout, bool &closed);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
    bool m_closed = false;
};
