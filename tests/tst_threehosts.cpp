// Three hosts on one /24 that exists only inside network namespaces made here:
// alpha and bravo run the real Tavrind, the third is a test peer that listens
// on port 513 and speaks the classic BSD form of the record.
//
//   [alpha 10.213.7.1] --veth--+
//   [bravo 10.213.7.2] --veth--+-- br0 (in a hub namespace)
//   [peer  10.213.7.3] --veth--+

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string tavrind;

const std::string Subnet = "10.213.7.";

bool sh(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

int64_t unixNow()
{
    return int64_t(::time(nullptr));
}

Bytes readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Datagram
{
    std::string from;
    int fromPort = 0;
    Bytes bytes;
};

class ThreeHosts : public ::testing::Test
{
protected:
    struct Host
    {
        std::string name;
        int octet;
        std::string ns;
        fs::path spool;
        fs::path loginRecords; // laid over the host's /run/utmp
        pid_t pid = -1;
    };

    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "needs root to make network namespaces";
        prefix = "tvr" + std::to_string(::getpid());
        hub = prefix + "hub";
        hosts = {{"alpha", 1, prefix + "a", {}, {}}, {"bravo", 2, prefix + "b", {}, {}}, {"peer", 3, prefix + "p", {}, {}}};
        ASSERT_TRUE(sh("ip netns add " + hub));
        ASSERT_TRUE(sh("ip -n " + hub + " link add br0 type bridge"));
        ASSERT_TRUE(sh("ip -n " + hub + " link set br0 up"));
        for (Host &h : hosts) {
            const std::string veth = "v" + h.name.substr(0, 1);
            ASSERT_TRUE(sh("ip netns add " + h.ns));
            ASSERT_TRUE(sh("ip -n " + hub + " link add " + veth + " type veth peer name eth0 netns " + h.ns));
            ASSERT_TRUE(sh("ip -n " + hub + " link set " + veth + " master br0 up"));
            ASSERT_TRUE(sh("ip -n " + h.ns + " link set lo up"));
            ASSERT_TRUE(sh("ip -n " + h.ns + " addr add " + Subnet + std::to_string(h.octet) + "/24 dev eth0"));
            ASSERT_TRUE(sh("ip -n " + h.ns + " link set eth0 up"));
            // `ip netns exec` lays /etc/netns/<ns>/hosts over /etc/hosts.
            const fs::path etc = "/etc/netns/" + h.ns;
            fs::create_directories(etc);
            std::ofstream(etc / "hosts") << "127.0.0.1 localhost\n"
                                         << Subnet << "1 alpha\n"
                                         << Subnet << "2 bravo\n"
                                         << Subnet << "3 peer\n";
            h.spool = fs::temp_directory_path() / (prefix + "-" + h.name);
            fs::create_directories(h.spool);
            h.loginRecords = fs::temp_directory_path() / (prefix + "-" + h.name + ".utmp");
            writeConsoleLogin(h.loginRecords, "root");
        }
        openPeerSocket();
    }

    void TearDown() override
    {
        for (Host &h : hosts)
            stop(h);
        if (peer >= 0)
            ::close(peer);
        for (Host &h : hosts) {
            sh("ip netns del " + h.ns);
            std::error_code ignored;
            fs::remove_all("/etc/netns/" + h.ns, ignored);
            fs::remove_all(h.spool, ignored);
            fs::remove(h.loginRecords, ignored);
        }
        sh("ip netns del " + hub);
    }

    // A login record of `user` at the first console, as login writes it.
    static void writeConsoleLogin(const fs::path &path, const char *user)
    {
        utmpx record{};
        record.ut_type = USER_PROCESS;
        record.ut_pid = 1;
        std::strncpy(record.ut_line, "tty1", sizeof record.ut_line);
        std::strncpy(record.ut_user, user, sizeof record.ut_user);
        record.ut_tv.tv_sec = int32_t(unixNow() - 3600);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(&record), sizeof record);
    }

    // The peer's socket is made inside the peer's namespace and used from here.
    void openPeerSocket()
    {
        const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + hosts[2].ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(self, 0);
        ASSERT_GE(target, 0);
        ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int back = ::setns(self, CLONE_NEWNET);
        ::close(self);
        ::close(target);
        ASSERT_EQ(back, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(513);
        ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    }

    void start(Host &h)
    {
        // The host's own /run, private to its mount namespace, holds its login
        // records: the daemon announces whoever sits at that host.
        const std::string script = "mount -t tmpfs tavrin-run /run && cp '" + h.loginRecords.string()
                                   + "' /run/utmp && hostname " + h.name + " && cd '" + h.spool.string()
                                   + "' && exec '" + tavrind + "'";
        h.pid = ::fork();
        if (h.pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execlp("ip", "ip", "netns", "exec", h.ns.c_str(), "unshare", "--uts", "--mount", "sh", "-c",
                     script.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }

    void stop(Host &h)
    {
        if (h.pid <= 0)
            return;
        ::kill(h.pid, SIGTERM);
        ::waitpid(h.pid, nullptr, 0);
        h.pid = -1;
    }

    // Waits, at most 20 s, for a file to exist with a size that is not 0.
    static bool waitForFile(const fs::path &path)
    {
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (fs::file_size(path, ec) > 0 && !ec)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Every datagram the peer has received so far.
    std::vector<Datagram> drainPeer()
    {
        std::vector<Datagram> got;
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                return got;
            Datagram d;
            d.bytes.resize(2048);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(peer, d.bytes.data(), d.bytes.size(), 0,
                                         reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                return got;
            d.bytes.resize(std::size_t(n));
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            d.from = text;
            d.fromPort = ntohs(from.sin_port);
            got.push_back(d);
        }
    }

    void peerSend(const std::string &to, const Bytes &bytes)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(513);
        ::inet_pton(AF_INET, to.c_str(), &target.sin_addr);
        ASSERT_EQ(::sendto(peer, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&target),
                           sizeof target),
                  ssize_t(bytes.size()));
    }

    std::string prefix;
    std::string hub;
    std::vector<Host> hosts;
    int peer = -1;
};

// Expected bytes, written out. Any marks a byte that varies from run to run
// (uptime, memory load, time of login or of receipt); the tests check those
// apart.
constexpr int Any = -1;
using Pattern = std::vector<int>;

bool matches(const Bytes &bytes, const Pattern &pattern, std::string &why)
{
    if (bytes.size() != pattern.size()) {
        why = std::to_string(bytes.size()) + " bytes, not " + std::to_string(pattern.size());
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (pattern[i] != Any && bytes[i] != pattern[i]) {
            why = "byte " + std::to_string(i) + " is " + std::to_string(bytes[i]) + ", not "
                  + std::to_string(pattern[i]);
            return false;
        }
    return true;
}

// A Tavrind announcement of the five-letter host `name` for user root: as
// sent (network order) and as a peer stores it (host order). The varying
// fields are wd_sendtime (4), wd_recvtime when stored (8), the three
// wd_loadav (44) and out_time (76).
Pattern daemonRecord(const char (&name)[6])
{
    Pattern p = {
        0x01, 0x01, 0x00, 0x00,                          // vers, type, pad
        Any, Any, Any, Any,                              // sendtime: uptime
        0x00, 0x00, 0x00, 0x00,                          // recvtime
        name[0], name[1], name[2], name[3], name[4], 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, // loadav
        0x00, 0x00, 0x00, 0x00,                          // boottime
        'w', 'i', 'n', '9', '5', 0, 0, 0,                // out_line
        'r', 'o', 'o', 't', 0, 0, 0, 0,                  // out_name
        Any, Any, Any, Any,                              // out_time
        0x00, 0x00, 0x00, 0x00,                          // we_idle
    };
    return p;
}

// The 32-bit field at `offset`, most significant byte first or last.
int64_t bigEndian(const Bytes &b, std::size_t offset)
{
    return int64_t(uint32_t(b[offset]) << 24 | uint32_t(b[offset + 1]) << 16 | uint32_t(b[offset + 2]) << 8
                   | uint32_t(b[offset + 3]));
}

int64_t littleEndian(const Bytes &b, std::size_t offset)
{
    return int64_t(uint32_t(b[offset + 3]) << 24 | uint32_t(b[offset + 2]) << 16 | uint32_t(b[offset + 1]) << 8
                   | uint32_t(b[offset]));
}

// A classic BSD host's record with three users, as it comes off the wire ...
const Bytes BsdDatagram = {
    0x01, 0x01, 0x00, 0x00,
    0x65, 0xE1, 0xC3, 0x40,                              // sendtime 2024-03-01 12:00:00
    0x00, 0x00, 0x00, 0x00,
    'b', 's', 'd', 'b', 'o', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x06, // loadav 123, 45, 6
    0x65, 0xDB, 0x2B, 0xC0,                              // boottime five days before
    't', 't', 'y', 'p', '0', 0, 0, 0, 'r', 'o', 'o', 't', 0, 0, 0, 0,
    0x65, 0xE1, 0xB5, 0x30, 0x00, 0x00, 0x00, 0x00,      // an hour before, idle 0
    't', 't', 'y', 'p', '1', 0, 0, 0, 'o', 'p', 'e', 'r', 'a', 't', 'o', 'r',
    0x65, 0xE1, 0xA7, 0x20, 0x00, 0x00, 0x00, 0x5A,      // two hours, idle 90
    't', 't', 'y', 'p', '2', 0, 0, 0, 'd', 'a', 'e', 'm', 'o', 'n', 0, 0,
    0x65, 0xE1, 0x99, 0x10, 0x00, 0x01, 0x52, 0x34,      // three hours, idle a day and 180 s
};

// ... and as its spool file must hold it; wd_recvtime (8) is the time of receipt.
const Pattern BsdSpool = {
    0x01, 0x01, 0x00, 0x00,
    0x40, 0xC3, 0xE1, 0x65,
    Any, Any, Any, Any,
    'b', 's', 'd', 'b', 'o', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x7B, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0xC0, 0x2B, 0xDB, 0x65,
    't', 't', 'y', 'p', '0', 0, 0, 0, 'r', 'o', 'o', 't', 0, 0, 0, 0,
    0x30, 0xB5, 0xE1, 0x65, 0x00, 0x00, 0x00, 0x00,
    't', 't', 'y', 'p', '1', 0, 0, 0, 'o', 'p', 'e', 'r', 'a', 't', 'o', 'r',
    0x20, 0xA7, 0xE1, 0x65, 0x5A, 0x00, 0x00, 0x00,
    't', 't', 'y', 'p', '2', 0, 0, 0, 'd', 'a', 'e', 'm', 'o', 'n', 0, 0,
    0x10, 0x99, 0xE1, 0x65, 0x34, 0x52, 0x01, 0x00,
};

TEST_F(ThreeHosts, DaemonsKeepEachOthersRecordsAndStoreABsdPeer)
{
    Host &alpha = hosts[0];
    Host &bravo = hosts[1];
    const int64_t before = unixNow();

    // alpha announces first, to nobody yet; bravo's first announcement then
    // reaches alpha; alpha started again reaches bravo.
    start(alpha);
    ASSERT_TRUE(waitForFile(alpha.spool / "whod.alpha"));
    start(bravo);
    ASSERT_TRUE(waitForFile(bravo.spool / "whod.bravo"));
    ASSERT_TRUE(waitForFile(alpha.spool / "whod.bravo"));
    stop(alpha);
    start(alpha);
    ASSERT_TRUE(waitForFile(bravo.spool / "whod.alpha"));

    // The peer heard every announcement, each from port 513, 84 bytes in
    // network order.
    Datagram lastFrom[2];
    for (const Datagram &d : drainPeer()) {
        EXPECT_EQ(d.fromPort, 513) << d.from;
        const bool fromAlpha = d.from == Subnet + "1";
        ASSERT_TRUE(fromAlpha || d.from == Subnet + "2") << "datagram from " << d.from;
        std::string why;
        EXPECT_TRUE(matches(d.bytes, daemonRecord(fromAlpha ? "alpha" : "bravo"), why)) << d.from << ": " << why;
        if (d.bytes.size() != 84)
            continue;
        for (std::size_t load = 44; load < 56; load += 4) {
            EXPECT_GE(bigEndian(d.bytes, load), 0);
            EXPECT_LE(bigEndian(d.bytes, load), 100);
        }
        EXPECT_NEAR(double(bigEndian(d.bytes, 76)), double(unixNow() - bigEndian(d.bytes, 4)), 5.0);
        lastFrom[fromAlpha ? 0 : 1] = d;
    }
    ASSERT_FALSE(lastFrom[0].bytes.empty());
    ASSERT_FALSE(lastFrom[1].bytes.empty());

    // Each daemon stored the other's last record: the same bytes with every
    // 32-bit field turned round, stamped with the time it arrived.
    const int64_t after = unixNow();
    const struct { const Host &at; const Datagram &sent; const char *file; Pattern pattern; } stored[] = {
        {bravo, lastFrom[0], "whod.alpha", daemonRecord("alpha")},
        {alpha, lastFrom[1], "whod.bravo", daemonRecord("bravo")},
    };
    for (const auto &s : stored) {
        const Bytes file = readFile(s.at.spool / s.file);
        Pattern wanted = s.pattern;
        for (const std::size_t field : {4u, 44u, 48u, 52u, 76u})
            for (std::size_t i = 0; i < 4; ++i)
                wanted[field + i] = s.sent.bytes[field + 3 - i];
        for (std::size_t i = 8; i < 12; ++i)
            wanted[i] = Any;
        std::string why;
        ASSERT_TRUE(matches(file, wanted, why)) << s.file << ": " << why;
        EXPECT_GE(littleEndian(file, 8), before) << s.file;
        EXPECT_LE(littleEndian(file, 8), after) << s.file;
    }

    // A classic BSD host's record is stored converted, byte for byte.
    const int64_t sentAt = unixNow();
    peerSend(Subnet + "1", BsdDatagram);
    peerSend(Subnet + "2", BsdDatagram);
    for (const Host *h : {&alpha, &bravo}) {
        ASSERT_TRUE(waitForFile(h->spool / "whod.bsdbox")) << h->name;
        const Bytes file = readFile(h->spool / "whod.bsdbox");
        std::string why;
        EXPECT_TRUE(matches(file, BsdSpool, why)) << h->name << ": " << why;
        if (file.size() < 12)
            continue;
        EXPECT_GE(littleEndian(file, 8), sentAt) << h->name;
        EXPECT_LE(littleEndian(file, 8), unixNow()) << h->name;
    }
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
