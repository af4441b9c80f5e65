// The users and uptime views as rows of texts, from small spool directories,
// with "now" pinned at 2026-03-10 16:30:00 local time (UTC+2).
#include "spoolfixture.h"

#include "platformerror.h"
#include "runreading.h"
#include "rwhoviews.h"
#include "spoollisting.h"
#include "trwhoclient.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

namespace {

// How each platform's reader refuses a directory named like a spool file:
// Windows words its access error as the system's language has it.
void ExpectDirectoryRefused(const std::string &said, const std::string &path)
{
#ifdef _WIN32
    // rfind with position 0 tests only whether the text starts with the path. The wording after it
    // is left open.
    EXPECT_EQ(said.rfind(path + ": ", 0), 0u) << said;
#else
    // No full stop at the end here, unlike the text of a message box for the same kind of failure.
    EXPECT_EQ(said, path + ": Is a directory");
#endif
}

} // namespace

namespace {

constexpr int64_t Now = PinnedUnixNow;
// 2026-03-09 00:00 local, in Unix seconds.
constexpr int64_t StartOfYesterday = Now - 16 * Hour - 1800 - Day;
// Spelled out so that each unit differs: the sum is 273906 seconds and must come back as "3 days
// 4:05:06". A swapped or dropped unit would show.
constexpr int32_t ThreeDays4h5m6s = 3 * Day + 4 * Hour + 5 * 60 + 6;
constexpr int32_t OneDay2h3m4s = Day + 2 * Hour + 3 * 60 + 4;

// What one spool file needs: `entries` tells how many of the record's user entries are written to
// the file, and `up` picks a file time that makes the host count as up or down.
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
    // The send time is the uptime itself and the boot time is 0, so send minus boot gives the
    // uptime again. The login is placed at the machine's start: with three hours of uptime the
    // user logged in at 13:30. The receive time of 0 matters for down hosts, whose "since" then
    // shows the current clock, 16:30:00.
    return {makeRecord(host, uptime, 0, {37, 35, 0}, 0,
                       {{"win95", user, int32_t(Now - uptime), 0}}),
            1, up};
}

// Takes the view as a function pointer so that users and uptime run through the same steps. Each
// call lists the directory afresh with a new client, so files must be written before it. The
// result keeps the sort keys, which shown drops.
ViewFill filled(void (*fill)(TRwhoClient &, ViewFill &))
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ViewFill result;
    fill(client, result);
    return result;
}

// For tests in which every file is readable: an entry in `unreadable` fails the test but does not
// end it, and the rows are still returned for comparison.
GridRows shown(void (*fill)(TRwhoClient &, ViewFill &))
{
    const ViewFill result = filled(fill);
    EXPECT_EQ(result.unreadable, std::vector<std::string>{});
    return cellsOf(result.rows);
}

// Writes the files and then reads them back. It leaves them in the directory, and uptime() relies
// on that.
GridRows users(const std::vector<HostFile> &files)
{
    for (const HostFile &f : files)
        writeHost(f.record, f.entries, f.up);
    return shown(fillUsers);
}

// Writes nothing itself. It shows what an earlier users() call or the test has put into the
// current directory.
GridRows uptime()
{
    return shown(fillUptime);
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
    // This call must come before uptime(), because it is the one that writes the files.
    EXPECT_EQ(users(GetParam().files), GetParam().users);
    EXPECT_EQ(uptime(), GetParam().uptime);
}

// Four entries are written but three users count, as the LOGIN entry is a waiting terminal and no
// user. The machine started 5 days and 1:02:03 before now; since the record was sent after the
// start of yesterday, only 01:02:03 shows. Login times show the clock without a date: carol two
// hours ago and dave 26 hours ago both read 14:30:00.
const HostFile bsdHost{
    makeRecord("bsd", int32_t(Now), int32_t(Now), {12, 105, 230},
               int32_t(Now - 5 * Day - (Hour + 2 * 60 + 3)),
               {{"ttyp0", "carol", int32_t(Now - 2 * Hour), 65},
                {"console", "LOGIN", int32_t(Now - 9 * Day), 0},
                {"ttyp1", "dave", int32_t(Now - 26 * Hour), OneDay2h3m4s},
                {"ttyp2", "erin", int32_t(Now - 10 * Day), ThreeDays4h5m6s}}),
    4, true};

// A view without rows gets one placeholder row with four empty cells. In OnlyDownHosts, alpha came
// 5400 seconds ago and shows 01:30:00, while beta was sent three days ago and shows the date it
// came, 03/07/26. The last argument turns each case's name into the test's name, so names must be
// unique and use only letters, digits and underscores.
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
                  {"dave", "bsd", "ttyp1", "14:30:00", "1 day 2:03:04"},
                  {"erin", "bsd", "ttyp2", "16:30:00", "3 days 4:05:06"}},
                 {{"bsd", "up", "01:02:03", "3", "12%, 105%, 230%"}}},
        ViewCase{"OwnDaemonUpForDays", {ownDaemon("pc3", ThreeDays4h5m6s, "zoe")},
                 {{"zoe", "pc3", "win95", "12:24:54", "00:00:00"}},
                 {{"pc3", "up", "3 days 4:05:06", "1", "37%, 35%, 0%"}}}),
    [](const auto &param) { return std::string(param.param.name); });

