/*
 * Counts changes under one mutex and wakes the waiters after it is released.
 */
#include "changesignal.h"

void ChangeSignal::raise()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_count;
        // Calling under the lock is what lets setListener promise that the old listener has
        // finished.
        if (m_listener)
            m_listener(m_count);
    }
    m_changed.notify_all();
}

void ChangeSignal::close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

uint64_t ChangeSignal::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_count;
}

uint64_t ChangeSignal::waitBeyond(uint64_t seen, std::chrono::milliseconds timeout, bool &closed)
{
    std::unique_lock lock(m_mutex);
    // Returns at once if the count already differs from `seen`, so a raise between two waits is
    // not missed.
    m_changed.wait_for(lock, timeout, [&] { return m_closed || m_count != seen; });
    closed = m_closed;
    return m_count;
}

void ChangeSignal::setListener(std::function<void(uint64_t)> listener)
{
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}
