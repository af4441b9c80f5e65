#pragma once

// One TCP connection of a test to the office page's server, byte by byte as
// a hostile or slow client would send them, from any local source address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

class RawClient
{
public:
    explicit RawClient(int port, const char *server = "127.0.0.1", const char *source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A send that the server no longer reads gives up rather than hangs.
        const timeval sendWait{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, server, &address.sin_addr);
        connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // False once a send fails: the server closed, or stopped reading.
    bool send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }
    // Reads what comes within `wait`, or until `until` is read; `closed`
    // tells whether the server closed the connection.
    std::string read(std::chrono::milliseconds wait, bool &closed, const std::string &until = {})
    {
        std::string text;
        closed = false;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (::poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            text.append(buffer, std::size_t(n));
            if (!until.empty() && text.find(until) != std::string::npos)
                break;
        }
        return text;
    }
    // Whether the server has closed the connection by now, without waiting.
    bool closedByServer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    bool connected = false;

private:
    int m_fd = -1;
};

inline std::string statusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

inline std::string bodyOf(const std::string &response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The headers every answer of the server carries, its own refusals too.
inline bool carriesSecurityHeaders(const std::string &response)
{
    const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    for (const char *line : {"Content-Security-Policy: default-src 'none'; script-src 'self';", "X-Frame-Options: DENY\r\n",
                             "X-Content-Type-Options: nosniff\r\n", "Referrer-Policy: no-referrer\r\n",
                             "Cross-Origin-Resource-Policy: same-origin\r\n", "Cache-Control: no-store\r\n"}) {
        if (head.find(line) == std::string::npos)
            return false;
    }
    return true;
}