// The three times are the record's fields in seconds. `sendtime` is either Unix time or, from our
// own daemon, seconds since the machine started; `boottime` is 0 in the second form.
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
    // The :: is needed: inside this namespace the plain name Now means the constant above, which
    // cannot be called. Date() - 1 is midnight at the start of yesterday, the border the cases are
    // built around.
    EXPECT_EQ(sinceText(record, c.up, ::Now(), ::Date() - 1), c.expected);
}

// The border itself counts as old: a down host's record sent exactly then shows a date, one second
// later a duration. Send times counted from the machine's start are small numbers, yet a down host
// with one still shows a duration. For up hosts 86399 seconds is the last value without days, and
// after a day count the hour loses its leading zero.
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
        SinceCase{"UpOwnDaemonOneDay", Day, 0, 0, true, "1 day 0:00:00"},
        SinceCase{"UpOwnDaemonDays", ThreeDays4h5m6s, 0, 0, true, "3 days 4:05:06"},
        SinceCase{"UpBsdSentAtStartOfYesterday", int32_t(StartOfYesterday), 0,
                  int32_t(StartOfYesterday - OneDay2h3m4s), true, "1 day 2:03:04"}),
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
    // The zone is pinned along with the clock, so an offset that slipped in would turn 0 seconds
    // into 02:00:00.
    PinnedTime time;
    EXPECT_EQ(idleText(GetParam().idle), GetParam().expected);
}

// 86400 is the first value with a day count. One day is singular, two are plural, and the day
// count stays even when the rest is zero.
INSTANTIATE_TEST_SUITE_P(Cases, Idle,
                         ::testing::Values(IdleCase{0, "00:00:00"}, IdleCase{86399, "23:59:59"},
                                           IdleCase{86400, "1 day 0:00:00"},
                                           IdleCase{OneDay2h3m4s, "1 day 2:03:04"},
                                           IdleCase{2 * Day, "2 days 0:00:00"},
                                           IdleCase{ThreeDays4h5m6s, "3 days 4:05:06"}));

TEST(ViewsAtScale, ThreeHundredHostsAllShown)
{
    PinnedTime time;
    SpoolDir dir;
    std::vector<HostFile> files;
    for (int i = 0; i < 300; ++i) {
        char host[8];
        // The zero padding makes the sorted listing agree with the loop: without it h10 would come
        // before h2, and the checks on the first and last row would fail. Four characters and the
        // terminator fit the buffer.
        std::snprintf(host, sizeof host, "h%03d", i);
        files.push_back(ownDaemon(host, Hour, "u" + std::to_string(i)));
    }
    const GridRows userRows = users(files);
    // An assertion, not an expectation, because front() and back() on an empty list would be
    // undefined.
    ASSERT_EQ(userRows.size(), 300u);
    EXPECT_EQ(userRows.front()[1], "h000");
    EXPECT_EQ(userRows.back(), (GridRow{"u299", "h299", "win95", "15:30:00", "00:00:00"}));
    const GridRows uptimeRows = uptime();
    ASSERT_EQ(uptimeRows.size(), 300u);
    EXPECT_EQ(uptimeRows.back(), (GridRow{"h299", "up", "01:00:00", "1", "37%, 35%, 0%"}));
}

// Large enough to be read in runs side by side: the rows, the up rule and
// the files that cannot be read come out in file order all the same. Three
// files become directories after the listing: the first, one at the middle
// (where two runs meet) and the last.
TEST(ViewsAtScale, ASpoolReadInRunsKeepsFileOrder)
{
    PinnedTime time;
    SpoolDir dir;
    constexpr int Hosts = 8200;
    // Guards the purpose of this test. If the threshold rose above 8200, the files would be read
    // in a single run and the test would pass without trying the parallel path.
    ASSERT_GE(Hosts, ParallelReadFiles);
    std::vector<std::string> hosts;
    for (int i = 0; i < Hosts; ++i) {
        char host[8];
        std::snprintf(host, sizeof host, "h%04d", i);
        hosts.emplace_back(host);
        // Every seventh host, starting with the first, is down. Down hosts are thereby spread over
        // all runs, and a row placed by a wrong index would show.
        writeHost(ownDaemon(host, Hour, "u" + std::to_string(i)).record, 1, i % 7 != 0);
    }
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    // These are h0000, h4100 and h8199. The array is also searched below to leave the same hosts
    // out of the expected rows.
    const int gone[] = {0, Hosts / 2, Hosts - 1};
    for (const int i : gone) {
        // The swap happens after the listing, so the client keeps the names. A listing made now
        // would skip the directories and nothing would be unreadable.
        ASSERT_TRUE(std::filesystem::remove("whod." + hosts[std::size_t(i)]));
        ASSERT_TRUE(std::filesystem::create_directory("whod." + hosts[std::size_t(i)]));
    }

    // Both expectations are built in one pass in file order, which is the order the merged runs
    // must reproduce. A down host adds an uptime row but no user row. Its "since" is 16:30:00,
    // since ownDaemon leaves the receive time at 0.
    GridRows expectedUptime;
    GridRows expectedUsers;
    for (int i = 0; i < Hosts; ++i) {
        if (std::find(std::begin(gone), std::end(gone), i) != std::end(gone))
            continue;
        const std::string &host = hosts[std::size_t(i)];
        if (i % 7 == 0) {
            expectedUptime.push_back({host, "down", "16:30:00", "", ""});
        } else {
            expectedUptime.push_back({host, "up", "01:00:00", "1", "37%, 35%, 0%"});
            expectedUsers.push_back({"u" + std::to_string(i), host, "win95", "15:30:00", "00:00:00"});
        }
    }
    ViewFill uptimeFill;
    // The same client serves both fills, so the first must leave the names and their order as they
    // were for the second.
    fillUptime(client, uptimeFill);
    EXPECT_EQ(cellsOf(uptimeFill.rows), expectedUptime);
    ViewFill usersFill;
    fillUsers(client, usersFill);
    EXPECT_EQ(cellsOf(usersFill.rows), expectedUsers);
    for (const ViewFill *fill : {&uptimeFill, &usersFill}) {
        // Checked for both views: each fill collects its own list of failures, and the three must
        // appear in file order, not in the order in which the runs happen to finish.
        ASSERT_EQ(fill->unreadable.size(), 3u);
        ExpectDirectoryRefused(fill->unreadable[0], "./whod.h0000");
        ExpectDirectoryRefused(fill->unreadable[1], "./whod.h4100");
        ExpectDirectoryRefused(fill->unreadable[2], "./whod.h8199");
    }
}

