// The daemon's window program started by hand while another program, the
// service Tavrind, holds port 513: real Winsock endpoints under wine in a
// network namespace of their own that run-in-netns.sh makes (loopback only,
// host name tvwinhost at 127.0.1.1, so the neighbours are 127.0.1.2 to
// 127.0.1.253 and every announcement reaches the holder of port 513).
#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "timebase.h"
#include "trwhodaemon.h"
#include "udpclient.h"
#include "udpserver.h"
#include "winsockstartup.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr UINT SocketMessage = WM_APP + 1;

struct Heard
{
    uint16_t port;
    std::vector<uint8_t> bytes;
};

// The service's hold on port 513: a socket bound to it on all addresses,
// which hears what the daemon announces.
class PortHolder
{
public:
    PortHolder()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const int buffer = 1 << 20;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&buffer), sizeof buffer);
        const DWORD timeoutMs = 5000;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(513);
        bound = bind(m_socket, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0;
    }
    ~PortHolder() { release(); }
    void release()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(std::exchange(m_socket, INVALID_SOCKET));
    }

    // Every datagram waiting, after the first has come within the time-out.
    std::vector<Heard> drain()
    {
        std::vector<Heard> heard;
        for (;;) {
            std::vector<uint8_t> buffer(2048);
            sockaddr_in from{};
            int length = sizeof from;
            const int n = recvfrom(m_socket, reinterpret_cast<char *>(buffer.data()), int(buffer.size()), 0,
                                   reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                return heard;
            buffer.resize(std::size_t(n));
            heard.push_back({ntohs(from.sin_port), buffer});
            u_long nonBlocking = 1;
            ioctlsocket(m_socket, FIONBIO, &nonBlocking);
        }
    }

    bool bound = false;

private:
    SOCKET m_socket = INVALID_SOCKET;
};

bool errorBox(const ErrorReport::Box &box)
{
    return box.icon == ErrorReport::Icon::Information && box.caption == "Information" && box.text == "Error";
}

TEST(BusyWhoPort, TheServerOpenShowsTheErrorBoxAndTheAnnouncementLeavesFrom1024)
{
    WinsockStartup winsock;
    ASSERT_TRUE(winsock.started());
    TimeBaseStartup();
    ScratchSpool dir("tavrind-busy-");
    ErrorCapture capture;
    PortHolder service;
    ASSERT_TRUE(service.bound);

    const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    std::vector<int> errors;
    TRwhoDaemon *daemon = nullptr;
    UdpServer server(window, SocketMessage, nullptr, [&](int code, const std::string &text) {
        errors.push_back(code);
        daemon->UDPRwhodError(code, text);
    });
    UdpClient client{UdpClient::ErrorHandler{}};
    FixedSystemSource system;
    system.userName = "alice";
    TRwhoDaemon rwhod(system, server, client, [](const std::string &) {});
    daemon = &rwhod;

    rwhod.FormCreate();
    EXPECT_TRUE(rwhod.Running);
    EXPECT_FALSE(server.isOpen());
    EXPECT_EQ(errors, (std::vector<int>{WSAEADDRINUSE, WSAEADDRINUSE}));
    ASSERT_EQ(capture.boxes.size(), 2u); // the open before the sends and the reopen after them
    EXPECT_TRUE(errorBox(capture.boxes[0]) && errorBox(capture.boxes[1]));

    const std::vector<Heard> heard = service.drain();
    ASSERT_FALSE(heard.empty());
    for (const Heard &h : heard) {
        EXPECT_EQ(h.port, 1024);
        ASSERT_EQ(h.bytes.size(), 84u);
        EXPECT_EQ(std::string(h.bytes.begin() + 12, h.bytes.begin() + 22), std::string("tvwinhost\0", 10));
        EXPECT_EQ(std::string(h.bytes.begin() + 68, h.bytes.begin() + 76), std::string("alice\0\0\0", 8));
    }

    // The service stops: the next tick's reopen takes the port.
    service.release();
    rwhod.UpdateData();
    EXPECT_TRUE(server.isOpen());
    EXPECT_EQ(errors.size(), 2u);
    server.close();
    DestroyWindow(window);
}

} // namespace
