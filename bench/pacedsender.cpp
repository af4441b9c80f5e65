/*
 * Sends datagrams from a worker thread against an absolute monotonic schedule, so a late wake-up
 * does not shift the ticks after it. The sent count is a plain int written by that thread, so join
 * reads it only after the thread has ended; the atomic flag is what may be polled before.
 */
#include "pacedsender.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int64_t NanosecondsPerTick = 1000000;

int64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(int64_t nanoseconds)
{
    const timespec until{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    // The time is absolute, so a sleep interrupted by a signal is repeated unchanged.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

} // namespace

PacedSender::PacedSender(sockaddr_in to, std::vector<std::vector<uint8_t>> datagrams, int perSecond,
                         int total)
    : m_to(to), m_datagrams(std::move(datagrams)), m_perSecond(perSecond), m_total(total)
{
}

PacedSender::~PacedSender()
{
    join();
}

void PacedSender::start()
{
    m_thread = std::thread([this] { run(); });
}

int PacedSender::join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_sent;
}

void PacedSender::run()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int64_t begin = monotonicNanoseconds();
    const int64_t deadline = begin + (int64_t(m_total) / m_perSecond + 5) * 1000000000;
    // Where the schedule says the count should be after each tick; sends that
    // fell behind (a tick came late) are made up in the next.
    for (int64_t tick = 1; fd >= 0 && m_sent < m_total; ++tick) {
        const int64_t due = begin + tick * NanosecondsPerTick;
        if (due > deadline)
            break;
        sleepUntil(due);
        // The target is recomputed from the start, so fractions are not lost: 2500 per second
        // gives 2 after tick 1 and 5 after tick 2.
        const int target = int(std::min<int64_t>(m_total, tick * m_perSecond / 1000));
        // A failed send leaves the count as it was, and the next tick tries the same datagram
        // again.
        for (; m_sent < target; ++m_sent) {
            const std::vector<uint8_t> &d = m_datagrams[std::size_t(m_sent) % m_datagrams.size()];
            if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to)
                != ssize_t(d.size()))
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    m_done = true;
}
