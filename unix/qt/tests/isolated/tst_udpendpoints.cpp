// The UDP endpoints against the kernel, inside the test's own network
// namespace: every datagram goes to 127.0.0.1 of that namespace.
#include "isolation.h"
#include "platformerror.h"
#include "udpclient.h"
#include "udpserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes Hello = {'h', 'e', 'l', 'l', 'o'};

// The iterator's own descriptor is counted too, but in every call alike, so two counts can be
// compared to find a leaked socket.
int openFileCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The port is given in host byte order and the result is ready for the socket calls.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A datagram socket that is not the code under test: holds ports, sends and
// receives. Closed with the object.
class PlainSocket
{
public:
    // A failed socket() leaves -1 here, and later calls on it fail; the destructor then has
    // nothing to close.
    explicit PlainSocket(int type = SOCK_DGRAM, int protocol = 0)
        : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, protocol))
    {
    }
    ~PlainSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had gone to
    // another socket.
    PlainSocket(const PlainSocket &) = delete;
    PlainSocket &operator=(const PlainSocket &) = delete;

    int fd() const { return m_fd; }

    // Binds on all local addresses, as the endpoints do, so that the two meet.
    bool bindAny(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    bool sendTo(uint16_t port, const Bytes &bytes)
    {
        const sockaddr_in to = loopback(port);
        // A partial or failed send both give false.
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                        sizeof to)
               == ssize_t(bytes.size());
    }

    // The next datagram and its source port, or nullopt when none comes in time.
    std::optional<std::pair<Bytes, uint16_t>> receive(int timeoutMs = 2000)
    {
        // Waiting first keeps the blocking recvfrom below from hanging the test. A time-out of 0
        // only looks at what is already queued.
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1)
            return std::nullopt;
        std::array<uint8_t, 2048> buffer{};
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            return std::nullopt;
        // The port is converted to host byte order, so tests can compare it with plain numbers. On
        // a raw socket the bytes begin with the IP header.
        return std::pair(Bytes(buffer.begin(), buffer.begin() + n), ntohs(from.sin_port));
    }

private:
    int m_fd;
};

// Sees every UDP datagram that arrives in the namespace, whichever socket it
// is for; needed where the sender itself holds the destination port.
class UdpWatcher
{
public:
    // A raw socket gets a copy of each matching packet that arrives after it is opened, so the
    // watcher must exist before the send it is to see.
    UdpWatcher() : m_raw(SOCK_RAW, IPPROTO_UDP) {}
    bool ok() const { return m_raw.fd() >= 0; }

    struct Seen
    {
        uint16_t sourcePort;
        Bytes payload;
    };

    // The next datagram to `destinationPort`.
    std::optional<Seen> next(uint16_t destinationPort)
    {
        // Datagrams for other ports are skipped, but at most 16 packets are looked at, so steady
        // foreign traffic cannot keep the loop going.
        for (int tries = 0; tries < 16; ++tries) {
            const auto packet = m_raw.receive();
            if (!packet)
                return std::nullopt;
            const Bytes &bytes = packet->first;
            if (bytes.size() < sizeof(iphdr))
                continue;
            iphdr ip{};
            // Headers are copied out because the byte buffer promises no alignment for them.
            std::memcpy(&ip, bytes.data(), sizeof ip);
            // The header length is counted in 32-bit words: the usual 5 means 20 bytes, so with
            // the 8 bytes of the UDP header the payload starts at 28.
            const size_t udpAt = size_t(ip.ihl) * 4;
            if (bytes.size() < udpAt + sizeof(udphdr))
                continue;
            udphdr udp{};
            std::memcpy(&udp, bytes.data() + udpAt, sizeof udp);
            if (ntohs(udp.dest) != destinationPort)
                continue;
            return Seen{ntohs(udp.source), Bytes(bytes.begin() + long(udpAt + sizeof udp), bytes.end())};
        }
        return std::nullopt;
    }

private:
    PlainSocket m_raw;
};

// Asks the kernel for the port, independently of what the endpoint says about itself; 0 when the
// call fails.
uint16_t boundPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Runs the Qt loop until `done` holds or `timeoutMs` pass; returns `done()`.
bool runLoopUntil(const std::function<bool()> &done, int timeoutMs = 2000)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    // The condition is checked every 5 ms from inside the loop, so socket notifications are
    // delivered between checks. It is called repeatedly and once more at the end, so it must give
    // the same answer when asked again.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return done();
}

void runLoopFor(int ms)
{
    // The condition never holds, so the loop runs for the full time. Tests use this to show that
    // something does not happen.
    runLoopUntil([] { return false; }, ms);
}

struct Report
{
    int code;
    QString text;
};

