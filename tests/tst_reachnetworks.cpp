// The reach on networks that exist only inside network namespaces made here,
// with the real Tavrind on each host:
//
// One /22 on one bridge, its hosts in different /24s:
//
//   [hosta 10.22.0.10/22] [peera 10.22.0.11/22]  [hostb 10.22.1.20/22]
//   [peerb 10.22.1.21/22] [hostc 10.22.2.30/22]  [bsdpeer 10.22.3.40/22]
//   all --veth-- br0 (in a hub namespace)
//
// Two /24s joined by a router that forwards the group 224.0.1.3 with a
// small forwarder of the test's own (this kernel routes no multicast):
//
//   [left1 10.31.1.10] [left2 10.31.1.11] [leftpeer 10.31.1.12] --veth-- brL 10.31.1.1
//   [right1 10.31.2.20] [right2 10.31.2.21]                     --veth-- brR 10.31.2.1
//   brL and brR in the router's namespace, IPv4 forwarding on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string tavrind;

bool sh(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readText(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `make` inside the network namespace `ns` and returns what it made:
// a socket keeps the namespace it was made in.
template<typename Make>
auto inNamespace(const std::string &ns, Make make)
{
    const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (self < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0)
        std::abort();
    auto made = make();
    if (::setns(self, CLONE_NEWNET) != 0)
        std::abort();
    ::close(self);
    ::close(target);
    return made;
}

// A classic BSD host's record, no users, as it comes off the wire.
const Bytes BsdDatagram = {
    0x01, 0x01, 0x00, 0x00,
    0x65, 0xE1, 0xC3, 0x40,
    0x00, 0x00, 0x00, 0x00,
    'b', 's', 'd', 'b', 'o', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x06,
    0x65, 0xDB, 0x2B, 0xC0,
};

// A UDP socket on port 513 of a host of the test: a classic BSD peer that
// listens, or one that sends a record.
class Peer
{
public:
    Peer(const std::string &ns)
    {
        m_socket = inNamespace(ns, [] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(513);
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
            std::abort();
    }
    ~Peer() { ::close(m_socket); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Waits at most 20 s for a datagram; its sender's "address port", and
    // its bytes.
    bool receive(std::string &from, Bytes &bytes)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return false;
        bytes.resize(2048);
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = ::recvfrom(m_socket, bytes.data(), bytes.size(), 0,
                                     reinterpret_cast<sockaddr *>(&sender), &length);
        if (n < 0)
            return false;
        bytes.resize(std::size_t(n));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
        from = std::string(text) + " " + std::to_string(ntohs(sender.sin_port));
        return true;
    }

    // The senders of everything waiting now.
    std::set<std::string> drain()
    {
        std::set<std::string> senders;
        for (;;) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                return senders;
            std::string from;
            Bytes bytes;
            receive(from, bytes);
            senders.insert(from.substr(0, from.find(' ')));
        }
    }

    void send(const std::string &to, const Bytes &bytes)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(513);
        ::inet_pton(AF_INET, to.c_str(), &target.sin_addr);
        if (::sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&target),
                     sizeof target)
            != ssize_t(bytes.size()))
            std::abort();
    }

private:
    int m_socket = -1;
};

