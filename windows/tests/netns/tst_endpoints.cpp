// The Winsock endpoints under wine, in a network namespace of their own that
// run-in-netns.sh makes (loopback only, host name tvwinhost at 127.0.1.1).
#include "platformerror.h"
#include "udpclient.h"
#include "udpserver.h"
#include "winsockcall.h"
#include "winsockstartup.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <vector>

namespace {

// Runs a UdpServer and a UdpClient against each other on the loopback address. A waiting datagram
// is told by a window message: awaitData pumps the queue, dispatch leads to the handler that sets
// announced, and the test reads from that handle. Errors of both endpoints collect in reports, so
// an empty reports means that neither complained. Tests on BoundServer start with the server
// holding port 513; those on Endpoints start with it closed.
constexpr UINT SocketMessage = WM_APP + 1;
// Bounds the wait, so that a datagram that never comes fails the test instead of hanging it.
constexpr DWORD WaitLimitMs = 5000;

struct Report
{
    int code;
    std::string text;
};

// A message-only window to receive the read messages, the server over it,
// and a loop that hands them to the server until a datagram is announced or
// the time limit passes.
class Endpoints : public testing::Test
{
protected:
    // A failed assertion here keeps the test body from running; TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(winsock.started()) << winsock.error();
        ASSERT_NE(window, nullptr);
    }
    // The server goes first, while the window its messages are addressed to still exists.
    void TearDown() override
    {
        server.close();
        DestroyWindow(window);
    }

    // Pumps messages until the server has announced a datagram.
    std::optional<SocketHandle> awaitData()
    {
        // Forgets the previous announcement, so a second call waits for a new one. The result is
        // nullopt when the time limit passes.
        announced.reset();
        const DWORD start = GetTickCount();
        // The unsigned difference holds even when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // is 0x20, or 32 ms.
        while (!announced && GetTickCount() - start < WaitLimitMs) {
            // Wakes after 50 ms at the latest, so the time limit is checked even when no message
            // comes.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            // Stops at the first announcement and leaves later messages queued for the next
            // awaitData.
            while (!announced && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == SocketMessage)
                    server.dispatch(msg.wParam, msg.lParam);
                else
                    DispatchMessageA(&msg);
            }
        }
        return announced;
    }

    // A failed assertion here leaves only this helper, not the test that called it. The client is
    // closed at the end, which lets a test call this repeatedly.
    void sendFromClient(const std::vector<uint8_t> &bytes)
    {
        client.setHost("127.0.0.1");
        client.setPort("who");
        client.setAuthorized(true);
        client.open();
        ASSERT_TRUE(client.connected());
        client.send(bytes);
        client.close();
    }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. Winsock must be up before the endpoints and outlive them, the window must exist
    // before the server takes it, and reports and announced must exist before the handlers that
    // write to them.
    WinsockStartup winsock;
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    std::vector<Report> reports;
    std::optional<SocketHandle> announced;
    Ipv4Address sender = 0; // as the last read gave it
    UdpServer server{window, SocketMessage, [this](SocketHandle s) { announced = s; },
                     [this](int code, const std::string &text) { reports.push_back({code, text}); }};
    UdpClient client{[this](int code, const std::string &text) { reports.push_back({code, text}); }};
};

class BoundServer : public Endpoints
{
protected:
    void SetUp() override
    {
        Endpoints::SetUp();
        server.open();
        ASSERT_TRUE(server.isOpen());
    }
};

// The bytes run 1, 8, 15 and so on, modulo 256, and repeat only after 256 of them, so a shifted or
// cut datagram shows. Byte 1067 is 7470 modulo 256, which is 46.
std::vector<uint8_t> datagram(std::size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// The server already holds 513, so the client cannot have it. Ending up on 1024 counts as no
// error: reports stays empty.
TEST_F(BoundServer, ListensOnTheWhoPortAndTheClientFallsBackTo1024)
{
    EXPECT_EQ(WinsockCall::localPort(server.socketHandle()), 513);
    client.setHost("127.0.0.1");
    client.setPort("who");
    client.setAuthorized(true);
    client.open();
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.localPort(), 1024);
    client.close();
    EXPECT_TRUE(reports.empty());
}

TEST_F(BoundServer, ADatagramArrivesAsAWindowMessageAndReadsWhole)
{
    const std::vector<uint8_t> bytes = {1, 1, 0, 0, 0, 0, 0x0e, 0x10, 0, 0, 0, 0, 't', 'v', 'p',
                                        'e', 'e', 'r', 0};
    std::vector<uint8_t> sent(84, 0);
    std::copy(bytes.begin(), bytes.end(), sent.begin());
    sendFromClient(sent);

    const std::optional<SocketHandle> socket = awaitData();
    ASSERT_TRUE(socket);
    EXPECT_EQ(SOCKET(*socket), server.socketHandle());
    std::array<uint8_t, 1068> buffer{};
    ASSERT_EQ(server.read(*socket, buffer, sender), 84);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 84), sent);
    EXPECT_EQ(sender, 0x7F000001u); // 127.0.0.1, most significant byte first
    // An empty queue gives 0 and no report, unlike a failure, which gives -1 and a report.
    EXPECT_EQ(server.read(*socket, buffer, sender), 0); // nothing more waiting
    EXPECT_TRUE(reports.empty());
}