// whod.b is listed as a regular file and is a directory by the time it is
// read; reading a directory fails for everyone, root included.
TEST(ViewsOnError, FileThatCannotBeReadIsLeftOutAndNamed)
{
    PinnedTime time;
    SpoolDir dir;
    // The directory holds one file before and one after the bad one, so the test also shows that
    // reading goes on after the failure.
    for (const char *host : {"a", "b", "c"})
        writeHost(ownDaemon(host, Hour, std::string("user-") + host).record, 1, true);
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ASSERT_TRUE(std::filesystem::remove("whod.b"));
    ASSERT_TRUE(std::filesystem::create_directory("whod.b"));

    struct Case
    {
        const char *view;
        void (*fill)(TRwhoClient &, ViewFill &);
        GridRows rows;
    };
    for (const Case &c : {Case{"users", fillUsers,
                               {{"user-a", "a", "win95", "15:30:00", "00:00:00"},
                                {"user-c", "c", "win95", "15:30:00", "00:00:00"}}},
                          Case{"uptime", fillUptime,
                               {{"a", "up", "01:00:00", "1", "37%, 35%, 0%"},
                                {"c", "up", "01:00:00", "1", "37%, 35%, 0%"}}}}) {
        SCOPED_TRACE(c.view);
        // A new result for each view, since rows and failures from the first view would otherwise
        // mix with those of the second.
        ViewFill result;
        c.fill(client, result);
        EXPECT_EQ(cellsOf(result.rows), c.rows);
        ASSERT_EQ(result.unreadable.size(), 1u);
        ExpectDirectoryRefused(result.unreadable[0], "./whod.b");
    }
}

TEST(ViewsOnError, NoReadableFileShowsThePlaceholders)
{
    PinnedTime time;
    SpoolDir dir;
    ASSERT_TRUE(std::filesystem::create_directory("whod.gone"));
    TRwhoClient client;
    // Added by hand, because listSpoolFiles leaves directories out and the client would have no
    // name to fail on.
    client.AddFile("whod.gone");
    ViewFill users;
    fillUsers(client, users);
    // The placeholder depends on the rows alone: it appears when files exist but none could be
    // read, just as in an empty directory.
    EXPECT_EQ(cellsOf(users.rows), (GridRows{{"No users", "", "", "", ""}}));
    ViewFill uptimes;
    fillUptime(client, uptimes);
    EXPECT_EQ(cellsOf(uptimes.rows), (GridRows{{"No uptimes available?!?", "", "", "", ""}}));
    // The placeholder does not replace the error: the file is still named here, so a caller can
    // tell this from an empty spool.
    ASSERT_EQ(uptimes.unreadable.size(), 1u);
    ExpectDirectoryRefused(uptimes.unreadable[0], "./whod.gone");
}

// The first failure is given in full and the others only as a number, the list's size minus one.
// Their texts, here "x" and "y", are dropped. One further failure takes the singular "file", two
// take "files", and an empty list gives an empty text.
TEST(ViewsOnError, OneLineForAllUnreadableFiles)
{
    EXPECT_EQ(unreadableReport({}), "");
    EXPECT_EQ(unreadableReport({"./whod.a: Permission denied"}), "./whod.a: Permission denied");
    EXPECT_EQ(unreadableReport({"./whod.a: Permission denied", "./whod.b: Is a directory"}),
              "./whod.a: Permission denied (and 1 more spool file that cannot be read)");
    EXPECT_EQ(unreadableReport({"./whod.a: Permission denied", "./whod.b: x", "./whod.c: y"}),
              "./whod.a: Permission denied (and 2 more spool files that cannot be read)");
}