// Records what an endpoint reports through error().
template<typename Endpoint>
std::shared_ptr<std::vector<Report>> recordErrors(Endpoint &endpoint)
{
    // Shared between the connected lambda and the test, so the list stays valid whichever of the
    // two goes first.
    auto reports = std::make_shared<std::vector<Report>>();
    QObject::connect(&endpoint, &Endpoint::error, [reports](int code, const QString &text) {
        reports->push_back({code, text});
    });
    return reports;
}

// A server on a port, open, whose notifications are recorded.
class ServerFixture : public ::testing::Test
{
protected:
    void openServer(const std::string &port = "who")
    {
        server.setPort(port);
        server.open();
        // A fatal assertion in a helper ends only the helper; the test itself goes on after the
        // call.
        ASSERT_TRUE(server.isOpen());
    }

    // Waits for the next data() and reads the datagram it announces.
    int readNext(std::span<uint8_t> buffer, QString *from = nullptr)
    {
        // Only a notification that arrives during this call counts, so a datagram already
        // announced must be read directly instead.
        const size_t before = notified.size();
        if (!runLoopUntil([&] { return notified.size() > before; }))
            return -100;
        return server.read(notified.back(), buffer, from);
    }

    UdpServer server;
    // The initializer also makes the connection, so it is in place before a test can open the
    // server. It uses the server, which therefore has to be declared above it.
    std::vector<int> notified = [this] {
        QObject::connect(&server, &UdpServer::data, [this](int socket) { notified.push_back(socket); });
        return std::vector<int>{};
    }();
    std::shared_ptr<std::vector<Report>> errors = recordErrors(server);
    PlainSocket sender;
};

TEST_F(ServerFixture, DeliversADatagramOnceThroughTheLoop)
{
    openServer();
    ASSERT_TRUE(sender.sendTo(513, Hello));

    std::array<uint8_t, 1068> buffer{};
    QString from;
    EXPECT_EQ(readNext(buffer, &from), 5);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Hello);
    EXPECT_EQ(from, "127.0.0.1");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0], server.socketHandle());

    // Further time in the loop would bring out a second notification for the same datagram.
    runLoopFor(100);
    EXPECT_EQ(notified.size(), 1u);
    EXPECT_TRUE(errors->empty());
}

TEST_F(ServerFixture, NotifiesAgainOnlyAfterARead)
{
    // A handler that leaves the datagram waiting must not make the loop spin.
    openServer();
    ASSERT_TRUE(sender.sendTo(513, Hello));
    ASSERT_TRUE(sender.sendTo(513, {'2'}));
    ASSERT_TRUE(runLoopUntil([&] { return !notified.empty(); }));
    runLoopFor(100);
    // Two datagrams are waiting, yet only one notification has come. The read below takes the
    // first and lets the server announce the second.
    EXPECT_EQ(notified.size(), 1u);

    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(server.read(notified[0], buffer), 5);
    EXPECT_TRUE(runLoopUntil([&] { return notified.size() == 2; }));
    EXPECT_EQ(server.read(notified[1], buffer), 1);
    EXPECT_EQ(buffer[0], '2');
    runLoopFor(50);
    EXPECT_EQ(notified.size(), 2u);
}

TEST_F(ServerFixture, ReadsNothingWaitingAsZeroWithoutReport)
{
    openServer();
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(server.read(server.socketHandle(), buffer), 0);
    EXPECT_TRUE(errors->empty());
}

// Eight bytes into a buffer of eight is the largest datagram that passes; nine is reported as
// EMSGSIZE. The following 4-byte read shows that the rest of the long one was not left in the
// queue.
TEST_F(ServerFixture, DatagramLongerThanTheBufferIsAFailureAndDiscarded)
{
    openServer();
    std::array<uint8_t, 8> buffer{};
    const Bytes exact = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes tooLong = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    ASSERT_TRUE(sender.sendTo(513, exact));
    EXPECT_EQ(readNext(buffer), 8);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), exact);
    EXPECT_TRUE(errors->empty());

    ASSERT_TRUE(sender.sendTo(513, tooLong));
    EXPECT_EQ(readNext(buffer), -1);
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(errors->at(0).code, EMSGSIZE);
    EXPECT_EQ(errors->at(0).text, "Message too long");

    ASSERT_TRUE(sender.sendTo(513, {'n', 'e', 'x', 't'}));
    EXPECT_EQ(readNext(buffer), 4);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{'n', 'e', 'x', 't'}));
    EXPECT_EQ(errors->size(), 1u);
}