uint16_t checksum(const uint8_t *bytes, std::size_t length, uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (length % 2)
        sum += uint32_t(bytes[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The router's multicast forwarding, done by the test: a packet socket on
// each of the router's interfaces; every datagram to the group that arrives
// on one with a time-to-live above 1 is sent on the others, its
// time-to-live one lower, its source kept, its checksums computed anew (a
// veth hands frames over before the UDP checksum is filled in). It sends
// only what arrives, one lower each time, and at most MaxForwards in all.
class GroupForwarder
{
public:
    static constexpr int MaxForwards = 1000;

    // A datagram to the group as it arrived, and whether it was sent on.
    struct Seen
    {
        std::string source;
        int timeToLive;
        bool forwarded;
    };

    GroupForwarder(const std::string &ns, const std::vector<std::string> &interfaces)
    {
        inNamespace(ns, [&] {
            for (const std::string &name : interfaces) {
                const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
                sockaddr_ll where{};
                where.sll_family = AF_PACKET;
                where.sll_protocol = htons(ETH_P_IP);
                where.sll_ifindex = int(::if_nametoindex(name.c_str()));
                if (fd < 0 || where.sll_ifindex == 0
                    || ::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
                    std::abort();
                m_ports.push_back({fd, where.sll_ifindex});
            }
            return 0;
        });
        m_thread = std::thread([this] { run(); });
    }

    ~GroupForwarder()
    {
        m_stop = true;
        m_thread.join();
        for (const Port &port : m_ports)
            ::close(port.fd);
    }

    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    struct Port
    {
        int fd;
        int index;
    };

    void run()
    {
        int forwards = 0;
        while (!m_stop && forwards < MaxForwards) {
            std::vector<pollfd> polls;
            for (const Port &port : m_ports)
                polls.push_back({port.fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < m_ports.size(); ++i)
                if (polls[i].revents & POLLIN)
                    forwards += forward(i);
        }
    }

    // Reads one packet from port `from`; the number of copies sent.
    int forward(std::size_t from)
    {
        uint8_t packet[2048];
        sockaddr_ll arrived{};
        socklen_t length = sizeof arrived;
        const ssize_t n = ::recvfrom(m_ports[from].fd, packet, sizeof packet, 0,
                                     reinterpret_cast<sockaddr *>(&arrived), &length);
        if (n < 20 || arrived.sll_pkttype == PACKET_OUTGOING)
            return 0;
        const std::size_t header = std::size_t(packet[0] & 0x0F) * 4;
        const std::size_t total = std::size_t(packet[2]) << 8 | packet[3];
        const uint32_t destination = uint32_t(packet[16]) << 24 | uint32_t(packet[17]) << 16
                                     | uint32_t(packet[18]) << 8 | packet[19];
        if ((packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP || destination != 0xE0000103
            || total > std::size_t(n) || header + 8 > total)
            return 0;
        {
            std::lock_guard lock(m_mutex);
            char source[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, packet + 12, source, sizeof source);
            m_seen.push_back({source, packet[8], packet[8] > 1});
        }
        if (packet[8] <= 1)
            return 0;
        packet[8] -= 1;
        packet[10] = packet[11] = 0;
        const uint16_t ipSum = checksum(packet, header);
        packet[10] = uint8_t(ipSum >> 8);
        packet[11] = uint8_t(ipSum);
        uint8_t *udp = packet + header;
        const std::size_t udpLength = total - header;
        udp[6] = udp[7] = 0;
        uint32_t pseudo = 0;
        for (int i = 12; i < 20; i += 2)
            pseudo += uint32_t(packet[i]) << 8 | packet[i + 1];
        pseudo += IPPROTO_UDP + uint32_t(udpLength);
        uint16_t udpSum = checksum(udp, udpLength, pseudo);
        if (udpSum == 0)
            udpSum = 0xFFFF;
        udp[6] = uint8_t(udpSum >> 8);
        udp[7] = uint8_t(udpSum);

        int sent = 0;
        for (std::size_t to = 0; to < m_ports.size(); ++to) {
            if (to == from)
                continue;
            sockaddr_ll where{};
            where.sll_family = AF_PACKET;
            where.sll_protocol = htons(ETH_P_IP);
            where.sll_ifindex = m_ports[to].index;
            where.sll_halen = 6;
            const uint8_t groupMac[6] = {0x01, 0x00, 0x5E, 0x00, 0x01, 0x03};
            std::memcpy(where.sll_addr, groupMac, 6);
            if (::sendto(m_ports[to].fd, packet, total, 0, reinterpret_cast<sockaddr *>(&where),
                         sizeof where)
                == ssize_t(total))
                ++sent;
        }
        return sent;
    }

    std::vector<Port> m_ports;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

class ReachNetworks : public ::testing::Test
{
protected:
    struct Host
    {
        std::string name;
        std::string address; // dotted, without the prefix length
        std::string ns;
        fs::path spool;
        fs::path errors; // the daemon's standard error
        pid_t pid = -1;
    };

    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "needs root to make network namespaces";
        prefix = "tvq" + std::to_string(::getpid());
    }

    void TearDown() override
    {
        for (auto &[name, h] : hosts)
            stop(h);
        for (auto &[name, h] : hosts) {
            std::error_code ignored;
            fs::remove_all("/etc/netns/" + h.ns, ignored);
            fs::remove_all(h.spool, ignored);
            fs::remove(h.errors, ignored);
        }
        for (const std::string &ns : namespaces)
            sh("ip netns del " + ns);
    }

    std::string makeNamespace(const std::string &name)
    {
        const std::string ns = prefix + name;
        EXPECT_TRUE(sh("ip netns add " + ns));
        namespaces.push_back(ns);
        EXPECT_TRUE(sh("ip -n " + ns + " link set lo up"));
        return ns;
    }

    // A bridge in `ns` with multicast snooping off, so that it floods the
    // group to every port and to its own device.
    void makeBridge(const std::string &ns, const std::string &bridge, const std::string &address)
    {
        ASSERT_TRUE(sh("ip -n " + ns + " link add " + bridge + " type bridge mcast_snooping 0"));
        if (!address.empty()) {
            ASSERT_TRUE(sh("ip -n " + ns + " addr add " + address + " dev " + bridge));
        }
        ASSERT_TRUE(sh("ip -n " + ns + " link set " + bridge + " up"));
    }

    // A host on `bridge` (in the namespace `hub`) at `address` ("A.B.C.D/N"),
    // its default route through `gateway` when given.
    Host &addHost(const std::string &name, const std::string &address, const std::string &hub,
                  const std::string &bridge, const std::string &gateway = {})
    {
        Host &h = hosts[name];
        h.name = name;
        h.address = address.substr(0, address.find('/'));
        h.ns = makeNamespace(name);
        const std::string veth = "v" + std::to_string(hosts.size());
        EXPECT_TRUE(sh("ip -n " + hub + " link add " + veth + " type veth peer name eth0 netns " + h.ns));
        EXPECT_TRUE(sh("ip -n " + hub + " link set " + veth + " master " + bridge + " up"));
        EXPECT_TRUE(sh("ip -n " + h.ns + " addr add " + address + " dev eth0"));
        EXPECT_TRUE(sh("ip -n " + h.ns + " link set eth0 up"));
        if (!gateway.empty()) {
            EXPECT_TRUE(sh("ip -n " + h.ns + " route add default via " + gateway));
        }
        // `ip netns exec` lays /etc/netns/<ns>/hosts over /etc/hosts.
        const fs::path etc = "/etc/netns/" + h.ns;
        fs::create_directories(etc);
        std::ofstream(etc / "hosts") << "127.0.0.1 localhost\n" << h.address << " " << name << "\n";
        h.spool = fs::temp_directory_path() / (prefix + "-" + name);
        fs::create_directories(h.spool);
        h.errors = fs::temp_directory_path() / (prefix + "-" + name + ".err");
        return h;
    }

    // Starts Tavrind on `h`, with nobody logged in there, and waits for its
    // first announcement: its own record written anew. What the spool holds
    // otherwise stays.
    void start(Host &h, const std::string &reach = {})
    {
        stop(h);
        std::error_code ignored;
        fs::remove(h.spool / ("whod." + h.name), ignored);
        const std::string argument = reach.empty() ? std::string() : " '--reach=" + reach + "'";
        const std::string script = "mount -t tmpfs tavrin-run /run && hostname " + h.name + " && cd '"
                                   + h.spool.string() + "' && exec '" + tavrind + "'" + argument
                                   + " 2>'" + h.errors.string() + "'";
        h.pid = ::fork();
        if (h.pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execlp("ip", "ip", "netns", "exec", h.ns.c_str(), "unshare", "--uts", "--mount", "sh",
                     "-c", script.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(waitForFile(h.spool / ("whod." + h.name))) << h.name << ": " << readText(h.errors);
    }

    void stop(Host &h)
    {
        if (h.pid <= 0)
            return;
        ::kill(h.pid, SIGTERM);
        ::waitpid(h.pid, nullptr, 0);
        h.pid = -1;
    }

    // Waits for `done` to hold, at most `tenths` tenths of a second (20 s
    // unless given).
    template<typename Done>
    static bool waitFor(Done done, int tenths = 200)
    {
        for (int i = 0; i < tenths; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits, at most 20 s, for a file to exist with a size that is not 0.
    static bool waitForFile(const fs::path &path)
    {
        return waitFor([&] {
            std::error_code ec;
            return fs::file_size(path, ec) > 0 && !ec;
        });
    }

    static std::set<std::string> stored(const Host &h)
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(h.spool))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The daemon's report lines about dropped records.
    static std::vector<std::string> drops(const Host &h)
    {
        std::vector<std::string> lines;
        std::istringstream text(readText(h.errors));
        for (std::string line; std::getline(text, line);)
            if (line.find("dropped") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    std::string prefix;
    std::vector<std::string> namespaces;
    std::map<std::string, Host> hosts;
};

class SlashTwentyTwo : public ReachNetworks
{
protected:
    void SetUp() override
    {
        ReachNetworks::SetUp();
        hub = makeNamespace("hub");
        makeBridge(hub, "br0", {});
        for (const auto &[name, address] : std::vector<std::pair<std::string, std::string>>{
                 {"hosta", "10.22.0.10/22"},
                 {"peera", "10.22.0.11/22"},
                 {"hostb", "10.22.1.20/22"},
                 {"peerb", "10.22.1.21/22"},
                 {"hostc", "10.22.2.30/22"},
                 {"bsdpeer", "10.22.3.40/22"},
             })
            addHost(name, address, hub, "br0");
    }

    std::string hub;
};

TEST_F(SlashTwentyTwo, ByDefaultEachSeesOnlyItsOwnSlashTwentyFour)
{
    Peer peerA(hosts["peera"].ns);
    Peer peerB(hosts["peerb"].ns);
    Peer bsd(hosts["bsdpeer"].ns);
    Host &a = hosts["hosta"];
    Host &b = hosts["hostb"];
    start(a);
    start(b);
    // Each announcement has reached its own /24's peer (its .11 or .21 comes
    // after the other host's address would have, had it been a target).
    std::string from;
    Bytes bytes;
    ASSERT_TRUE(peerA.receive(from, bytes));
    EXPECT_EQ(from, "10.22.0.10 513");
    ASSERT_TRUE(peerB.receive(from, bytes));
    EXPECT_EQ(from, "10.22.1.20 513");
    EXPECT_EQ(stored(a), std::set<std::string>{"whod.hosta"});
    EXPECT_EQ(stored(b), std::set<std::string>{"whod.hostb"});
    EXPECT_TRUE(peerA.drain().empty());
    EXPECT_TRUE(peerB.drain().empty());
    EXPECT_TRUE(bsd.drain().empty());
}

TEST_F(SlashTwentyTwo, WithBroadcastAllSeeEachOtherAndListeningPeersHearIt)
{
    Peer bsd(hosts["bsdpeer"].ns);
    Host &a = hosts["hosta"];
    Host &b = hosts["hostb"];
    Host &c = hosts["hostc"];
    start(c); // the default reach
    start(b, "broadcast");
    start(a, "broadcast");
    ASSERT_TRUE(waitForFile(b.spool / "whod.hosta"));
    start(b, "broadcast"); // again, now that a listens
    ASSERT_TRUE(waitForFile(a.spool / "whod.hostb"));
    // c, with the default reach, took both broadcast records from its /22.
    ASSERT_TRUE(waitForFile(c.spool / "whod.hosta"));
    ASSERT_TRUE(waitForFile(c.spool / "whod.hostb"));

    // The classic peer, which only listens, heard b's first broadcast: one
    // datagram from port 513, the 60-byte record of host "hostb".
    std::string from;
    Bytes bytes;
    ASSERT_TRUE(bsd.receive(from, bytes));
    EXPECT_EQ(from, "10.22.1.20 513");
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 18), (Bytes{'h', 'o', 's', 't', 'b', 0}));
    EXPECT_EQ(bsd.drain(), (std::set<std::string>{"10.22.0.10", "10.22.1.20"}));

    for (const Host *h : {&a, &b, &c})
        EXPECT_TRUE(drops(*h).empty()) << h->name << ": " << readText(h->errors);
}

TEST_F(SlashTwentyTwo, ARefusedReachEndsTheDaemonWithOneReportAndStatusTwo)
{
    Host &a = hosts["hosta"];
    // A second name of this host's, for an address none of its interfaces has.
    std::ofstream("/etc/netns/" + a.ns + "/hosts", std::ios::app) << "10.99.0.1 elsewhere\n";
    const std::string allowed =
        "allowed, joined by commas: /24, broadcast, multicast, multicast:T (T from 1 to 32), "
        "A.B.C.D/N (N from 24 to 32), A.B.C.D, from:A.B.C.D/N (N from 8 to 32)";
    const struct
    {
        std::string hostName;
        std::string argument;
        std::string report;
    } cases[] = {
        {"hosta", "--reach=everywhere", "reach item \"everywhere\" is not known; " + allowed},
        {"hosta", "--reach=broadcast,multicast:33",
         "reach item \"multicast:33\": the time-to-live must be a number from 1 to 32"},
        {"hosta", "--reach=10.20.0.0/22",
         "reach item \"10.20.0.0/22\": the prefix length must be a number from 24 to 32"},
        {"hosta", "--reach=10.20.0.300",
         "reach item \"10.20.0.300\": \"10.20.0.300\" is not an IPv4 address; allowed: four "
         "numbers from 0 to 255 joined by dots, without leading zeros"},
        {"hosta", "--reach=from:10.0.0.0/4",
         "reach item \"from:10.0.0.0/4\": the prefix length must be a number from 8 to 32"},
        {"hosta", "--reach=/24,10.20.0.0/24,10.20.1.0/24,10.20.2.0/24,10.20.3.0/24",
         "reach item \"10.20.3.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all"},
        // On an address no interface holds, the reach's own faults are
        // still refused.
        {"elsewhere", "--reach=broadcast,everywhere",
         "reach item \"everywhere\" is not known; " + allowed},
        {"elsewhere",
         "--reach=multicast,10.20.0.0/24,10.20.1.0/24,10.20.2.0/24,10.20.3.0/24,10.20.4.0/24",
         "reach item \"10.20.4.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all"},
        {"hosta", "--rech=broadcast", "unknown argument \"--rech=broadcast\"; allowed: --reach=LIST"},
    };
    Peer listener(hosts["peera"].ns);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string script = "mount -t tmpfs tavrin-run /run && hostname " + c.hostName
                                   + " && cd '" + a.spool.string() + "' && exec '" + tavrind + "' '"
                                   + c.argument + "' 2>'" + a.errors.string() + "'";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execlp("ip", "ip", "netns", "exec", a.ns.c_str(), "unshare", "--uts", "--mount", "sh",
                     "-c", script.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        std::vector<std::string> reports;
        std::istringstream text(readText(a.errors));
        for (std::string line; std::getline(text, line);)
            if (line.rfind("Tavrind: ", 0) == 0)
                reports.push_back(line);
        EXPECT_EQ(reports, std::vector<std::string>{"Tavrind: " + c.report + "."});
        // Nothing written, nothing sent.
        EXPECT_TRUE(stored(a).empty());
    }
    EXPECT_TRUE(listener.drain().empty());
}

// A reach that cannot be planned on the address of the start (a service up
// before its address is on an interface, or on a /32) is no refusal: the
// daemon runs, takes records, says why in one line and sends nothing. That
// it announces once the address comes is the daemon window's test, which
// drives the period by hand.
TEST_F(SlashTwentyTwo, AReachThatCannotBePlannedOnTheAddressStartsAndSendsNothing)
{
    Host &a = hosts["hosta"];
    // A second name of this host's for an address none of its interfaces
    // has, and a third for an address on a /32.
    ASSERT_TRUE(sh("ip -n " + a.ns + " addr add 10.98.0.1/32 dev lo"));
    std::ofstream("/etc/netns/" + a.ns + "/hosts", std::ios::app)
        << "10.99.0.1 elsewhere\n10.98.0.1 tunnel\n";
    const std::string elsewhere =
        "no interface holds the own address (10.99.0.1); allowed only when the host name resolves "
        "to an address of one of this machine's interfaces";
    const std::string later = "; nothing is announced until it can be planned";
    const struct
    {
        std::string hostName;
        std::string reach;
        std::string report;
    } cases[] = {
        {"elsewhere", "broadcast", "reach item \"broadcast\": " + elsewhere + later},
        // The peer named beside it gets nothing either.
        {"elsewhere", "multicast:2,10.22.0.11", "reach item \"multicast:2\": " + elsewhere + later},
        {"tunnel", "broadcast",
         "reach item \"broadcast\": the interface holding 10.98.0.1 is a /32 and has no broadcast "
         "address; allowed on a prefix of 30 or shorter"
             + later},
    };
    Peer peer(hosts["peera"].ns);
    Peer bsd(hosts["bsdpeer"].ns);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostName + " " + c.reach);
        for (const auto &entry : fs::directory_iterator(a.spool))
            fs::remove(entry.path());
        const std::string script = "mount -t tmpfs tavrin-run /run && hostname " + c.hostName
                                   + " && cd '" + a.spool.string() + "' && exec '" + tavrind
                                   + "' '--reach=" + c.reach + "' 2>'" + a.errors.string() + "'";
        a.pid = ::fork();
        if (a.pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execlp("ip", "ip", "netns", "exec", a.ns.c_str(), "unshare", "--uts", "--mount", "sh",
                     "-c", script.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Its first announcement wrote its own record ...
        ASSERT_TRUE(waitForFile(a.spool / ("whod." + c.hostName))) << readText(a.errors);
        // ... and it takes the records of its link.
        peer.send("10.22.0.10", BsdDatagram);
        ASSERT_TRUE(waitForFile(a.spool / "whod.bsdbox")) << readText(a.errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        EXPECT_EQ(::waitpid(a.pid, &status, WNOHANG), 0) << "the daemon ended";
        std::vector<std::string> reports;
        std::istringstream text(readText(a.errors));
        for (std::string line; std::getline(text, line);)
            if (line.rfind("Tavrind: ", 0) == 0)
                reports.push_back(line);
        EXPECT_EQ(reports, std::vector<std::string>{"Tavrind: " + c.report});
        EXPECT_TRUE(peer.drain().empty());
        EXPECT_TRUE(bsd.drain().empty());
        stop(a);
    }
}

class TwoSubnets : public ReachNetworks
{
protected:
    void SetUp() override
    {
        ReachNetworks::SetUp();
        router = makeNamespace("router");
        ASSERT_TRUE(sh("ip netns exec " + router + " sysctl -qw net.ipv4.ip_forward=1"));
        makeBridge(router, "brL", "10.31.1.1/24");
        makeBridge(router, "brR", "10.31.2.1/24");
        for (const auto &[name, address] : std::vector<std::pair<std::string, std::string>>{
                 {"left1", "10.31.1.10/24"},
                 {"left2", "10.31.1.11/24"},
                 {"leftpeer", "10.31.1.12/24"},
             })
            addHost(name, address, router, "brL", "10.31.1.1");
        for (const auto &[name, address] : std::vector<std::pair<std::string, std::string>>{
                 {"right1", "10.31.2.20/24"},
                 {"right2", "10.31.2.21/24"},
             })
            addHost(name, address, router, "brR", "10.31.2.1");
    }

    std::string router;
};

TEST_F(TwoSubnets, MulticastWithATimeToLiveOfTwoCrossesTheRouterBothWays)
{
    GroupForwarder forwarder(router, {"brL", "brR"});
    Host &left1 = hosts["left1"];
    Host &left2 = hosts["left2"];
    Host &right1 = hosts["right1"];
    Host &right2 = hosts["right2"];
    start(right1, "multicast:2,from:10.31.1.0/24");
    start(right2, "multicast:2"); // names no far subnet
    start(left1, "multicast:2,from:10.31.2.0/24");
    ASSERT_TRUE(waitForFile(right1.spool / "whod.left1"));
    start(right1, "multicast:2,from:10.31.1.0/24"); // again, now that left1 listens
    ASSERT_TRUE(waitForFile(left1.spool / "whod.right1"));
    // right2 heard the group on its own link.
    ASSERT_TRUE(waitForFile(right2.spool / "whod.right1"));

    // right2 names no far subnet: left1's record reached it and was dropped,
    // with one report.
    const std::vector<std::string> dropped = {
        "Tavrind: record from 10.31.1.10 dropped: the sender is on none of this machine's "
        "networks and not named by the reach"};
    EXPECT_TRUE(waitFor([&] { return !drops(right2).empty(); }));
    EXPECT_EQ(drops(right2), dropped);
    EXPECT_FALSE(fs::exists(right2.spool / "whod.left1"));

    // A time-to-live of 1 keeps left2 on its link: left1 has its record, the
    // router saw it and sent nothing of it on.
    start(left2, "multicast");
    ASSERT_TRUE(waitForFile(left1.spool / "whod.left2"));
    ASSERT_TRUE(waitFor([&] {
        for (const GroupForwarder::Seen &seen : forwarder.seen())
            if (seen.source == "10.31.1.11")
                return true;
        return false;
    }));
    std::multiset<std::string> crossed;
    for (const GroupForwarder::Seen &seen : forwarder.seen()) {
        EXPECT_EQ(seen.timeToLive, seen.source == "10.31.1.11" ? 1 : 2) << seen.source;
        if (seen.forwarded)
            crossed.insert(seen.source);
    }
    EXPECT_EQ(crossed, (std::multiset<std::string>{"10.31.1.10", "10.31.2.20", "10.31.2.20", "10.31.2.21"}));
    EXPECT_FALSE(fs::exists(right1.spool / "whod.left2"));
    EXPECT_FALSE(fs::exists(right2.spool / "whod.left2"));

    for (const Host *h : {&left1, &left2, &right1})
        EXPECT_TRUE(drops(*h).empty()) << h->name << ": " << readText(h->errors);
}

TEST_F(TwoSubnets, NamedSubnetsReachAcrossTheRouterByUnicast)
{
    Host &left1 = hosts["left1"];
    Host &right1 = hosts["right1"];
    start(left1, "/24,10.31.2.0/24");
    start(right1, "10.31.1.0/24");
    ASSERT_TRUE(waitForFile(left1.spool / "whod.right1"));
    start(left1, "/24,10.31.2.0/24");
    ASSERT_TRUE(waitForFile(right1.spool / "whod.left1"));
    EXPECT_TRUE(drops(left1).empty()) << readText(left1.errors);
    EXPECT_TRUE(drops(right1).empty()) << readText(right1.errors);
}

TEST_F(TwoSubnets, ASenderBeyondTheRouterIsDroppedUntilItsSubnetIsNamed)
{
    Peer beyond(hosts["leftpeer"].ns);
    Peer near(hosts["right2"].ns);
    Host &right1 = hosts["right1"];
    start(right1);
    Bytes nearRecord = BsdDatagram;
    nearRecord[12] = 'n'; // "nsdbox"
    // The daemon closes its endpoint while it announces, and a loaded
    // machine makes that long: a datagram may fall in it. Sent again each
    // second, twenty times at most, until both have been heard.
    const auto heard = [&] {
        std::error_code ec;
        return fs::file_size(right1.spool / "whod.nsdbox", ec) > 0 && !ec && !drops(right1).empty();
    };
    for (int i = 0; i < 20 && !heard(); ++i) {
        beyond.send("10.31.2.20", BsdDatagram);
        near.send("10.31.2.20", nearRecord);
        waitFor([&] { return heard(); }, 10);
    }
    ASSERT_TRUE(waitForFile(right1.spool / "whod.nsdbox"));
    ASSERT_TRUE(waitFor([&] { return !drops(right1).empty(); }));
    EXPECT_EQ(drops(right1), std::vector<std::string>{
                                 "Tavrind: record from 10.31.1.12 dropped: the sender is on none of "
                                 "this machine's networks and not named by the reach"});
    EXPECT_FALSE(fs::exists(right1.spool / "whod.bsdbox"));

    start(right1, "from:10.31.1.0/24");
    beyond.send("10.31.2.20", BsdDatagram);
    ASSERT_TRUE(waitForFile(right1.spool / "whod.bsdbox"));
    EXPECT_TRUE(drops(right1).empty()) << readText(right1.errors);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path to Tavrind>\n", argv[0]);
        return 2;
    }
    tavrind = fs::absolute(argv[1]).string();
    return RUN_ALL_TESTS();
}