// The datagram 0101 0000 6b20d4b4 00000000 "aaa" ... ffffffff (wd_boottime
// -1) as the daemon stores it: its 32-bit fields in host byte order.
std::vector<uint8_t> negativeBootTimeSpoolBytes()
{
    // The send time 6b20d4b4 stands here with its lowest byte first, as a little-endian host
    // stores it. The name starts at byte 12.
    std::vector<uint8_t> bytes = {0x01, 0x01, 0x00, 0x00, 0xb4, 0xd4, 0x20, 0x6b, 0x00, 0x00, 0x00, 0x00,
                                  'a',  'a',  'a'};
    // Fills the rest of the name and the three loads with zeros up to byte 56, where the boot time
    // begins. The four bytes added next complete the 60-byte header, so the file holds no user
    // entries.
    bytes.resize(56, 0x00);
    bytes.insert(bytes.end(), {0xff, 0xff, 0xff, 0xff});
    return bytes;
}

TEST(ViewsOfUnrenderableTimes, LeaveTheCellEmptyAndShowEveryHost)
{
    PinnedTime time;
    SpoolDir dir;
    // Written as raw bytes with its own file time. One minute old makes the host up, so its
    // "since" is computed from the boot time of -1.
    writeBytes("whod.aaa", negativeBootTimeSpoolBytes(), Now - 60);
    writeHost(ownDaemon("pc1", 3 * Hour, "alice").record, 1, true);
    // mallory has neither a usable login time nor a usable idle time, trent only lacks the idle
    // time. Each cell is therefore seen to fail on its own.
    writeHost(makeRecord("pc2", 3 * Hour, 0, {1, 2, 3}, 0,
                         {{"tty1", "mallory", -1, -5}, {"tty2", "trent", int32_t(Now - Hour), -1}}),
              2, true);
    writeHost(ownDaemon("pc3", 3 * Hour, "bob").record, 1, true);

    // shown also expects an empty `unreadable` list: a time that cannot be rendered blanks its
    // cell but does not make the file a failed one.
    EXPECT_EQ(shown(fillUsers), (GridRows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"},
                                          {"mallory", "pc2", "tty1", "", ""},
                                          {"trent", "pc2", "tty2", "15:30:00", ""},
                                          {"bob", "pc3", "win95", "13:30:00", "00:00:00"}}));
    // The empty "since" leaves the rest of the row intact, and pc2 still counts two users although
    // some of their times cannot be shown.
    EXPECT_EQ(shown(fillUptime), (GridRows{{"aaa", "up", "", "0", "0%, 0%, 0%"},
                                           {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                           {"pc2", "up", "03:00:00", "2", "1%, 2%, 3%"},
                                           {"pc3", "up", "03:00:00", "1", "37%, 35%, 0%"}}));
}

// A grid keeps the fill's values, makes the texts of the cells it draws and
// sorts on the values: the texts are those of the views, and a cell that
// cannot be rendered is empty and sorts last, without any text being made.
GridRows valueCells(const ValueFill &fill)
{
    // cellText gets the time stored in the fill, not the current one, so all cells of a grid are
    // measured against the same moment whenever they are drawn. The reference to the new row is
    // used only until the next row is added, which may move the rows.
    GridRows rows;
    for (const ValueRow &row : fill.rows) {
        GridRow &cells = rows.emplace_back();
        for (int c = 0; c < GridColumns; ++c)
            cells[std::size_t(c)] = cellText(row, c, fill.time);
    }
    return rows;
}

// `order` holds indexes into fill.rows. The rows themselves stay in file order, and sorting yields
// only this list.
std::vector<std::string> firstCells(const ValueFill &fill, const std::vector<int> &order)
{
    std::vector<std::string> cells;
    for (const int i : order)
        cells.push_back(cellText(fill.rows[std::size_t(i)], 0, fill.time));
    return cells;
}

// The counterpart of filled for the value form. The client is gone when the fill is returned, so
// texts are later made from the rows and the stored time alone.
ValueFill valueFill(void (*read)(TRwhoClient &, ValueFill &))
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ValueFill fill;
    read(client, fill);
    return fill;
}

