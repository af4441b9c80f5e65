// The users and uptime views as rows of texts, from small spool directories,
// with "now" pinned at 2026-03-10 16:30:00 local time (UTC+2).
#include "spoolfixture.h"

#include "platformerror.h"
#include "rwhoviews.h"
#include "spoollisting.h"
#include "trwhoclient.h"

namespace {

constexpr int64_t Now = PinnedUnixNow;
// 2026-03-09 00:00 local, in Unix seconds.
constexpr int64_t StartOfYesterday = Now - 16 * Hour - 1800 - Day;
constexpr int32_t ThreeDays4h5m6s = 3 * Day + 4 * Hour + 5 * 60 + 6;
constexpr int32_t OneDay2h3m4s = Day + 2 * Hour + 3 * 60 + 4;

struct HostFile
{
    StatusRecord record;
    int entries;
    bool up;
};

// A record as this system's daemon sends it, `uptime` seconds after its
// machine started, with one logged-in user.
HostFile ownDaemon(const std::string &host, int32_t uptime, const std::string &user, bool up = true)
{
    return {makeRecord(host, uptime, 0, {37, 35, 0}, 0,
                       {{"win95", user, int32_t(Now - uptime), 0}}),
            1, up};
}

GridRows users(const std::vector<HostFile> &files)
{
    for (const HostFile &f : files)
        writeHost(f.record, f.entries, f.up);
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    GridRows rows;
    fillUsers(client, rows);
    return rows;
}

GridRows uptime()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    GridRows rows;
    fillUptime(client, rows);
    return rows;
}

struct ViewCase
{
    const char *name;
    std::vector<HostFile> files;
    GridRows users;
    GridRows uptime;
    friend void PrintTo(const ViewCase &c, std::ostream *os) { *os << c.name; }
};

class Views : public ::testing::TestWithParam<ViewCase>
{
};

TEST_P(Views, ShowWhatTheSpoolFilesSay)
{
    PinnedTime time;
    SpoolDir dir;
    EXPECT_EQ(users(GetParam().files), GetParam().users);
    EXPECT_EQ(uptime(), GetParam().uptime);
}

