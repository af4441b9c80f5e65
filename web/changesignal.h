#pragma once

// The spool changed: a count that the recorder's thread raises after each
// batch of changes, and that every open event stream waits on. One raise
// wakes them all, however many there are: the waiters, and the one listener
// that hands the news on to an event loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // Called with the new count at each raise, on the raising thread and
    // under the signal's lock, so it must only hand the count on (post it to
    // a loop), never wait. An empty function removes it; once that call
    // returns, the old listener is not running and never runs again.
    void setListener(std::function<void(uint64_t)> listener);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
    bool m_closed = false;
    std::function<void(uint64_t)> m_listener;
};