TEST(ViewsAsValues, SameCellsAndEmptyCellsSortLast)
{
    PinnedTime time;
    SpoolDir dir;
    // Up, with a boot time that cannot be rendered.
    writeHost(makeRecord("aaa", 3 * Hour, 0, {}, -5), 0, true);
    writeHost(makeRecord("gamma", 3 * Hour, int32_t(Now - 2 * Hour), {50, 50, 50}, 0), 0, false);
    writeHost(ownDaemon("pc1", 3 * Hour, "alice").record, 1, true);
    writeHost(makeRecord("pc2", 3 * Hour, 0, {1, 2, 3}, 0,
                         {{"tty1", "mallory", -1, -5}, {"tty2", "trent", int32_t(Now - Hour), -1}}),
              2, true);
    writeHost(ownDaemon("pc3", 3 * Hour, "bob").record, 1, true);
    // Down since before yesterday, received at a time that cannot be rendered.
    writeHost(makeRecord("zed", int32_t(Now - 3 * Day), -5, {}, 0), 0, false);

    const ValueFill uptime = valueFill(readUptime);
    // The empty cells have different causes: aaa and zed have a "since" that cannot be rendered,
    // while gamma and zed are down and have no user count or loads. All of them must sort last
    // below.
    EXPECT_EQ(valueCells(uptime), (GridRows{{"aaa", "up", "", "0", "0%, 0%, 0%"},
                                            {"gamma", "down", "02:00:00", "", ""},
                                            {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                            {"pc2", "up", "03:00:00", "2", "1%, 2%, 3%"},
                                            {"pc3", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                            {"zed", "down", "", "", ""}}));
    const ValueFill users = valueFill(readUsers);
    EXPECT_EQ(valueCells(users), (GridRows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"},
                                           {"mallory", "pc2", "tty1", "", ""},
                                           {"trent", "pc2", "tty2", "15:30:00", ""},
                                           {"bob", "pc3", "win95", "13:30:00", "00:00:00"}}));

    using V = std::vector<std::string>;
    struct ValueSortCase
    {
        // A reference to one of the two fills above, which outlive the cases. It saves copying all
        // rows for each case.
        const ValueFill &fill;
        int column;
        bool descending;
        V firstCells;
    };
    // Column -1 asks for file order. Descending order does not simply reverse the ascending one:
    // in column 2 pc1, pc2 and pc3 all stand at three hours and keep file order both ways, and aaa
    // and zed stay at the end. In column 4 of the users, alice and bob are equal at 0 and the
    // other two cells are empty, so both directions give the same list.
    for (const ValueSortCase &c :
         {ValueSortCase{uptime, -1, false, V{"aaa", "gamma", "pc1", "pc2", "pc3", "zed"}},
          // Up hosts' uptimes before down hosts' silences; equal values in file order.
          ValueSortCase{uptime, 2, false, V{"pc1", "pc2", "pc3", "gamma", "aaa", "zed"}},
          ValueSortCase{uptime, 2, true, V{"gamma", "pc1", "pc2", "pc3", "aaa", "zed"}},
          ValueSortCase{uptime, 3, false, V{"aaa", "pc1", "pc3", "pc2", "gamma", "zed"}},
          ValueSortCase{uptime, 3, true, V{"pc2", "pc1", "pc3", "aaa", "gamma", "zed"}},
          ValueSortCase{uptime, 4, true, V{"pc1", "pc3", "pc2", "aaa", "gamma", "zed"}},
          ValueSortCase{users, 0, true, V{"trent", "mallory", "bob", "alice"}},
          ValueSortCase{users, 3, false, V{"alice", "bob", "trent", "mallory"}},
          ValueSortCase{users, 3, true, V{"trent", "alice", "bob", "mallory"}},
          ValueSortCase{users, 4, false, V{"alice", "bob", "mallory", "trent"}},
          ValueSortCase{users, 4, true, V{"alice", "bob", "mallory", "trent"}}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : ""));
        EXPECT_EQ(firstCells(c.fill, sortedOrder(c.fill, c.column, c.descending)), c.firstCells);
    }
}

// A Windows peer sends names in its 8-bit code page.
TEST(ViewsOfNames, NotUtf8IsReadAsWindows1252)
{
    PinnedTime time;
    SpoolDir dir;
    // The decision is made for each name, not for each record. "jos\xe9" is not valid UTF-8 and is
    // converted, while "jos\xc3\xa9" is valid and kept, so both end up as the same text. The byte
    // 0x80 becomes the euro sign, which Latin-1 does not have there.
    writeHost(makeRecord("caf\xe9", 3 * Hour, 0, {1, 2, 3}, 0,
                         {{"tty\x80", "jos\xe9", int32_t(Now - Hour), 0}, {"tty1", "jos\xc3\xa9", int32_t(Now - Hour), 0}}),
              2, true);
    EXPECT_EQ(shown(fillUsers), (GridRows{{"jos\xc3\xa9", "caf\xc3\xa9", "tty\xe2\x82\xac", "15:30:00", "00:00:00"},
                                          {"jos\xc3\xa9", "caf\xc3\xa9", "tty1", "15:30:00", "00:00:00"}}));
    EXPECT_EQ(shown(fillUptime), (GridRows{{"caf\xc3\xa9", "up", "03:00:00", "2", "1%, 2%, 3%"}}));
}

// Durations are no times of day: a 12-hour locale must not turn them into
// "12:01:00 AM" or "03:00:00 AM". Times of day keep the locale's rendering.
struct ClockCase
{
    const char *name;
    // A function and not a finished text, so that rendering waits until the test body has pinned
    // the clock and set the locale. A text made while the cases are built would come too early for
    // both.
    std::string (*render)();
    const char *expected;
    friend void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }
};

class TwelveHourLocale : public ::testing::TestWithParam<ClockCase>
{
};

TEST_P(TwelveHourLocale, RendersDurationsOnA24HourClock)
{
    PinnedTime time;
    // The AM/PM format is what a duration must not pick up. With it, an idle time of 0 would read
    // 12:00:00 AM.
    setLocaleFormats("%I:%M:%S %p", "%m/%d/%y");
    EXPECT_EQ(GetParam().render(), GetParam().expected);
}

