#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Sends datagrams from a thread of its own at a steady rate: `perSecond`
// spread over 1 ms ticks, cycling through `datagrams`, until `total` are sent
// or `total` / `perSecond` seconds and 5 more have passed, whichever comes
// first. It always ends by itself; the destructor waits for it.
class PacedSender
{
public:
    PacedSender(sockaddr_in to, std::vector<std::vector<uint8_t>> datagrams, int perSecond, int total);
    ~PacedSender();
    PacedSender(const PacedSender &) = delete;
    PacedSender &operator=(const PacedSender &) = delete;

    void start();
    bool done() const { return m_done; }
    // Waits for the end; the number of datagrams the kernel took.
    int join();

private:
    void run();

    sockaddr_in m_to;
    std::vector<std::vector<uint8_t>> m_datagrams;
    int m_perSecond;
    int m_total;
    int m_sent = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
