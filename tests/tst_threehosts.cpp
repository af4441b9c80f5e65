// Three hosts on one /24 that exists only inside network namespaces made here:
// alpha and bravo run the real Tavrind, the third is a test peer that listens
// on port 513 and speaks the classic BSD form of the record.
//
//   [alpha 10.213.7.1] --veth--+
//   [bravo 10.213.7.2] --veth--+-- br0 (in a hub namespace)
//   [peer  10.213.7.3] --veth--+

#include "statusrecord.h"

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

StatusRecord bsdRecord(int64_t now)
{
    StatusRecord r;
    r.wd_vers = 1;
    r.wd_type = 1;
    r.wd_sendtime = int32_t(now);
    setFieldText(r.wd_hostname, "bsdbox");
    r.wd_loadav = {123, 45, 6};
    r.wd_boottime = int32_t(now - 5 * 86400);
    const char *users[] = {"root", "operator", "daemon"};
    for (int i = 0; i < 3; ++i) {
        StatusEntry &e = r.wd_we[std::size_t(i)];
        setFieldText(e.out_line, "ttyp" + std::to_string(i));
        setFieldText(e.out_name, users[i]);
        e.out_time = int32_t(now - 3600 * (i + 1));
        e.we_idle = 90 * i + 86400 * (i == 2);
    }
    return r;
}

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
        ASSERT_EQ(d.bytes.size(), 84u) << d.from;
        const StatusRecord r = decodeRecord(d.bytes, ByteOrder::Network);
        EXPECT_EQ(r.wd_vers, 1);
        EXPECT_EQ(r.wd_type, 1);
        EXPECT_EQ(r.wd_recvtime, 0);
        EXPECT_EQ(r.wd_boottime, 0);
        for (int32_t load : r.wd_loadav) {
            EXPECT_GE(load, 0);
            EXPECT_LE(load, 100);
        }
        EXPECT_EQ(fieldText(r.wd_we[0].out_line), "win95");
        EXPECT_EQ(fieldText(r.wd_we[0].out_name), "root");
        EXPECT_EQ(r.wd_we[0].we_idle, 0);
        EXPECT_NEAR(double(r.wd_we[0].out_time), double(unixNow() - r.wd_sendtime), 5.0);
        if (d.from == Subnet + "1") {
            EXPECT_EQ(fieldText(r.wd_hostname), "alpha");
            lastFrom[0] = d;
        } else if (d.from == Subnet + "2") {
            EXPECT_EQ(fieldText(r.wd_hostname), "bravo");
            lastFrom[1] = d;
        } else {
            ADD_FAILURE() << "datagram from " << d.from;
        }
    }
    ASSERT_FALSE(lastFrom[0].bytes.empty());
    ASSERT_FALSE(lastFrom[1].bytes.empty());

    // Each daemon stored the other's last record: the same record in host
    // order, stamped with the time it arrived.
    const int64_t after = unixNow();
    const struct { const Host &at; const Datagram &sent; const char *file; } stored[] = {
        {bravo, lastFrom[0], "whod.alpha"},
        {alpha, lastFrom[1], "whod.bravo"},
    };
    for (const auto &s : stored) {
        const Bytes file = readFile(s.at.spool / s.file);
        ASSERT_EQ(file.size(), 84u) << s.file;
        StatusRecord expected = decodeRecord(s.sent.bytes, ByteOrder::Network);
        const StatusRecord got = decodeRecord(file, ByteOrder::Spool);
        EXPECT_GE(got.wd_recvtime, before);
        EXPECT_LE(got.wd_recvtime, after);
        expected.wd_recvtime = got.wd_recvtime;
        Bytes expectedBytes(84);
        encodeRecord(expected, 1, ByteOrder::Spool, expectedBytes);
        EXPECT_EQ(file, expectedBytes) << s.file;
    }

    // A classic BSD host's record is stored converted, byte for byte.
    const StatusRecord bsd = bsdRecord(unixNow());
    Bytes wire(recordLength(3));
    encodeRecord(bsd, 3, ByteOrder::Network, wire);
    const int64_t sentAt = unixNow();
    peerSend(Subnet + "1", wire);
    peerSend(Subnet + "2", wire);
    for (const Host *h : {&alpha, &bravo}) {
        ASSERT_TRUE(waitForFile(h->spool / "whod.bsdbox")) << h->name;
        const Bytes file = readFile(h->spool / "whod.bsdbox");
        ASSERT_EQ(file.size(), 132u) << h->name;
        StatusRecord expected = bsd;
        expected.wd_recvtime = decodeRecord(file, ByteOrder::Spool).wd_recvtime;
        EXPECT_GE(expected.wd_recvtime, sentAt);
        EXPECT_LE(expected.wd_recvtime, unixNow());
        Bytes expectedBytes(132);
        encodeRecord(expected, 3, ByteOrder::Spool, expectedBytes);
        EXPECT_EQ(file, expectedBytes) << h->name;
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