// sinceText and idleText must ignore the locale's time format, TimeRendering must follow it. The
// durations include 12, 13 and 14 hours, where a 12-hour clock would differ in the digits as well.
// The morning login lies 7:28:59 before 16:30:00, which gives 09:01:01 AM.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwelveHourLocale,
    ::testing::Values(
        ClockCase{"UptimeThreeDays", [] { return sinceText(makeRecord("h", 3 * Day, 0, {}, 0), true, ::Now(), ::Date() - 1); },
                  "3 days 0:00:00"},
        ClockCase{"UptimeOneDayThirteenHours",
                  [] { return sinceText(makeRecord("h", Day + 13 * Hour + 5, 0, {}, 0), true, ::Now(), ::Date() - 1); },
                  "1 day 13:00:05"},
        ClockCase{"IdleTwoDays", [] { return idleText(2 * Day + 15 * Hour); }, "2 days 15:00:00"},
        ClockCase{"UptimeThreeHours",
                  [] { return sinceText(makeRecord("h", 3 * Hour, 0, {}, 0), true, ::Now(), ::Date() - 1); },
                  "03:00:00"},
        ClockCase{"UptimeOneMinute",
                  [] { return sinceText(makeRecord("h", 60, 0, {}, 0), true, ::Now(), ::Date() - 1); },
                  "00:01:00"},
        ClockCase{"UptimeBsdTwelveHours",
                  [] { return sinceText(makeRecord("h", int32_t(Now), 0, {}, int32_t(Now - 12 * Hour)), true,
                                        ::Now(), ::Date() - 1); },
                  "12:00:00"},
        ClockCase{"DownForTwentyMinutes",
                  [] { return sinceText(makeRecord("h", 2 * Hour, int32_t(Now - 20 * 60), {}, 0), false,
                                        ::Now(), ::Date() - 1); },
                  "00:20:00"},
        ClockCase{"DownForFourteenHours",
                  [] { return sinceText(makeRecord("h", 2 * Hour, int32_t(Now - 14 * Hour), {}, 0), false,
                                        ::Now(), ::Date() - 1); },
                  "14:00:00"},
        ClockCase{"NotIdle", [] { return idleText(0); }, "00:00:00"},
        ClockCase{"IdleTwoMinutesFiveSeconds", [] { return idleText(2 * 60 + 5); }, "00:02:05"},
        ClockCase{"IdleJustUnderADay", [] { return idleText(Day - 1); }, "23:59:59"},
        ClockCase{"LoginIsATimeOfDay", [] { return TimeRendering(UnixToLocal(int32_t(Now - Hour))); }, "03:30:00 PM"},
        ClockCase{"MorningLoginIsATimeOfDay",
                  [] { return TimeRendering(UnixToLocal(int32_t(Now - (7 * Hour + 28 * 60 + 59)))); },
                  "09:01:01 AM"}),
    [](const auto &param) { return std::string(param.param.name); });