// 1069 is one byte more than the buffer holds and 1068 fills it exactly. Both are sent before the
// first read, so the second read also shows that the rest of the long datagram is not left in the
// queue.
TEST_F(BoundServer, ADatagramLongerThanTheBufferIsReportedAndDropped)
{
    sendFromClient(datagram(1069));
    sendFromClient(datagram(1068));
    const std::optional<SocketHandle> socket = awaitData();
    ASSERT_TRUE(socket);
    std::array<uint8_t, 1068> buffer{};
    EXPECT_EQ(server.read(*socket, buffer, sender), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, WSAEMSGSIZE);
    EXPECT_FALSE(reports[0].text.empty());
    // The message comes again for the datagram still waiting.
    ASSERT_TRUE(awaitData());
    EXPECT_EQ(server.read(*socket, buffer, sender), 1068);
    EXPECT_EQ(buffer[1067], uint8_t(1067 * 7 + 1));
}

// Two wrong handles are tried: a number that is not the server's socket, and the server's own
// former socket after the close. A message still queued from before a close could carry the
// latter.
TEST_F(BoundServer, AHandleThatIsNotTheOpenSocketIsRefused)
{
    std::array<uint8_t, 1068> buffer{};
    const SocketHandle old = SocketHandle(server.socketHandle());
    EXPECT_EQ(server.read(old + 4, buffer, sender), -1);
    server.close();
    EXPECT_EQ(server.read(old, buffer, sender), -1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, WSAENOTSOCK);
    EXPECT_EQ(reports[1].code, WSAENOTSOCK);
}

// As after every announcement: closed, the port used by a client, reopened.
TEST_F(BoundServer, AReopenedServerHearsTheNextDatagram)
{
    server.close();
    // No server is open to hear these 60 bytes. The read below must therefore give 84, the length
    // of the datagram sent after the reopening.
    sendFromClient(datagram(60));
    server.open();
    ASSERT_TRUE(server.isOpen());
    sendFromClient(datagram(84));
    const std::optional<SocketHandle> socket = awaitData();
    ASSERT_TRUE(socket);
    std::array<uint8_t, 1068> buffer{};
    EXPECT_EQ(server.read(*socket, buffer, sender), 84);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BoundServer, ClosingFreesThePortAtOnce)
{
    server.close();
    EXPECT_FALSE(server.isOpen());
    int error = 0;
    // Binding a plain socket to 513 proves that the port is free. It has to be closed again before
    // the server reopens, or that open would find the port in use.
    const SOCKET other = WinsockCall::openDatagramSocket(IPPROTO_UDP, error);
    ASSERT_NE(other, INVALID_SOCKET);
    EXPECT_EQ(WinsockCall::bindAnyAddress(other, 513), 0);
    closesocket(other);
    server.open();
    EXPECT_TRUE(server.isOpen());
    EXPECT_TRUE(reports.empty());
}

// A port held by someone else: reported, and no socket is kept.
TEST_F(BoundServer, ASecondServerOnTheSamePortReportsAndStaysClosed)
{
    UdpServer second(window, SocketMessage, nullptr,
                     [this](int code, const std::string &text) { reports.push_back({code, text}); });
    second.open();
    EXPECT_FALSE(second.isOpen());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, WSAEADDRINUSE);
}

// A text that gives no port throws ConvertError instead of going through the error handler. 70000
// is above the highest port, 65535, and a leading blank is refused, not skipped.
TEST_F(Endpoints, PortTextsAreServiceNamesOrDecimalNumbers)
{
    EXPECT_EQ(WinsockCall::port("who", "udp"), 513);
    EXPECT_EQ(WinsockCall::port("5130", "udp"), 5130);
    for (const char *text : {"", "nonsense", "-1", "70000", " 513"})
        EXPECT_THROW(WinsockCall::port(text, "udp"), ConvertError) << text;
    server.setPort("nonsense");
    // The port text is converted on opening, not in setPort, and the exception leaves the server
    // closed.
    EXPECT_THROW(server.open(), ConvertError);
    EXPECT_FALSE(server.isOpen());
}

TEST_F(Endpoints, HostNameAndAddressAreTheNamespaces)
{
    EXPECT_EQ(server.localHostName(), "tvwinhost");
    EXPECT_EQ(server.localAddress(), "127.0.1.1");
}

} // namespace