const HostFile bsdHost{
    makeRecord("bsd", int32_t(Now), int32_t(Now), {12, 105, 230},
               int32_t(Now - 5 * Day - (Hour + 2 * 60 + 3)),
               {{"ttyp0", "carol", int32_t(Now - 2 * Hour), 65},
                {"console", "LOGIN", int32_t(Now - 9 * Day), 0},
                {"ttyp1", "dave", int32_t(Now - 26 * Hour), OneDay2h3m4s},
                {"ttyp2", "erin", int32_t(Now - 10 * Day), ThreeDays4h5m6s}}),
    4, true};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Views,
    ::testing::Values(
        ViewCase{"NoFiles", {}, {{"No users", "", "", "", ""}},
                 {{"No uptimes available?!?", "", "", "", ""}}},
        ViewCase{"OnlyDownHosts",
                 {{makeRecord("alpha", 10800, int32_t(Now - 5400), {1, 2, 3}, 0,
                              {{"win95", "ann", 0, 0}}), 1, false},
                  {makeRecord("beta", int32_t(Now - 3 * Day), int32_t(Now - 3 * Day), {4, 5, 6},
                              int32_t(Now - 9 * Day)), 0, false}},
                 {{"No users", "", "", "", ""}},
                 {{"alpha", "down", "01:30:00", "", ""}, {"beta", "down", "03/07/26", "", ""}}},
        ViewCase{"LoginIsNoUser",
                 {{makeRecord("term", 10800, 0, {5, 5, 5}, 0, {{"tty1", "LOGIN", 0, 0}}), 1, true}},
                 {{"No users", "", "", "", ""}},
                 {{"term", "up", "03:00:00", "0", "5%, 5%, 5%"}}},
        // Our own daemon 3 hours after its machine started (13:30 local).
        ViewCase{"OwnDaemon", {ownDaemon("pc1", 3 * Hour, "alice")},
                 {{"alice", "pc1", "win95", "13:30:00", "00:00:00"}},
                 {{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"}}},
        ViewCase{"DownHostHasNoUsers",
                 {ownDaemon("pc1", 3 * Hour, "alice"), ownDaemon("pc2", 3 * Hour, "bob", false)},
                 {{"alice", "pc1", "win95", "13:30:00", "00:00:00"}},
                 {{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                  {"pc2", "down", "16:30:00", "", ""}}},
        // Sends Unix time and boot time; loads are load averages x 100. The
        // recent "since" shows the time from start to send without days.
        ViewCase{"BsdHost", {bsdHost},
                 {{"carol", "bsd", "ttyp0", "14:30:00", "00:01:05"},
                  {"dave", "bsd", "ttyp1", "14:30:00", "1 day 02:03:04"},
                  {"erin", "bsd", "ttyp2", "16:30:00", "3 days 04:05:06"}},
                 {{"bsd", "up", "01:02:03", "3", "12%, 105%, 230%"}}},
        ViewCase{"OwnDaemonUpForDays", {ownDaemon("pc3", ThreeDays4h5m6s, "zoe")},
                 {{"zoe", "pc3", "win95", "12:24:54", "00:00:00"}},
                 {{"pc3", "up", "3 days 04:05:06", "1", "37%, 35%, 0%"}}}),
    [](const auto &param) { return std::string(param.param.name); });

struct SinceCase
{
    const char *name;
    int32_t sendtime;
    int32_t recvtime;
    int32_t boottime;
    bool up;
    const char *expected;
    friend void PrintTo(const SinceCase &c, std::ostream *os) { *os << c.name; }
};

class Since : public ::testing::TestWithParam<SinceCase>
{
};

TEST_P(Since, DependsOnSendTimeAgainstStartOfYesterday)
{
    PinnedTime time;
    const SinceCase &c = GetParam();
    const StatusRecord record = makeRecord("h", c.sendtime, c.recvtime, {}, c.boottime);
    EXPECT_EQ(sinceText(record, c.up, ::Now(), ::Date() - 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Since,
    ::testing::Values(
        // Down: the time since the last record came, or the day it came.
        SinceCase{"DownSentJustAfterStartOfYesterday", int32_t(StartOfYesterday + 1),
                  int32_t(Now - 2 * Hour - 15 * 60), 0, false, "02:15:00"},
        SinceCase{"DownSentAtStartOfYesterday", int32_t(StartOfYesterday),
                  int32_t(StartOfYesterday), 0, false, "03/09/26"},
        SinceCase{"DownSentLongAgo", int32_t(Now - 40 * Day), int32_t(Now - 40 * Day), 0, false,
                  "01/29/26"},
        SinceCase{"DownOwnDaemonNeverReceived", 10800, 0, 0, false, "16:30:00"},
        // Up: the time from boot to the last send; a day or more in days.
        SinceCase{"UpOwnDaemonThreeHours", 3 * Hour, 0, 0, true, "03:00:00"},
        SinceCase{"UpOwnDaemonJustUnderADay", Day - 1, 0, 0, true, "23:59:59"},
        SinceCase{"UpOwnDaemonOneDay", Day, 0, 0, true, "1 day 00:00:00"},
        SinceCase{"UpOwnDaemonDays", ThreeDays4h5m6s, 0, 0, true, "3 days 04:05:06"},
        SinceCase{"UpBsdSentAtStartOfYesterday", int32_t(StartOfYesterday), 0,
                  int32_t(StartOfYesterday - OneDay2h3m4s), true, "1 day 02:03:04"}),
    [](const auto &param) { return std::string(param.param.name); });

struct IdleCase
{
    int32_t idle;
    const char *expected;
    friend void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.idle << " s"; }
};

class Idle : public ::testing::TestWithParam<IdleCase>
{
};

// A zone offset of two hours must never show in a duration.
TEST_P(Idle, IsADuration)
{
    PinnedTime time;
    EXPECT_EQ(idleText(GetParam().idle), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Idle,
                         ::testing::Values(IdleCase{0, "00:00:00"}, IdleCase{86399, "23:59:59"},
                                           IdleCase{86400, "1 day 00:00:00"},
                                           IdleCase{OneDay2h3m4s, "1 day 02:03:04"},
                                           IdleCase{2 * Day, "2 days 00:00:00"},
                                           IdleCase{ThreeDays4h5m6s, "3 days 04:05:06"}));

TEST(ViewsAtScale, ThreeHundredHostsAllShown)
{
    PinnedTime time;
    SpoolDir dir;
    std::vector<HostFile> files;
    for (int i = 0; i < 300; ++i) {
        char host[8];
        std::snprintf(host, sizeof host, "h%03d", i);
        files.push_back(ownDaemon(host, Hour, "u" + std::to_string(i)));
    }
    const GridRows userRows = users(files);
    ASSERT_EQ(userRows.size(), 300u);
    EXPECT_EQ(userRows.front()[1], "h000");
    EXPECT_EQ(userRows.back(), (GridRow{"u299", "h299", "win95", "15:30:00", "00:00:00"}));
    const GridRows uptimeRows = uptime();
    ASSERT_EQ(uptimeRows.size(), 300u);
    EXPECT_EQ(uptimeRows.back(), (GridRow{"h299", "up", "01:00:00", "1", "37%, 35%, 0%"}));
}

// whod.b is listed as a regular file and is a directory by the time it is
// read; reading a directory fails for everyone, root included.
TEST(ViewsOnError, FillStopsAtTheFileThatCannotBeReadKeepingEarlierRows)
{
    PinnedTime time;
    SpoolDir dir;
    for (const char *host : {"a", "b", "c"})
        writeHost(ownDaemon(host, Hour, "user").record, 1, true);
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ASSERT_TRUE(std::filesystem::remove("whod.b"));
    ASSERT_TRUE(std::filesystem::create_directory("whod.b"));

    const std::vector<std::pair<const char *, void (*)(TRwhoClient &, GridRows &)>> fills = {
        {"users", fillUsers}, {"uptime", fillUptime}};
    for (const auto &[view, fill] : fills) {
        SCOPED_TRACE(view);
        GridRows rows;
        try {
            fill(client, rows);
            ADD_FAILURE() << "no error";
        } catch (const IoError &e) {
#ifdef _WIN32
            EXPECT_EQ(e.code(), 5) << e.what(); // ERROR_ACCESS_DENIED, in the system's words
#else
            EXPECT_STREQ(e.what(), "./whod.b: Is a directory");
#endif
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], std::string(view) == "users" ? "user" : "a");
    }
}

} // namespace