// Both views as the user of a 12-hour locale sees them: every duration on a
// 24-hour clock, login times and dates as the locale writes them (Windows
// writes hours and months without a leading zero).
TEST(ViewsUnderATwelveHourLocale, ShowDurationsOnA24HourClock)
{
    PinnedTime time;
    TwelveHourUserLocale locale;
    ASSERT_TWELVE_HOUR_LOCALE();
    SpoolDir dir;
    writeTwelveHourOffice();
#ifdef _WIN32
    // Only login times and the date depend on the platform. The idle times are the same in both
    // branches, as are the durations in the uptime rows below.
    const GridRows expectedUsers = {{"alice", "pc1", "win95", "9:01:01 AM", "00:02:05"},
                                    {"bob", "pc2", "win95", "4:29:00 PM", "00:00:00"}};
    const char *const oldboxSince = "3/7/2026";
#else
    const GridRows expectedUsers = {{"alice", "pc1", "win95", "09:01:01 AM", "00:02:05"},
                                    {"bob", "pc2", "win95", "04:29:00 PM", "00:00:00"}};
    const char *const oldboxSince = "03/07/2026";
#endif
    EXPECT_EQ(shown(fillUsers), expectedUsers);
    EXPECT_EQ(shown(fillUptime), (GridRows{{"oldbox", "down", oldboxSince, "", ""},
                                           {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                           {"pc2", "up", "00:01:00", "1", "1%, 2%, 3%"},
                                           {"pc3", "down", "00:20:00", "", ""}}));
}

// Sorting goes by what a cell stands for, not by its text: "105%" after
// "37%", 13 hours before "1 day 2:00:00", names with case ignored.
struct SortCase
{
    // The column to sort by, counted from 0; -1 leaves the rows in file order.
    int column;
    bool descending;
    std::vector<std::string> firstCells;
};

// Same job as the overload for ValueFill, but these rows already hold their texts, so no time is
// needed.
std::vector<std::string> firstCells(const ViewRows &rows, const std::vector<int> &order)
{
    std::vector<std::string> cells;
    for (const int i : order)
        cells.push_back(rows[std::size_t(i)].cells[0]);
    return cells;
}

TEST(ViewsSorted, UptimeByValue)
{
    PinnedTime time;
    SpoolDir dir;
    writeHost(makeRecord("alpha", 13 * Hour, 0, {37, 1, 1}, 0, {{"win95", "a", 0, 0}}), 1, true);
    writeHost(makeRecord("Beta", Day + 2 * Hour, 0, {105, 1, 1}, 0), 0, true);
    writeHost(makeRecord("delta", 45 * 60, 0, {5, 9, 9}, 0, {{"win95", "d", 0, 0}, {"win95", "e", 0, 0}}), 2, true);
    writeHost(makeRecord("gamma", 3 * Hour, int32_t(Now - 2 * Hour), {50, 50, 50}, 0), 0, false);
    // filled and not shown, because sortedOrder needs the keys beside the texts.
    const ViewFill result = filled(fillUptime);
    // Asserted first, since the orders below mean nothing if the rows differ from these.
    ASSERT_EQ(cellsOf(result.rows),
              (GridRows{{"alpha", "up", "13:00:00", "1", "37%, 1%, 1%"},
                        {"Beta", "up", "1 day 2:00:00", "0", "105%, 1%, 1%"},
                        {"delta", "up", "00:45:00", "2", "5%, 9%, 9%"},
                        {"gamma", "down", "02:00:00", "", ""}}));
    using V = std::vector<std::string>;
    // In column 0 Beta stands between alpha and delta; compared byte by byte the capital would put
    // it first. Column 2 goes by 45 minutes, 13 hours and 26 hours, with the down host's silence
    // after all uptimes. In column 1 only gamma moves when the direction changes, as the three up
    // hosts are equal. Gamma has no users or loads, so columns 3 and 4 keep it last both ways.
    for (const SortCase &c : {SortCase{-1, false, V{"alpha", "Beta", "delta", "gamma"}},
                              SortCase{0, false, V{"alpha", "Beta", "delta", "gamma"}},
                              SortCase{0, true, V{"gamma", "delta", "Beta", "alpha"}},
                              SortCase{1, false, V{"alpha", "Beta", "delta", "gamma"}},
                              SortCase{1, true, V{"gamma", "alpha", "Beta", "delta"}},
                              SortCase{2, false, V{"delta", "alpha", "Beta", "gamma"}},
                              SortCase{2, true, V{"gamma", "Beta", "alpha", "delta"}},
                              SortCase{3, false, V{"Beta", "alpha", "delta", "gamma"}},
                              SortCase{3, true, V{"delta", "alpha", "Beta", "gamma"}},
                              SortCase{4, false, V{"delta", "alpha", "Beta", "gamma"}},
                              SortCase{4, true, V{"Beta", "alpha", "delta", "gamma"}}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : ""));
        EXPECT_EQ(firstCells(result.rows, sortedOrder(result.rows, c.column, c.descending)), c.firstCells);
    }
}

TEST(ViewsSorted, UsersByValue)
{
    PinnedTime time;
    SpoolDir dir;
    // The capital in Zed tests the name order, and 23 hours of idling tests the idle order: as
    // text, "2 days 0:00:00" would come before "23:00:00".
    writeHost(makeRecord("abc", Hour, 0, {}, 0, {{"tty1", "Zed", int32_t(Now - 3 * Hour), 23 * Hour}}), 1, true);
    writeHost(makeRecord("bsd", int32_t(Now), int32_t(Now), {}, 0,
                         {{"ttyp0", "carol", int32_t(Now - 2 * Hour), 65},
                          {"ttyp1", "dave", int32_t(Now - 26 * Hour), 2 * Day},
                          {"ttyp2", "erin", int32_t(Now - 10 * Day), ThreeDays4h5m6s}}),
              3, true);
    const ViewFill result = filled(fillUsers);
    ASSERT_EQ(cellsOf(result.rows), (GridRows{{"Zed", "abc", "tty1", "13:30:00", "23:00:00"},
                                              {"carol", "bsd", "ttyp0", "14:30:00", "00:01:05"},
                                              {"dave", "bsd", "ttyp1", "14:30:00", "2 days 0:00:00"},
                                              {"erin", "bsd", "ttyp2", "16:30:00", "3 days 4:05:06"}}));
    using V = std::vector<std::string>;
    // Column 3 sorts by the moment of login, not by the clock time shown. erin came ten days ago
    // and is first, although 16:30:00 is the latest text; dave and carol both show 14:30:00 but
    // lie a day apart. In column 1 the three bsd rows are equal and keep file order in both
    // directions.
    for (const SortCase &c : {SortCase{0, false, V{"carol", "dave", "erin", "Zed"}},
                              SortCase{0, true, V{"Zed", "erin", "dave", "carol"}},
                              SortCase{1, false, V{"Zed", "carol", "dave", "erin"}},
                              SortCase{1, true, V{"carol", "dave", "erin", "Zed"}},
                              SortCase{2, false, V{"Zed", "carol", "dave", "erin"}},
                              SortCase{2, true, V{"erin", "dave", "carol", "Zed"}},
                              SortCase{3, false, V{"erin", "dave", "Zed", "carol"}},
                              SortCase{3, true, V{"carol", "Zed", "dave", "erin"}},
                              SortCase{4, false, V{"carol", "Zed", "dave", "erin"}},
                              SortCase{4, true, V{"erin", "dave", "Zed", "carol"}}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : ""));
        EXPECT_EQ(firstCells(result.rows, sortedOrder(result.rows, c.column, c.descending)), c.firstCells);
    }
}

