// The session history end to end: a host "office" in a network namespace of
// its own runs the real Tavrind and tavrin-web over its spool; a scripted
// BSD peer "lab1" beside it sends records whose users log on and off, whose
// host starts again and goes quiet. After each step the sessions table holds
// exactly the rows written out here.
//
//   [office 10.213.9.1] --veth-- [lab1 10.213.9.2]

#include "historydatabase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string tavrind;
std::string tavrinWeb;

bool sh(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

int64_t unixNow()
{
    return int64_t(::time(nullptr));
}

void put32(Bytes &b, int64_t value)
{
    const auto v = uint32_t(value);
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void putText(Bytes &b, const std::string &text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

struct User
{
    std::string line, name;
    int64_t login;
};

// A BSD host's record as it comes off the wire: its clock as the send time,
// its start as the boot time.
Bytes bsdRecord(const std::string &host, int64_t boot, const std::vector<User> &users)
{
    Bytes b = {1, 1, 0, 0};
    put32(b, unixNow());
    put32(b, 0);
    putText(b, host, 32);
    put32(b, 10);
    put32(b, 20);
    put32(b, 30);
    put32(b, boot);
    for (const User &u : users) {
        putText(b, u.line, 8);
        putText(b, u.name, 8);
        put32(b, u.login);
        put32(b, 0);
    }
    return b;
}

class History : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "needs root to make network namespaces";
        const std::string prefix = "tvh" + std::to_string(::getpid());
        office = prefix + "o";
        lab = prefix + "l";
        ASSERT_TRUE(sh("ip netns add " + office));
        ASSERT_TRUE(sh("ip netns add " + lab));
        ASSERT_TRUE(sh("ip -n " + office + " link add eth0 type veth peer name eth0 netns " + lab));
        for (const auto &[ns, address] : {std::pair{office, "10.213.9.1/24"}, std::pair{lab, "10.213.9.2/24"}}) {
            ASSERT_TRUE(sh("ip -n " + ns + " link set lo up"));
            ASSERT_TRUE(sh("ip -n " + ns + " addr add " + address + " dev eth0"));
            ASSERT_TRUE(sh("ip -n " + ns + " link set eth0 up"));
        }
        work = fs::temp_directory_path() / (prefix + "-history");
        spool = work / "spool";
        database = work / "history.sqlite";
        fs::create_directories(spool);
        openPeerSocket();
        daemon = spawn("mount -t tmpfs tavrin-run /run && : > /run/utmp && hostname office && cd '" + spool.string()
                       + "' && exec '" + tavrind + "'");
    }

    void TearDown() override
    {
        stop(recorder);
        stop(daemon);
        if (peer >= 0)
            ::close(peer);
        sh("ip netns del " + office);
        sh("ip netns del " + lab);
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // A shell command in the office's namespaces, for the test to stop by its id.
    pid_t spawn(const std::string &script)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execlp("ip", "ip", "netns", "exec", office.c_str(), "unshare", "--uts", "--mount", "sh", "-c",
                     script.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    void startRecorder()
    {
        recorder = spawn("exec '" + tavrinWeb + "' --spool='" + spool.string() + "' --site=" + Site
                         + " --database='" + database.string() + "' 2>>'" + (work / "recorder.err").string() + "'");
    }

    static void stop(pid_t &pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    void openPeerSocket()
    {
        const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + lab).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(self, 0);
        ASSERT_GE(target, 0);
        ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int back = ::setns(self, CLONE_NEWNET);
        ::close(self);
        ::close(target);
        ASSERT_EQ(back, 0);
        ASSERT_GE(peer, 0);
    }

    // Sends one record to the office and returns its receive time, once the
    // daemon has stored it.
    int64_t send(const Bytes &record)
    {
        const fs::path file = spool / "whod.lab1";
        std::error_code ec;
        const auto before = fs::exists(file, ec) ? receiveTime() : -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(513);
        ::inet_pton(AF_INET, "10.213.9.1", &to.sin_addr);
        for (int i = 0; i < 100; ++i) {
            if (i % 20 == 0)
                ::sendto(peer, record.data(), record.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fs::exists(file, ec) && fs::file_size(file, ec) == record.size() && receiveTime() != before)
                return receiveTime();
        }
        ADD_FAILURE() << "the daemon did not store lab1's record";
        return 0;
    }

    // wd_recvtime of lab1's spool file (little-endian at byte 8).
    int64_t receiveTime() const
    {
        std::ifstream in(spool / "whod.lab1", std::ios::binary);
        uint8_t b[12] = {};
        in.read(reinterpret_cast<char *>(b), sizeof b);
        return int64_t(uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24);
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> text;
        try {
            for (const HistorySession &s : HistoryDatabase(database.string(), HistoryDatabase::Mode::ReadOnly, Site)
                                               .sessions({{}, "lab1", {}, {}, {}})) {
                std::string row = s.user + ' ' + s.terminal + " login=" + std::to_string(s.login);
                if (s.end)
                    row += " end=" + std::to_string(*s.end) + ' ' + endReasonText(*s.endReason);
                text.push_back(row + " seen=" + std::to_string(s.lastSeen));
            }
        } catch (const HistoryError &) {
        }
        return text;
    }

    // Waits up to `seconds` for the table to read `expected`.
    void expectRows(const std::vector<std::string> &expected, int seconds = 10)
    {
        std::vector<std::string> got;
        for (int i = 0; i < seconds * 10; ++i) {
            got = rows();
            if (got == expected)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "rows:\n" << ::testing::PrintToString(got) << "\nnot:\n"
                      << ::testing::PrintToString(expected);
    }

    // Not the office's host name, the recorder's default: the rows take
    // the site named.
    static constexpr const char *Site = "north";
    std::string office, lab;
    fs::path work, spool, database;
    int peer = -1;
    pid_t daemon = -1;
    pid_t recorder = -1;
};

std::string row(const std::string &user, const std::string &line, int64_t login, int64_t seen)
{
    return user + ' ' + line + " login=" + std::to_string(login) + " seen=" + std::to_string(seen);
}

std::string row(const std::string &user, const std::string &line, int64_t login, int64_t end,
                const std::string &reason, int64_t seen)
{
    return user + ' ' + line + " login=" + std::to_string(login) + " end=" + std::to_string(end) + ' ' + reason
         + " seen=" + std::to_string(seen);
}

TEST_F(History, SessionsAfterEachStep)
{
    const int64_t t0 = unixNow();
    const int64_t boot1 = t0 - 5 * 86400;
    const int64_t boot2 = t0 - 30;
    const User alice{"ttyp0", "alice", t0 - 3600};
    const User bob{"ttyp1", "bob", t0 - 1800};
    const User carol{"ttyp0", "carol", t0 - 20};
    const User dave{"ttyp2", "dave", t0 - 10};
    startRecorder();

    // 1. alice and bob are logged on; a terminal waiting for a login is nobody.
    const int64_t r1 = send(bsdRecord("lab1", boot1, {alice, bob, {"ttyp3", "LOGIN", t0 - 60}}));
    expectRows({row("alice", "ttyp0", alice.login, r1), row("bob", "ttyp1", bob.login, r1)});

    // 2. alice logs off: the next record no longer lists her.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t r2 = send(bsdRecord("lab1", boot1, {bob}));
    expectRows({row("alice", "ttyp0", alice.login, r2, "logout", r1), row("bob", "ttyp1", bob.login, r2)});

    // 3. lab1 starts again: bob's session ends at the last record of the old boot.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t r3 = send(bsdRecord("lab1", boot2, {carol}));
    expectRows({row("alice", "ttyp0", alice.login, r2, "logout", r1),
                row("bob", "ttyp1", bob.login, r2, "restart", r2), row("carol", "ttyp0", carol.login, r3)});

    // 4. The recorder is stopped while carol logs off: when she did is unknown.
    stop(recorder);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t r4 = send(bsdRecord("lab1", boot2, {dave}));
    // A record nobody can read lies in the spool too.
    std::ofstream(spool / "whod.junk") << "junk";
    startRecorder();
    expectRows({row("alice", "ttyp0", alice.login, r2, "logout", r1),
                row("bob", "ttyp1", bob.login, r2, "restart", r2),
                row("carol", "ttyp0", carol.login, r3, "unknown", r3), row("dave", "ttyp2", dave.login, r4)});

    // 5. lab1 goes quiet: its file ages past 9 minutes, and the minute's check
    //    ends dave's session at the last record.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    fs::last_write_time(spool / "whod.lab1", old);
    expectRows({row("alice", "ttyp0", alice.login, r2, "logout", r1),
                row("bob", "ttyp1", bob.login, r2, "restart", r2),
                row("carol", "ttyp0", carol.login, r3, "unknown", r3),
                row("dave", "ttyp2", dave.login, r4, "host down", r4)},
               75);

    // 6. It was only the network: lab1 is back in the same boot, dave still on.
    const int64_t r6 = send(bsdRecord("lab1", boot2, {dave}));
    expectRows({row("alice", "ttyp0", alice.login, r2, "logout", r1),
                row("bob", "ttyp1", bob.login, r2, "restart", r2),
                row("carol", "ttyp0", carol.login, r3, "unknown", r3), row("dave", "ttyp2", dave.login, r6)});

    // Who was on lab1 before carol and dave logged on, asked as a script asks.
    char when[32];
    const std::time_t t = std::time_t(t0 - 25);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    const std::string command = "'" + tavrinWeb + "' --sessions --database='" + database.string()
                              + "' --host=lab1 --at=" + when + " --json > '" + (work / "at.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(work / "at.json");
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(json.find("\"user\": \"alice\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"user\": \"bob\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"user\": \"carol\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"site\": \"north\""), std::string::npos) << json;

    // The office's own record (no receive time) is recorded too, and the
    // unreadable one was said once.
    stop(recorder);
    const auto periods = HistoryDatabase(database.string(), HistoryDatabase::Mode::ReadOnly, Site).hostPeriods("lab1");
    ASSERT_EQ(periods.size(), 2u);
    EXPECT_EQ(periods[0].boot, boot1);
    EXPECT_EQ(periods[0].lastSeen, r2);
    EXPECT_EQ(periods[1].boot, boot2);
    EXPECT_EQ(periods[1].lastSeen, r6);
    EXPECT_EQ(HistoryDatabase(database.string(), HistoryDatabase::Mode::ReadOnly, Site).hostPeriods("office").size(), 1u);
    std::ifstream errors(work / "recorder.err");
    const std::string said((std::istreambuf_iterator<char>(errors)), {});
    EXPECT_EQ(said, "tavrin-web: ./whod.junk: holds no host record; skipped\n");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e_history TAVRIND TAVRIN_WEB\n");
        return 2;
    }
    tavrind = fs::absolute(argv[1]).string();
    tavrinWeb = fs::absolute(argv[2]).string();
    return RUN_ALL_TESTS();
}