TEST_F(ServerFixture, ReadOfAHandleThatIsNotTheOpenSocketLeavesItAlone)
{
    // A handle from an earlier notification may outlive its socket. The server must compare it
    // with its own open one and not simply read from the number, first while closed and then while
    // open on another socket.
    openServer();
    const int stale = server.socketHandle();
    server.close();

    // The handle number now belongs to another socket with a datagram waiting.
    PlainSocket other;
    ASSERT_TRUE(other.bindAny(2000));
    ASSERT_TRUE(sender.sendTo(2000, Hello));
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(server.read(stale, buffer), -1);

    openServer();
    EXPECT_EQ(server.read(other.fd(), buffer), -1);

    ASSERT_EQ(errors->size(), 2u);
    for (const Report &report : *errors) {
        EXPECT_EQ(report.code, EBADF);
        EXPECT_EQ(report.text, "Bad file descriptor");
    }
    // The datagram is still in the other socket's queue, so neither refused read took it.
    const auto untouched = other.receive(0);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->first, Hello);
}

TEST_F(ServerFixture, CloseCancelsANotificationNotYetDelivered)
{
    openServer();
    ASSERT_TRUE(sender.sendTo(513, Hello));
    // Polling outside the Qt loop makes sure the datagram has arrived while its notification is
    // still pending; without it, the close might simply come before the datagram.
    pollfd waiting{server.socketHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 2000), 1);
    server.close();
    runLoopFor(100);
    EXPECT_TRUE(notified.empty());
}

TEST_F(ServerFixture, ClosingAndReopeningInsideTheHandlerKeepsDelivering)
{
    // As when a handler's modal box lets an announcement run.
    openServer();
    // Connected after the fixture's own recorder, and slots run in the order of connection, so the
    // count is already 1 when this handler sees the first datagram. The size check keeps it from
    // reopening again later.
    QObject::connect(&server, &UdpServer::data, &server, [this] {
        if (notified.size() == 1) {
            server.close();
            server.open();
        }
    });
    ASSERT_TRUE(sender.sendTo(513, Hello));
    ASSERT_TRUE(runLoopUntil([&] { return notified.size() == 1; }));
    ASSERT_TRUE(server.isOpen());
    runLoopFor(50);
    // The first datagram was never read and went away with the old socket, so the reopened server
    // must not announce it.
    EXPECT_EQ(notified.size(), 1u);

    ASSERT_TRUE(sender.sendTo(513, {'2'}));
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(readNext(buffer), 1);
    // The notification has to carry the new socket's handle, not the one closed in the handler.
    EXPECT_EQ(notified.back(), server.socketHandle());
    EXPECT_TRUE(errors->empty());
}

TEST_F(ServerFixture, CloseFreesThePortAtOnce)
{
    const int filesBefore = openFileCount();
    openServer();
    ASSERT_TRUE(sender.sendTo(513, Hello));
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(readNext(buffer), 5);
    server.close();
    EXPECT_FALSE(server.isOpen());
    // The count was taken before the open, so equality means the close left no descriptor behind.
    EXPECT_EQ(openFileCount(), filesBefore);
    PlainSocket next;
    // Binding the same port without any address-reuse option succeeds only if the server has
    // really let go of it.
    EXPECT_TRUE(next.bindAny(513));
    EXPECT_TRUE(errors->empty());
}

TEST_F(ServerFixture, OpenOnAPortHeldElsewhereReportsAndHoldsNoSocket)
{
    PlainSocket holder;
    ASSERT_TRUE(holder.bindAny(513));
    // Counted after the holder took its own descriptor, so that only what the failed open leaves
    // behind would show.
    const int filesBefore = openFileCount();
    server.open();
    EXPECT_FALSE(server.isOpen());
    EXPECT_EQ(openFileCount(), filesBefore);
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(errors->at(0).code, EADDRINUSE);
    EXPECT_EQ(errors->at(0).text, "Address already in use");
}

TEST_F(ServerFixture, AllowsBroadcast)
{
    openServer();
    int on = 0;
    socklen_t length = sizeof on;
    // Asks the kernel for the option itself, so no broadcast has to be sent.
    ASSERT_EQ(::getsockopt(server.socketHandle(), SOL_SOCKET, SO_BROADCAST, &on, &length), 0);
    EXPECT_EQ(on, 1);
}