// Empty cells have no value: they come last in both directions, whatever
// their keys say, and keep file order among themselves, as equal values do.
struct EmptyCellSortCase
{
    const char *name;
    std::vector<std::pair<std::string, SortKey>> cells; // column 1's text and key, in file order
    std::vector<std::string> ascending;                 // column 0 ("r0", "r1", ...) in sorted order
    std::vector<std::string> descending;
};

// Builds rows by hand, so that a cell's text and its key can contradict each other. Column 0 gets
// the row's file position as its name, which lets the results tell equal or empty cells apart. The
// keys of columns 2 to 4 stay at their defaults, so these rows are only fit for sorting by the
// first two columns.
ViewRows rowsWithColumn1(const std::vector<std::pair<std::string, SortKey>> &cells)
{
    ViewRows rows;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ViewRow row;
        row.cells = {"r" + std::to_string(i), cells[i].first, "", "", ""};
        row.keys[0] = SortKey{0, {int64_t(i), 0, 0}, {}};
        row.keys[1] = cells[i].second;
        rows.push_back(row);
    }
    return rows;
}

// The rank is compared before the value: in the case NoEmpty, rank 1 with 1200 sorts after rank 0
// with 10800.
SortKey number(int64_t rank, int64_t value)
{
    return SortKey{rank, {value, 0, 0}, {}};
}

// Rank and numbers are all 0, so between two such keys the text alone decides.
SortKey name(const char *text)
{
    return SortKey{0, {}, text};
}

class SortedWithEmptyCells : public testing::TestWithParam<EmptyCellSortCase>
{
};

TEST_P(SortedWithEmptyCells, EmptyCellsLastBothWays)
{
    const ViewRows rows = rowsWithColumn1(GetParam().cells);
    // Both directions run on the same rows. Whether a cell is empty must be judged by its text,
    // because the keys of the empty cells are chosen to sort elsewhere.
    EXPECT_EQ(firstCells(rows, sortedOrder(rows, 1, false)), GetParam().ascending);
    EXPECT_EQ(firstCells(rows, sortedOrder(rows, 1, true)), GetParam().descending);
}

using V = std::vector<std::string>;
// In DownHostLoad the empty cell has the highest rank, so a descending sort on keys alone would
// put it first; the expected order is 105, 37, then the empty one. In EmptyTerminal the ascending
// sort would fail in the same way. EqualValuesInFileOrder has 1, empty, 2, 1, 2: descending gives
// r2 and r4, then r0 and r3, so pairs of equal values are not reversed. NoRows checks that an
// empty list gives an empty order.
INSTANTIATE_TEST_SUITE_P(
    Views, SortedWithEmptyCells,
    testing::Values(
        // The down host's load: an empty cell ranked above every value.
        EmptyCellSortCase{"DownHostLoad",
                          {{"37%, 1%, 1%", number(0, 37)}, {"", number(1, 0)}, {"105%, 1%, 1%", number(0, 105)}},
                          V{"r0", "r2", "r1"},
                          V{"r2", "r0", "r1"}},
        // An empty name: its key is the empty text, which would sort first.
        EmptyCellSortCase{"EmptyTerminal",
                          {{"ttyp1", name("ttyp1")}, {"", name("")}, {"tty1", name("tty1")}},
                          V{"r2", "r0", "r1"},
                          V{"r0", "r2", "r1"}},
        EmptyCellSortCase{"EmptyFirstInFile",
                          {{"", number(2, 0)}, {"2", number(0, 2)}, {"1", number(0, 1)}},
                          V{"r2", "r1", "r0"},
                          V{"r1", "r2", "r0"}},
        // Among themselves, empty cells keep file order whatever their keys.
        EmptyCellSortCase{"EmptiesInFileOrder",
                          {{"", number(2, 9)}, {"5", number(0, 5)}, {"", number(1, 0)}, {"", name("")},
                           {"7", number(0, 7)}},
                          V{"r1", "r4", "r0", "r2", "r3"},
                          V{"r4", "r1", "r0", "r2", "r3"}},
        EmptyCellSortCase{"EqualValuesInFileOrder",
                          {{"1", number(0, 1)}, {"", number(1, 0)}, {"2", number(0, 2)}, {"1", number(0, 1)},
                           {"2", number(0, 2)}},
                          V{"r0", "r3", "r2", "r4", "r1"},
                          V{"r2", "r4", "r0", "r3", "r1"}},
        EmptyCellSortCase{"AllEmpty",
                          {{"", number(1, 0)}, {"", number(0, 0)}, {"", name("")}},
                          V{"r0", "r1", "r2"},
                          V{"r0", "r1", "r2"}},
        // A down host's "since" is a value: down hosts after up ones, and
        // before them the other way round.
        EmptyCellSortCase{"NoEmpty",
                          {{"00:20:00", number(1, 1200)}, {"03:00:00", number(0, 10800)},
                           {"00:01:00", number(0, 60)}},
                          V{"r2", "r1", "r0"},
                          V{"r0", "r1", "r2"}},
        EmptyCellSortCase{"NoRows", {}, V{}, V{}}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