TEST_F(ServerFixture, ReadGivesTheSendersAddress)
{
    openServer();
    PlainSocket far;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F0A0B0C); // 127.10.11.12, of the loopback's /8
    // Port 0 lets the system choose one; only the address matters here. It differs from the
    // default loopback address, so a fixed answer from the server would be noticed.
    ASSERT_EQ(::bind(far.fd(), reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    ASSERT_TRUE(far.sendTo(513, Hello));
    ASSERT_TRUE(runLoopUntil([&] { return !notified.empty(); }));
    std::array<uint8_t, 16> buffer{};
    Ipv4Address address = 0;
    EXPECT_EQ(server.read(notified[0], buffer, address), 5);
    // The address comes back in host byte order, the same order as in the constant.
    EXPECT_EQ(address, 0x7F0A0B0Cu);
    // Nothing read: the address is left as it was.
    EXPECT_EQ(server.read(server.socketHandle(), buffer, address), 0);
    EXPECT_EQ(address, 0x7F0A0B0Cu);
}

// Sets a flag of the namespace's loopback, which carries no multicast until
// told to.
bool setLoopbackFlag(short flag)
{
    PlainSocket control;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first and the new one is added, so the interface stays up and
    // keeps its other flags. The socket serves only as a handle for the ioctl.
    if (::ioctl(control.fd(), SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags = short(request.ifr_flags | flag);
    return ::ioctl(control.fd(), SIOCSIFFLAGS, &request) == 0;
}

// The groups joined on the loopback, as /proc/net/igmp lists them (the
// address in hex, in the kernel's byte order: 224.0.1.3 is 030100E0).
std::vector<std::string> loopbackGroups()
{
    std::ifstream igmp("/proc/self/net/igmp");
    std::vector<std::string> groups;
    bool onLoopback = false;
    for (std::string line; std::getline(igmp, line);) {
        // Device lines read as index and name, group lines as address and count, so the first two
        // fields are enough for both. A following device's line ends the loopback's section.
        std::istringstream fields(line);
        std::string first;
        std::string second;
        fields >> first >> second;
        // A device's line starts with its index, its groups' lines with a tab.
        if (!line.empty() && line[0] != '\t')
            onLoopback = second == "lo";
        else if (onLoopback)
            groups.push_back(first);
    }
    return groups;
}

TEST_F(ServerFixture, JoinsTheGroupAtEveryOpenAndHearsIt)
{
    // Without this flag the loopback takes part in no multicast, neither the join nor the send.
    ASSERT_TRUE(setLoopbackFlag(IFF_MULTICAST));
    // Set before the open, because the join is done on the socket that the open makes.
    server.setMulticastGroup("224.0.1.3", "127.0.0.1");
    openServer();
    const auto joined = [] {
        const std::vector<std::string> groups = loopbackGroups();
        return std::count(groups.begin(), groups.end(), "030100E0");
    };
    EXPECT_EQ(joined(), 1);

    PlainSocket member;
    const in_addr interface{htonl(INADDR_LOOPBACK)};
    // Sends out through the loopback, the interface on which the server joined; otherwise the
    // route would decide.
    ASSERT_EQ(::setsockopt(member.fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(513);
    group.sin_addr.s_addr = htonl(0xE0000103);
    ASSERT_EQ(::sendto(member.fd(), Hello.data(), Hello.size(), 0, reinterpret_cast<sockaddr *>(&group),
                       sizeof group),
              ssize_t(Hello.size()));
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(readNext(buffer), 5);

    // Membership belongs to the socket: it ends with the close, and the next open has to join
    // again.
    server.close();
    EXPECT_EQ(joined(), 0);
    server.open();
    EXPECT_EQ(joined(), 1);
    // Empty texts turn the group off. The server is still open here, so the second open without a
    // close must also replace the old socket and its membership.
    server.setMulticastGroup("", "");
    server.open();
    EXPECT_EQ(joined(), 0);
    EXPECT_TRUE(errors->empty());
}

TEST_F(ServerFixture, AJoinThatFailsIsReportedAndTheServerStaysOpen)
{
    ASSERT_TRUE(setLoopbackFlag(IFF_MULTICAST));
    server.setMulticastGroup("224.0.1.3", "10.99.0.1"); // no interface holds it
    openServer();
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(errors->at(0).code, ENODEV);
    // A plain unicast datagram still gets through, so the failed join costs only the group.
    ASSERT_TRUE(sender.sendTo(513, Hello));
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(readNext(buffer), 5);
}

TEST(UdpServerNetworks, EveryInterfacesAddressAndPrefixLoopbackIncluded)
{
    ASSERT_TRUE(addLoopbackAddress("192.0.2.130", 25)); // no other test goes there
    UdpServer server;
    const auto errors = recordErrors(server);
    const std::vector<Ipv4Network> networks = server.localNetworks();
    EXPECT_NE(std::find(networks.begin(), networks.end(), Ipv4Network{0x7F000001, 8}), networks.end());
    // 0xC0000282 ends in 130, the interface's own address. With 25 bits the network would begin at
    // 128, so this shows that the host bits are kept and not masked away.
    EXPECT_NE(std::find(networks.begin(), networks.end(), Ipv4Network{0xC0000282, 25}), networks.end());
    EXPECT_TRUE(errors->empty());
}

// The port text, for both endpoints.
TEST(UdpEndpointPort, ServiceNameOrDecimalNumber)
{
    const struct { const char *text; uint16_t port; } cases[] = {
        {"who", 513},
        {"2000", 2000},
        {"65535", 65535},
    };
    // One text goes to both endpoints, so a name or number that they read differently would leave
    // the datagram undelivered.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        UdpServer server;
        server.setPort(std::string(c.text));
        server.open();
        ASSERT_TRUE(server.isOpen());
        EXPECT_EQ(boundPort(server.socketHandle()), c.port);


        // The server holds the port, so the client leaves from 1024.
        UdpClient client;
        client.setHost("127.0.0.1");
        client.setPort(std::string(c.text));
        client.setAuthorized(true);
        client.open();
        ASSERT_TRUE(client.connected());
        client.send(Hello);
        std::array<uint8_t, 16> buffer{};
        int received = 0;
        // Connecting after the send is early enough: the notification is delivered only once the
        // loop below runs.
        QObject::connect(&server, &UdpServer::data, [&](int socket) { received = server.read(socket, buffer); });
        EXPECT_TRUE(runLoopUntil([&] { return received != 0; }));
        EXPECT_EQ(received, 5);
        EXPECT_EQ(client.localPort(), 1024);
    }
}

// The message tells which check refused the text. Anything other than digits is no integer, and so
// is the empty text; "70000" is made of digits but passes 65535 at its last one, so it is no port
// number.
TEST(UdpEndpointPort, TextThatIsNeitherServiceNorNumberThrowsConvertError)
{
    const struct { const char *text; const char *message; } cases[] = {
        {"nosuchservice", "'nosuchservice' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"12x", "'12x' is not a valid integer value"},
        {"-1", "'-1' is not a valid integer value"},
        {"70000", "'70000' is not a valid port number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const int filesBefore = openFileCount();
        UdpServer server;
        server.setPort(std::string(c.text));
        try {
            server.open();
            ADD_FAILURE() << "server opened";
        } catch (const ConvertError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(server.isOpen());

        UdpClient client;
        client.setHost("127.0.0.1");
        client.setPort(std::string(c.text));
        client.setAuthorized(true);
        // The client reads its port at the open as well, so the setter takes the bad text without
        // complaint.
        EXPECT_THROW(client.open(), ConvertError);
        EXPECT_FALSE(client.connected());
        // The count covers both endpoints, so neither exception may leave a socket open.
        EXPECT_EQ(openFileCount(), filesBefore);
    }
}

class ClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.setHost("127.0.0.1");
        client.setAuthorized(true);
    }

    // Holds each of `ports` with a socket of its own for the test's length.
    void hold(std::initializer_list<uint16_t> ports)
    {
        for (const uint16_t port : ports) {
            // Every port gets its own socket, which stays bound until the vector is cleared or the
            // fixture goes.
            held.push_back(std::make_unique<PlainSocket>());
            ASSERT_TRUE(held.back()->bindAny(port)) << port;
        }
    }

    UdpClient client;
    std::shared_ptr<std::vector<Report>> errors = recordErrors(client);
    std::vector<std::unique_ptr<PlainSocket>> held;
};

TEST_F(ClientFixture, LeavesFromTheServicePortOrTheHighestFreeBelow1025)
{
    // The client tries the service port first and then goes down from 1024. With 513, 1024, 1023
    // and 1022 held, the first free one is 1021.
    const struct { std::initializer_list<uint16_t> held; uint16_t from; } cases[] = {
        {{}, 513},
        {{513}, 1024},
        {{513, 1024}, 1023},
        {{513, 1024, 1023, 1022}, 1021},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        // Frees the ports of the previous case before the next ones are bound; 1024 would
        // otherwise be refused the second time.
        held.clear();
        hold(c.held);
        // Port 513 is held by the client itself in the first case and by a holder in the others,
        // so the datagram is observed from outside.
        UdpWatcher watcher;
        ASSERT_TRUE(watcher.ok());

        client.open();
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.localPort(), c.from);
        client.send(Hello);
        const auto seen = watcher.next(513);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->sourcePort, c.from);
        EXPECT_EQ(seen->payload, Hello);
        client.close();
        EXPECT_FALSE(client.connected());
    }
    EXPECT_TRUE(errors->empty());
}

TEST_F(ClientFixture, WithEveryPortInUseTheSystemPicksOne)
{
    hold({513});
    // Takes 1024 down to 514; 513 is already held, so the range the client searches is full.
    for (uint16_t port = 1024; port >= 514; --port)
        hold({port});
    // The service port is moved to 2000 and is held as well, so the client's first choice is gone
    // too.
    PlainSocket receiver;
    ASSERT_TRUE(receiver.bindAny(2000));
    client.setPort("2000");
    client.open();
    ASSERT_TRUE(client.connected());
    client.send(Hello);
    const auto got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Hello);
    // Binding none of its own choices must not end the open: the system then assigns a port above
    // the reserved range.
    EXPECT_GT(got->second, 1024);
    EXPECT_TRUE(errors->empty());
}

TEST_F(ClientFixture, UnauthorizedLeavesFromAPortOfTheSystemsChoice)
{
    client.setAuthorized(false);
    PlainSocket receiver;
    ASSERT_TRUE(receiver.bindAny(513));
    client.open();
    ASSERT_TRUE(client.connected());
    client.send(Hello);
    const auto got = receiver.receive();
    ASSERT_TRUE(got);
    // The receiver on 513 gets the datagram, and its source port shows that no reserved port was
    // tried successfully.
    EXPECT_GT(got->second, 1024);
}

TEST_F(ClientFixture, HostNameGoesThroughTheResolver)
{
    PlainSocket receiver;
    ASSERT_TRUE(receiver.bindAny(2000));
    client.setHost("localhost");
    client.setPort("2000");
    client.open();
    ASSERT_TRUE(client.connected());
    client.send(Hello);
    const auto got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Hello);
    // The receiver holds 2000, the client's first choice, so it falls back to 1024.
    EXPECT_EQ(got->second, 1024);
}

TEST_F(ClientFixture, CanBeOpenedAgainWithNewSettingsAndFreesItsPort)
{
    PlainSocket first, second;
    ASSERT_TRUE(first.bindAny(2000));
    ASSERT_TRUE(second.bindAny(2001));
    // Both receivers are already counted, so the comparison covers the client's two open and close
    // rounds alone.
    const int filesBefore = openFileCount();

    client.setPort("2000");
    client.open();
    client.send(Bytes{'1'});
    client.close();
    client.setPort("2001");
    client.open();
    client.send(Bytes{'2'});
    client.close();

    EXPECT_EQ(openFileCount(), filesBefore);
    // The datagrams wait in the receivers' queues, so they can be read after the client has
    // closed.
    const auto one = first.receive();
    const auto two = second.receive();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->first, Bytes{'1'});
    EXPECT_EQ(two->first, Bytes{'2'});
    EXPECT_EQ(two->second, 1024); // the first client's port was free again
    PlainSocket next;
    EXPECT_TRUE(next.bindAny(1024));
    EXPECT_TRUE(errors->empty());
}

TEST_F(ClientFixture, FailedOpenReportsAndHoldsNoSocket)
{
    // A code of 0 means that the number is not compared, since it depends on the resolver; a text
    // is still required.
    const struct { const char *host; int code; } cases[] = {
        // No route in this namespace: connect fails, nothing is sent.
        {"10.77.0.9", ENETUNREACH},
        // Neither dotted nor known to the resolver; its code is the resolver's own.
        {"no-such-host.invalid", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // The list is shared by the cases, so it is emptied for the count of one to hold in each.
        errors->clear();
        const int filesBefore = openFileCount();
        client.setHost(std::string(c.host));
        client.open();
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(openFileCount(), filesBefore);
        ASSERT_EQ(errors->size(), 1u);
        if (c.code) {
            EXPECT_EQ(errors->at(0).code, c.code);
        }
        EXPECT_FALSE(errors->at(0).text.isEmpty());
        // The service port is free: nothing of the attempt holds it.
        PlainSocket next;
        // An unauthorized leftover or a bind made before the failure would keep this from
        // succeeding.
        EXPECT_TRUE(next.bindAny(513));
    }
}

TEST_F(ClientFixture, BindFailureOtherThanInUseEndsTheOpen)
{
    // Without privilege port 513 is refused outright (EACCES): no fallback
    // to 1024. Run as another user in a child, so the test keeps its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Giving up root also gives up the right to bind ports below 1024, and cannot be undone,
        // hence the child.
        if (::setuid(65534) != 0)
            ::_exit(10);
        // The child uses a client of its own, with a handler that keeps only the last code. It
        // reports back through its exit code alone, because assertions made in it would not reach
        // the parent.
        UdpClient unprivileged;
        unprivileged.setHost("127.0.0.1");
        unprivileged.setAuthorized(true);
        int reported = 0;
        QObject::connect(&unprivileged, &UdpClient::error, [&](int code, const QString &) { reported = code; });
        const int filesBefore = openFileCount();
        unprivileged.open();
        if (unprivileged.connected())
            ::_exit(11);
        if (reported != EACCES)
            ::_exit(12);
        ::_exit(openFileCount() == filesBefore ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The number names the step that failed: 10 for changing the user, 11 for an open that
    // succeeded, 12 for another error and 13 for a leaked descriptor.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ClientFixture, SendWithoutOpenReports)
{
    client.send(Hello);
    ASSERT_EQ(errors->size(), 1u);
    // Sending while closed is an ordinary report through error(), not an exception.
    EXPECT_EQ(errors->at(0).code, ENOTCONN);
}

// A database laid over the machine's (/etc/services, /etc/protocols) in the
// test's own mount namespace, until the object goes.
class LaidOverDatabase
{
public:
    // Keeps the target pointer without copying the text, so it has to outlive the object; the
    // tests pass literals.
    LaidOverDatabase(const char *target, const std::string &text) : m_target(target)
    {
        // mkstemp writes the chosen name into this array, so it cannot be a constant.
        char name[] = "/tmp/tavrin-db-XXXXXX";
        const int fd = ::mkstemp(name);
        m_file = name;
        EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        // The bind mount makes the temporary file appear at the target's path while the machine's
        // file stays unchanged below it.
        m_mounted = ::mount(m_file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(m_mounted) << target;
    }
    ~LaidOverDatabase()
    {
        // Only a mount that succeeded is undone; otherwise this could take off one that belongs to
        // another object.
        if (m_mounted)
            ::umount(m_target);
        ::unlink(m_file.c_str());
    }
    // A copy would unmount the target and remove the file a second time.
    LaidOverDatabase(const LaidOverDatabase &) = delete;
    LaidOverDatabase &operator=(const LaidOverDatabase &) = delete;

private:
    const char *m_target;
    std::string m_file;
    bool m_mounted = false;
};

// The service moves while the client is in use: opens after a lookup go
// where it found the service, until the next lookup or a new port setting.
TEST_F(ClientFixture, OpensAfterALookUpUseWhatItFoundUntilThePortIsSetOrLookedUpAgain)
{
    PlainSocket at2000, at2001, at2002;
    ASSERT_TRUE(at2000.bindAny(2000));
    ASSERT_TRUE(at2001.bindAny(2001));
    ASSERT_TRUE(at2002.bindAny(2002));
    // Opens and closes for each tag, so every datagram shows which port a fresh open chose.
    const auto sendOne = [&](uint8_t tag) {
        client.open();
        ASSERT_TRUE(client.connected());
        client.send(Bytes{tag});
        client.close();
    };
    // Which of the three ports each tag reached.
    std::vector<std::pair<uint8_t, int>> reached;
    const auto collect = [&] {
        const std::pair<PlainSocket *, int> ports[] = {{&at2000, 2000}, {&at2001, 2001}, {&at2002, 2002}};
        // Each socket is emptied until nothing comes for 100 ms. The tags are then sorted, because
        // they are gathered port by port and not in the order sent.
        for (const auto &[socket, port] : ports)
            while (const auto got = socket->receive(100))
                reached.push_back({got->first.at(0), port});
        std::sort(reached.begin(), reached.end());
    };

    // One laid over at a time: the old one goes before the next comes.
    std::unique_ptr<LaidOverDatabase> services;
    const auto layServices = [&](const char *text) {
        // Assigning alone would mount the new file before the old object went, and the old
        // object's unmount would then take off the new one.
        services.reset();
        services = std::make_unique<LaidOverDatabase>("/etc/services", text);
    };
    layServices("who\t\t2000/udp\n");
    client.setPort("who");
    ASSERT_TRUE(client.lookUpService());
    layServices("who\t\t2001/udp\n");
    sendOne('1');
    sendOne('2');
    ASSERT_TRUE(client.lookUpService());
    sendOne('3');
    layServices("who\t\t2002/udp\n");
    // Setting the port drops the lookup's result even though the text is the same, so the next
    // opens consult the database again and find 2002.
    client.setPort("who");
    sendOne('4');
    sendOne('5');
    services.reset();
    collect();
    // 1 and 2 still go to 2000 although the database already says 2001; 3 follows the second
    // lookup, and 4 and 5 follow the new setting.
    EXPECT_EQ(reached, (std::vector<std::pair<uint8_t, int>>{
                           {'1', 2000}, {'2', 2000}, {'3', 2001}, {'4', 2002}, {'5', 2002}}));
    EXPECT_TRUE(errors->empty());
}

// A lookup that fails keeps nothing: opens fail as they would without it,
// and the next lookup that succeeds serves them again.
TEST_F(ClientFixture, AFailedLookUpKeepsNothing)
{
    PlainSocket receiver;
    ASSERT_TRUE(receiver.bindAny(2000));
    client.setPort("who");
    {
        // This table lacks udp, so the lookup returns false. The final check on the error list
        // also covers this block: a missing protocol is not reported there.
        const LaidOverDatabase protocols("/etc/protocols", "ip\t0\tIP\ntcp\t6\tTCP\n");
        EXPECT_FALSE(client.lookUpService());
        client.open();
        EXPECT_FALSE(client.connected());
    }
    {
        // With an empty services table "who" is tried as a number and refused, so here the failure
        // is an exception, for the lookup and for the open.
        const LaidOverDatabase services("/etc/services", "");
        try {
            client.lookUpService();
            ADD_FAILURE() << "a lookup of an unknown service passed";
        } catch (const ConvertError &e) {
            EXPECT_STREQ(e.what(), "'who' is not a valid integer value");
        }
        EXPECT_THROW(client.open(), ConvertError);
        EXPECT_FALSE(client.connected());
    }
    const LaidOverDatabase services("/etc/services", "who\t\t2000/udp\n");
    // The same client recovers without its port being set again, so neither failure was
    // remembered.
    ASSERT_TRUE(client.lookUpService());
    client.open();
    ASSERT_TRUE(client.connected());
    client.send(Hello);
    const auto got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, Hello);
    EXPECT_TRUE(errors->empty());
}

// A socket on port 513 that tells the time-to-live of what it receives.
class TtlReceiver
{
public:
    TtlReceiver()
    {
        const int on = 1;
        // IP_RECVTTL makes the kernel attach the time-to-live to each datagram, outside the
        // payload. A failure here is kept and makes nextTtl() give -1.
        m_ok = m_socket.bindAny(513)
               && ::setsockopt(m_socket.fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0;
    }

    bool join(uint32_t group)
    {
        // Group first, then the interface to join on, both in network byte order.
        const ip_mreq membership{{htonl(group)}, {htonl(INADDR_LOOPBACK)}};
        return ::setsockopt(m_socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }

    // The next datagram's time-to-live, -1 when none comes in time.
    int nextTtl()
    {
        pollfd waiting{m_socket.fd(), POLLIN, 0};
        if (!m_ok || ::poll(&waiting, 1, 2000) != 1)
            return -1;
        std::array<uint8_t, 2048> bytes{};
        iovec buffer{bytes.data(), bytes.size()};
        // The control messages start with a cmsghdr, so the raw buffer needs its alignment;
        // CMSG_SPACE includes the header and padding.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_socket.fd(), &message, 0) < 0)
            return -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                // Copied out because the data behind a control header need not be aligned for an
                // int.
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                return ttl;
            }
        return -1;
    }

private:
    PlainSocket m_socket;
    bool m_ok = false;
};

TEST_F(ClientFixture, DeliversToABroadcastAddressOrAGroupWithItsTimeToLive)
{
    ASSERT_TRUE(setLoopbackFlag(IFF_MULTICAST));
    TtlReceiver receiver;
    ASSERT_TRUE(receiver.join(0xE0000103));
    client.setAuthorized(false); // the receiver holds 513
    const struct
    {
        const char *host;
        Delivery delivery;
        int ttl;
    } cases[] = {
        {"127.0.0.1", {}, 64},
        {"127.255.255.255", {Delivery::Kind::Broadcast, "", 1}, 64},
        {"224.0.1.3", {Delivery::Kind::Multicast, "127.0.0.1", 1}, 1},
        {"224.0.1.3", {Delivery::Kind::Multicast, "127.0.0.1", 3}, 3},
        {"224.0.1.3", {Delivery::Kind::Multicast, "127.0.0.1", 32}, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " ttl " + std::to_string(c.ttl));
        // Delivery and host are both set before the open, and the close in each round lets the
        // next case start from a new socket.
        client.setDelivery(c.delivery);
        client.setHost(c.host);
        client.open();
        ASSERT_TRUE(client.connected());
        client.send(Hello);
        client.close();
        EXPECT_EQ(receiver.nextTtl(), c.ttl);
    }
    EXPECT_TRUE(errors->empty());
}

// The kernel refuses to connect a socket without SO_BROADCAST to a broadcast address, so a
// mistaken setting shows as EACCES at the open and not as lost datagrams.
TEST_F(ClientFixture, ABroadcastAddressWithoutTheBroadcastDeliveryIsRefused)
{
    client.setDelivery({});
    client.setHost("127.255.255.255");
    client.open();
    EXPECT_FALSE(client.connected());
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(errors->at(0).code, EACCES);
}

// Host name and address: the namespace's own host name, the machine's
// /etc/hosts and a resolver that reaches no name server.
TEST(UdpServerLocalHost, NameAndFirstIPv4Address)
{
    const struct { const char *name; const char *address; } cases[] = {
        {"localhost", "127.0.0.1"},
        {"testhost-with-no-address", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The name belongs to the test's own namespace, so the machine's is not changed.
        ASSERT_TRUE(setHostName(c.name));
        UdpServer server;
        const auto errors = recordErrors(server);
        EXPECT_EQ(server.localHostName(), c.name);
        // A host name that resolves to nothing gives an empty address, and this is not reported as
        // an error.
        EXPECT_EQ(server.localAddress(), c.address);
        EXPECT_TRUE(errors->empty());
    }
}

} // namespace
