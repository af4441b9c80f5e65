// The spool for scripts and monitors: the JSON document and the Prometheus
// page over the views' read, their escaping, and their times.
#include "spoolfixture.h"

#include "runreading.h"
#include "rwhoviews.h"
#include "spoolexport.h"
#include "spoollisting.h"
#include "trwhoclient.h"
#include "vieweroptions.h"

#include <climits>
#include <clocale>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Tests the export from spool files on disk to the finished JSON and Prometheus texts, then its
// smaller parts on their own. The file-based tests pin the clock, enter a fresh working directory,
// write spool files there, put their names into a client and compare the result of the read with
// expected values or with the views' rows. Other tests fill a SpoolExport by hand, without files.
// Parameterized tables cover time, string and label rendering and the command line that chooses an
// export. The office's record times are offsets from this constant, so its expected texts hold
// only under PinnedTime's default clock.
constexpr int32_t Now = int32_t(PinnedUnixNow); // 2026-03-10T14:30:00Z

// Lists the working directory, so a SpoolDir must be alive and its files written before the call.
// The client gets the names in the listing's sorted order, which fixes the order of hosts in the
// expected texts.
TRwhoClient listedClient()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    return client;
}

// The client ends with this call; the result holds its own strings and numbers and can be used
// after it.
SpoolExport readSpool()
{
    TRwhoClient client = listedClient();
    return readSpoolExport(client);
}

// Our daemon's own file (no receive time) with a "LOGIN" entry, a BSD host
// whose name needs escaping in both forms, and a down host in Windows-1252
// whose user is not shown.
void writeOffice()
{
    // With a boot time of 0 the uptime is simply the send time, 10800 s. The receive time 0 is why
    // pc1 has no last_seen in either form, and the "LOGIN" entry is why its user count is 1
    // although two entries are stored.
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0,
                         {{"win95", "alice", Now - 3 * Hour, 0}, {"tty1", "LOGIN", Now - Hour, 0}}),
              2, true);
    // Windows allows no quote nor backslash in a file name: the file is named
    // plainly, and the record names the host.
    const StatusRecord bsd = makeRecord("bsd\"\\x", Now - 120, Now - 100, {12, 8, 5}, Now - 5 * Day,
                                        {{"ttyp0", "root", Now - 2 * Hour, 125}});
    // Encoded by hand because writeHost takes the file name from the record's host name. The
    // uptime expected for this host is send time minus boot time: 5 days less 120 s, 432000 - 120
    // = 431880.
    std::vector<uint8_t> bytes(recordLength(1));
    encodeRecord(bsd, 1, ByteOrder::Spool, bytes);
    writeBytes("whod.bsd", bytes, PinnedUnixNow - 100);
    // The file is 1200 s old, past the 9 minutes (540 s) of the up rule, so this host is down and
    // bob must appear in neither form.
    writeHost(makeRecord("caf\xe9", 2 * Hour, Now - 1200, {1, 2, 3}, 0, {{"win95", "bob", Now - Hour, 0}}), 1,
              PinnedUnixNow - 1200);
}

// Hosts follow the sorted file names whod.bsd, whod.caf..., whod.pc1, not the order in which
// writeOffice makes them. The layout is part of the check: load lists and session objects stay on
// one line, while the containers above them are spread out.
const char *const OfficeJson = R"({
  "generated": "2026-03-10T14:30:00Z",
  "hosts": [
    {
      "host": "bsd\"\\x",
      "up": true,
      "uptime_seconds": 431880,
      "last_seen": "2026-03-10T14:28:20Z",
      "load_percent": [12, 8, 5],
      "users": 1,
      "sessions": [
        {"user": "root", "terminal": "ttyp0", "login": "2026-03-10T12:30:00Z", "idle_seconds": 125}
      ]
    },
    {
      "host": "café",
      "up": false,
      "last_seen": "2026-03-10T14:10:00Z"
    },
    {
      "host": "pc1",
      "up": true,
      "uptime_seconds": 10800,
      "load_percent": [37, 35, 0],
      "users": 1,
      "sessions": [
        {"user": "alice", "terminal": "win95", "login": "2026-03-10T11:30:00Z", "idle_seconds": 0}
      ]
    }
  ]
}
)";

// A host without a value has no sample in that family: pc1 is missing under last_seen, and the
// down host appears only under up and last_seen. The timestamps are 1773153000 less 100 and less
// 1200.
const char *const OfficeMetrics =
    "# HELP tavrin_host_up Whether the host's spool file is younger than 9 minutes.\n"
    "# TYPE tavrin_host_up gauge\n"
    "tavrin_host_up{host=\"bsd\\\"\\\\x\"} 1\n"
    "tavrin_host_up{host=\"caf\xc3\xa9\"} 0\n"
    "tavrin_host_up{host=\"pc1\"} 1\n"
    "# HELP tavrin_host_uptime_seconds Time from the host's start to its last record, for up hosts.\n"
    "# TYPE tavrin_host_uptime_seconds gauge\n"
    "tavrin_host_uptime_seconds{host=\"bsd\\\"\\\\x\"} 431880\n"
    "tavrin_host_uptime_seconds{host=\"pc1\"} 10800\n"
    "# HELP tavrin_host_last_seen_timestamp_seconds Unix time at which the host's last record was received.\n"
    "# TYPE tavrin_host_last_seen_timestamp_seconds gauge\n"
    "tavrin_host_last_seen_timestamp_seconds{host=\"bsd\\\"\\\\x\"} 1773152900\n"
    "tavrin_host_last_seen_timestamp_seconds{host=\"caf\xc3\xa9\"} 1773151800\n"
    "# HELP tavrin_host_load_percent The host's three latest load readings, newest first, for up hosts.\n"
    "# TYPE tavrin_host_load_percent gauge\n"
    "tavrin_host_load_percent{host=\"bsd\\\"\\\\x\",reading=\"1\"} 12\n"
    "tavrin_host_load_percent{host=\"bsd\\\"\\\\x\",reading=\"2\"} 8\n"
    "tavrin_host_load_percent{host=\"bsd\\\"\\\\x\",reading=\"3\"} 5\n"
    "tavrin_host_load_percent{host=\"pc1\",reading=\"1\"} 37\n"
    "tavrin_host_load_percent{host=\"pc1\",reading=\"2\"} 35\n"
    "tavrin_host_load_percent{host=\"pc1\",reading=\"3\"} 0\n"
    "# HELP tavrin_host_users Users logged in on the host, for up hosts.\n"
    "# TYPE tavrin_host_users gauge\n"
    "tavrin_host_users{host=\"bsd\\\"\\\\x\"} 1\n"
    "tavrin_host_users{host=\"pc1\"} 1\n"
    "# HELP tavrin_session_idle_seconds Idle time of each user logged in on an up host.\n"
    "# TYPE tavrin_session_idle_seconds gauge\n"
    "tavrin_session_idle_seconds{host=\"bsd\\\"\\\\x\",user=\"root\",terminal=\"ttyp0\"} 125\n"
    "tavrin_session_idle_seconds{host=\"pc1\",user=\"alice\",terminal=\"win95\"} 0\n";

// A family keeps its HELP and TYPE lines even when it has no sample, so an empty spool still gives
// these twelve lines.
const char *const EmptyMetrics =
    "# HELP tavrin_host_up Whether the host's spool file is younger than 9 minutes.\n"
    "# TYPE tavrin_host_up gauge\n"
    "# HELP tavrin_host_uptime_seconds Time from the host's start to its last record, for up hosts.\n"
    "# TYPE tavrin_host_uptime_seconds gauge\n"
    "# HELP tavrin_host_last_seen_timestamp_seconds Unix time at which the host's last record was received.\n"
    "# TYPE tavrin_host_last_seen_timestamp_seconds gauge\n"
    "# HELP tavrin_host_load_percent The host's three latest load readings, newest first, for up hosts.\n"
    "# TYPE tavrin_host_load_percent gauge\n"
    "# HELP tavrin_host_users Users logged in on the host, for up hosts.\n"
    "# TYPE tavrin_host_users gauge\n"
    "# HELP tavrin_session_idle_seconds Idle time of each user logged in on an up host.\n"
    "# TYPE tavrin_session_idle_seconds gauge\n";

// The pinned zone lies two hours east of UTC, so a local time slipping into either form would read
// 16:30 instead of 14:30 and fail the comparison.
TEST(SpoolExport, OfficeAsJsonAndMetrics)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    const SpoolExport spool = readSpool();
    EXPECT_EQ(spoolJson(spool), OfficeJson);
    EXPECT_EQ(spoolMetrics(spool), OfficeMetrics);
}

TEST(SpoolExport, EmptySpool)
{
    PinnedTime time;
    SpoolDir dir;
    const SpoolExport spool = readSpool();
    EXPECT_EQ(spoolJson(spool), "{\n  \"generated\": \"2026-03-10T14:30:00Z\",\n  \"hosts\": []\n}\n");
    EXPECT_EQ(spoolMetrics(spool), EmptyMetrics);
}

// The user's locale decides nothing here: a 12-hour clock, other date
// orders and digit grouping leave both forms as they are.
TEST(SpoolExport, SameBytesInEveryLocale)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
    const auto locales = {"C", "English_United States.1252", "German_Germany.1252"};
#else
    const auto locales = {"C", "en_US.UTF-8", "C.UTF-8"};
#endif
    for (const char *locale : locales) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " is not generated here";
        // Built after the loop's own setlocale, because it saves LC_TIME as it finds it and
        // restores that at the end of each pass. In the other order, setting LC_ALL would replace
        // the 12-hour time locale this test wants in force.
        TwelveHourUserLocale user;
        std::string out;
        std::string err;
        EXPECT_EQ(exportSpool(ExportFormat::Json, "Tavrin", out, err), 0);
        EXPECT_EQ(out, OfficeJson);
        // `out` still holds the JSON from the call above, so the comparison that follows also
        // requires the export to replace the text rather than append to it.
        EXPECT_EQ(exportSpool(ExportFormat::Metrics, "Tavrin", out, err), 0);
        EXPECT_EQ(out, OfficeMetrics);
        EXPECT_EQ(err, "");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// A file that vanished between listing and reading is left out and named,
// as the views do; the rest still shows.
TEST(SpoolExport, UnreadableFileIsLeftOutAndNamed)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    TRwhoClient client = listedClient();
    // Added by hand after the listing, since a name that has no file would never be listed.
    client.AddFile("whod.gone");
    const SpoolExport spool = readSpoolExport(client);
    ASSERT_EQ(spool.hosts.size(), 3u);
    ASSERT_EQ(spool.unreadable.size(), 1u);
    // rfind with position 0 tests for a prefix. Only the prefix is compared because the reason
    // after it is the system's own text, which differs between platforms.
    EXPECT_EQ(spool.unreadable[0].rfind("./whod.gone: ", 0), 0u) << spool.unreadable[0];
    // The document equals the one without the missing file: unreadable names stay in the struct
    // and do not enter the JSON.
    EXPECT_EQ(spoolJson(spool), OfficeJson);
}

// A spool large enough to be read in runs side by side: hosts and the names
// that cannot be read come out in file order, each host with its own up
// verdict and user.
TEST(SpoolExport, ASpoolReadInRunsKeepsFileOrder)
{
    PinnedTime time;
    SpoolDir dir;
    constexpr int Hosts = 8200;
    // Guards the test's purpose: if ParallelReadFiles were raised above 8200, the spool would be
    // read in one run and the order across runs would no longer be tested.
    ASSERT_GE(Hosts, ParallelReadFiles);
    TRwhoClient client;
    for (int i = 0; i < Hosts; ++i) {
        // Eight bytes hold "h", four digits and the terminating null with room to spare; the
        // largest name is h8199.
        char host[8];
        std::snprintf(host, sizeof host, "h%04d", i);
        // Each host gets its own user name, and every fifth one is down, so a verdict or session
        // attached to the wrong host shows up in the checks below.
        writeHost(makeRecord(host, Hour, 0, {37, 35, 0}, 0, {{"win95", "u" + std::to_string(i), Now - Hour, 0}}),
                  1, i % 5 != 0);
        client.AddFile("whod." + std::string(host));
        // The missing names sit where two runs meet. There are 8202 names, so two even runs split
        // after number 4101. With h4099 as number 4100, whod.gone4099 is 4101 and ends the first
        // run, while h4100 and whod.gone4100 open the second. Joining the runs in the wrong order
        // would swap the two unreadable names.
        if (i == 4099 || i == 4100)
            client.AddFile("whod.gone" + std::to_string(i));
    }
    const SpoolExport spool = readSpoolExport(client);
    ASSERT_EQ(spool.hosts.size(), std::size_t(Hosts));
    for (int i = 0; i < Hosts; ++i) {
        char host[8];
        std::snprintf(host, sizeof host, "h%04d", i);
        const ExportHost &h = spool.hosts[std::size_t(i)];
        ASSERT_EQ(h.host, host);
        ASSERT_EQ(h.up, i % 5 != 0) << host;
        // Asserted before sessions[0] is read below: an up host must have exactly one session, a
        // down host none.
        ASSERT_EQ(h.sessions.size(), i % 5 != 0 ? 1u : 0u) << host;
        if (h.up) {
            ASSERT_EQ(h.sessions[0].user, "u" + std::to_string(i));
        }
    }
    ASSERT_EQ(spool.unreadable.size(), 2u);
    EXPECT_EQ(spool.unreadable[0].rfind("./whod.gone4099: ", 0), 0u) << spool.unreadable[0];
    EXPECT_EQ(spool.unreadable[1].rfind("./whod.gone4100: ", 0), 0u) << spool.unreadable[1];
}

// Sessions and user counts are the views' rows and counts: hosts whose only
// entries are "LOGIN", down hosts with users, a full 42-entry record whose
// "LOGIN" entries sit among users, and a partial entry past the last.
TEST(SpoolExport, SessionsAndCountsAreTheViews)
{
    PinnedTime time;
    SpoolDir dir;
    std::vector<EntrySpec> full;
    // Entries 0, 5, 10 up to 40 are "LOGIN", nine of the 42, which leaves 33 users spread between
    // them.
    for (int i = 0; i < 42; ++i)
        full.push_back({"pts/" + std::to_string(i), i % 5 == 0 ? "LOGIN" : "u" + std::to_string(i), Now - i, i});
    writeHost(makeRecord("full", 60, 0, {1, 2, 3}, 0, full), 42, true);
    writeHost(makeRecord("waiting", 60, 0, {1, 2, 3}, 0, {{"tty1", "LOGIN", Now, 0}}), 1, true);
    writeHost(makeRecord("gone", 60, Now - Hour, {1, 2, 3}, 0, {{"tty1", "carol", Now, 0}}), 1, false);
    StatusRecord partial = makeRecord("partial", 60, 0, {1, 2, 3}, 0,
                                      {{"tty1", "dave", Now, 0}, {"tty2", "erin", Now, 0}});
    std::vector<uint8_t> bytes(recordLength(2));
    encodeRecord(partial, 2, ByteOrder::Spool, bytes);
    // Cutting one byte leaves the second entry incomplete, so erin must not be read while dave, in
    // the whole entry before, still is. The bytes are written directly because writeHost only
    // stores whole entries.
    bytes.resize(bytes.size() - 1);
    writeBytes("whod.partial", bytes, PinnedUnixNow);

    const SpoolExport spool = readSpool();
    // The views get a client of their own over the same files, since the one inside readSpool is
    // already gone.
    TRwhoClient client = listedClient();
    ViewFill users;
    fillUsers(client, users);
    ViewFill uptime;
    fillUptime(client, uptime);

    GridRows sessionRows;
    for (const ExportHost &host : spool.hosts) {
        // Arranged in the users view's column order. The last two cells are left blank because the
        // export holds login and idle as numbers and the view as rendered text.
        for (const ExportSession &session : host.sessions)
            sessionRows.push_back({session.user, host.host, session.terminal, "", ""});
    }
    GridRows viewRows;
    // Taken by value so that the last two cells can be blanked to match the rows built above.
    for (GridRow row : cellsOf(users.rows)) {
        row[3] = row[4] = "";
        viewRows.push_back(row);
    }
    EXPECT_EQ(sessionRows, viewRows);
    // Equality alone would also hold if both sides lost the same rows, so the total is fixed too:
    // 33 users from "full" plus dave from "partial". "waiting" and "gone" add none.
    EXPECT_EQ(sessionRows.size(), 34u);

    ASSERT_EQ(spool.hosts.size(), uptime.rows.size());
    for (std::size_t i = 0; i < spool.hosts.size(); ++i) {
        const ExportHost &host = spool.hosts[i];
        SCOPED_TRACE(host.host);
        EXPECT_EQ(host.host, uptime.rows[i].cells[0]);
        EXPECT_EQ(host.up ? "up" : "down", uptime.rows[i].cells[1]);
        // Tests whether a count is present, not whether it is nonzero: an up host without users
        // must match "0" in the view, while a down host must match an empty cell.
        EXPECT_EQ(host.users ? std::to_string(*host.users) : "", uptime.rows[i].cells[3]);
    }
}

// A file's write time past 2038. The 32-bit Windows runtime's own call for
// it takes a 32-bit time, so the test sets it through the system there.
void setModifiedPast2038(const std::string &name, int64_t unixSeconds)
{
#ifdef _WIN32
    // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs; the file's contents are not opened
    // for writing.
    const HANDLE file = CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    // The count needs 64 bits, but FILETIME stores it as two 32-bit halves, and the union splits
    // it. For 2214950300 it is 13859423900 s times ten million.
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = uint64_t(unixSeconds + 11644473600) * 10000000; // from 1601, in 100 ns
    const FILETIME written{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << name;
    CloseHandle(file);
#else
    setModified(name, unixSeconds);
#endif
}

// Past January 2038 the record's 32-bit times read as signed numbers would
// fall back to 1901; read around the export's own time they are what they
// were, in both forms, and so is an uptime that spans the turn.
TEST(SpoolExport, TimesPast2038AreRead)
{
    constexpr int64_t March2040 = 2214950400; // 2040-03-10T00:00:00Z
    // Keeps the low 32 bits, as a record field does. 2214950400 becomes 2214950400 - 4294967296 =
    // -2080016896, the negative number the reader has to widen back to 2040.
    const auto field = [](int64_t t) { return int32_t(uint32_t(t)); };
    PinnedTime time(March2040, 0);
    SpoolDir dir;
    // The boot time still fits a signed 32-bit field while the send time has wrapped, so the
    // uptime comes out right only if both are widened first: 2214950280 - 2145916800 = 69033480.
    writeHost(makeRecord("late", field(March2040 - 120), field(March2040 - 100), {1, 2, 3},
                         field(2145916800), // 2038-01-01T00:00:00Z
                         {{"tty1", "zoe", field(March2040 - Hour), 5}}),
              1, PinnedUnixNow);
    // Replaces the 2026 write time that writeHost has just set. Left as it was, the file would be
    // 14 years old by the pinned clock and the host down, without the uptime and session expected
    // below.
    setModifiedPast2038("whod.late", March2040 - 100);
    const SpoolExport spool = readSpool();
    EXPECT_EQ(spoolJson(spool), R"({
  "generated": "2040-03-10T00:00:00Z",
  "hosts": [
    {
      "host": "late",
      "up": true,
      "uptime_seconds": 69033480,
      "last_seen": "2040-03-09T23:58:20Z",
      "load_percent": [1, 2, 3],
      "users": 1,
      "sessions": [
        {"user": "zoe", "terminal": "tty1", "login": "2040-03-09T23:00:00Z", "idle_seconds": 5}
      ]
    }
  ]
}
)");
    const std::string metrics = spoolMetrics(spool);
    // The search text ends in the newline so that a longer number beginning with the same digits
    // cannot match.
    EXPECT_NE(metrics.find("tavrin_host_last_seen_timestamp_seconds{host=\"late\"} 2214950300\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tavrin_host_uptime_seconds{host=\"late\"} 69033480\n"), std::string::npos) << metrics;
}

// One metric series is one label set: a second file naming a host already
// seen, and one user twice on one terminal, add no second sample.
TEST(SpoolExport, MetricsNeverRepeatASeries)
{
    SpoolExport spool;
    ExportHost first;
    first.host = "pc1";
    first.up = true;
    first.users = 2;
    // The two sessions differ only in idle time, which is no label, so they share one label set.
    // The sample's value, 7 or 9, tells which one was kept.
    first.sessions = {{"alice", "win95", 0, 7}, {"alice", "win95", 0, 9}};
    ExportHost second;
    second.host = "pc1";
    // The opposite state from the first pc1, so a later sample winning would show as 0 instead of
    // 1.
    second.up = false;
    spool.hosts = {first, second};
    // Uptime, last seen and load were never set on either host, so those families have headers
    // only.
    EXPECT_EQ(spoolMetrics(spool),
              "# HELP tavrin_host_up Whether the host's spool file is younger than 9 minutes.\n"
              "# TYPE tavrin_host_up gauge\n"
              "tavrin_host_up{host=\"pc1\"} 1\n"
              "# HELP tavrin_host_uptime_seconds Time from the host's start to its last record, for up hosts.\n"
              "# TYPE tavrin_host_uptime_seconds gauge\n"
              "# HELP tavrin_host_last_seen_timestamp_seconds Unix time at which the host's last record was received.\n"
              "# TYPE tavrin_host_last_seen_timestamp_seconds gauge\n"
              "# HELP tavrin_host_load_percent The host's three latest load readings, newest first, for up hosts.\n"
              "# TYPE tavrin_host_load_percent gauge\n"
              "# HELP tavrin_host_users Users logged in on the host, for up hosts.\n"
              "# TYPE tavrin_host_users gauge\n"
              "tavrin_host_users{host=\"pc1\"} 2\n"
              "# HELP tavrin_session_idle_seconds Idle time of each user logged in on an up host.\n"
              "# TYPE tavrin_session_idle_seconds gauge\n"
              "tavrin_session_idle_seconds{host=\"pc1\",user=\"alice\",terminal=\"win95\"} 7\n");
    // The document keeps every row, as the users view does.
    EXPECT_NE(spoolJson(spool).find("\"idle_seconds\": 9"), std::string::npos);
}

// A session without a login time has no "login"; one with a negative idle
// time keeps its number, which the view cannot render.
TEST(SpoolExport, SessionFieldsPresentOnlyWhenHeld)
{
    SpoolExport spool;
    spool.generated = 0;
    ExportHost host;
    host.host = "h";
    host.up = true;
    // Zero in an optional is still a value: "uptime_seconds": 0 must be written, whereas lastSeen,
    // left empty, must be absent.
    host.uptimeSeconds = 0;
    // A negative reading and the largest 32-bit one are printed as they are, neither clamped nor
    // dropped.
    host.loadPercent = std::array<int32_t, 3>{-1, 0, 2147483647};
    host.users = 1;
    // The login time 0 means none and drops the field, but an empty terminal is still written as
    // an empty string.
    host.sessions = {{"u", "", 0, -5}};
    spool.hosts = {host};
    EXPECT_EQ(spoolJson(spool), R"({
  "generated": "1970-01-01T00:00:00Z",
  "hosts": [
    {
      "host": "h",
      "up": true,
      "uptime_seconds": 0,
      "load_percent": [-1, 0, 2147483647],
      "users": 1,
      "sessions": [
        {"user": "u", "terminal": "", "idle_seconds": -5}
      ]
    }
  ]
}
)");
}

// Shared by the JSON string and label value tables: `in` holds raw record bytes, `out` the exact
// rendering. PrintTo makes gtest show a row by its name instead of its bytes.
struct TextCase
{
    const char *name;
    std::string in;
    std::string out;
    friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
};

class Rfc3339 : public ::testing::TestWithParam<std::pair<int64_t, const char *>>
{
};

TEST_P(Rfc3339, IsUtcToTheSecond)
{
    EXPECT_EQ(rfc3339(GetParam().first), GetParam().second);
}

// The row for -1 needs rounding down to the day: dividing toward zero would put it on 1970-01-01
// with a negative time of day. 951782400 is the leap day of 2000, a century year that has one
// because 400 divides it.
INSTANTIATE_TEST_SUITE_P(Times, Rfc3339,
                         ::testing::Values(std::pair<int64_t, const char *>{0, "1970-01-01T00:00:00Z"},
                                           std::pair<int64_t, const char *>{-1, "1969-12-31T23:59:59Z"},
                                           std::pair<int64_t, const char *>{951782400, "2000-02-29T00:00:00Z"},
                                           std::pair<int64_t, const char *>{PinnedUnixNow, "2026-03-10T14:30:00Z"},
                                           std::pair<int64_t, const char *>{INT32_MAX, "2038-01-19T03:14:07Z"},
                                           std::pair<int64_t, const char *>{INT32_MIN, "1901-12-13T20:45:52Z"}));

class JsonString : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(JsonString, EscapesWhatJsonRequires)
{
    EXPECT_EQ(jsonString(GetParam().in), GetParam().out);
}

// Decoding comes before escaping. The lone byte 80 becomes the euro sign and stays, whereas 81 has
// no Windows-1252 character, becomes U+0081 and is escaped. PastC1Stays holds U+00A0, the first
// code point after the C1 range; it shares the lead byte c2 with the C1 controls, so judging by
// that byte alone would escape it wrongly.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    ::testing::Values(TextCase{"Plain", "pc1", "\"pc1\""}, TextCase{"Empty", "", "\"\""},
                      TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{"ShortEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                      TextCase{"OtherControls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
                      TextCase{"SlashAndBracesStay", "/{}[]'", "\"/{}[]'\""},
                      TextCase{"Utf8Stays", "\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
                      TextCase{"Windows1252Decoded", "caf\xe9 \x80", "\"caf\xc3\xa9 \xe2\x82\xac\""},
                      // Its code point is a C1 control, which a terminal obeys.
                      TextCase{"UndefinedByteKeepsItsCodePoint", "\x81", "\"\\u0081\""},
                      TextCase{"C1Controls", "\xc2\x80\xc2\x9b\xc2\x9f", "\"\\u0080\\u009b\\u009f\""},
                      TextCase{"PastC1Stays", "\xc2\xa0\xc3\x80", "\"\xc2\xa0\xc3\x80\""}),
    [](const auto &param) { return std::string(param.param.name); });

class LabelValue : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(LabelValue, EscapesBackslashQuoteAndNewlineOnly)
{
    EXPECT_EQ(labelValue(GetParam().in), GetParam().out);
}

// Tab, carriage return and other controls pass through raw, unlike in a JSON string. Braces,
// commas and equals signs need no escape because the value stands between quotes on the page; only
// the quotes inside it do.
INSTANTIATE_TEST_SUITE_P(
    Texts, LabelValue,
    ::testing::Values(TextCase{"Plain", "pc1", "pc1"}, TextCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
                      TextCase{"Newline", "a\nb", "a\\nb"},
                      TextCase{"OtherControlsStay", "\t\r\x01\x7f", "\t\r\x01\x7f"},
                      TextCase{"BracesAndEqualsStay", "{a=\"b\",}", "{a=\\\"b\\\",}"},
                      TextCase{"Windows1252Decoded", "caf\xe9", "caf\xc3\xa9"}),
    [](const auto &param) { return std::string(param.param.name); });

// One command line and the options it must give. `windows` picks the parser, and an empty `error`
// means the line is accepted. `format` and `clock` are compared even when an error is expected, so
// a refused line still has defined values there.
struct ExportOptionsCase
{
    const char *name;
    bool windows;
    std::vector<std::string> arguments;
    bool window;
    std::optional<ExportFormat> format;
    std::optional<int64_t> clock;
    const char *error;
    friend void PrintTo(const ExportOptionsCase &c, std::ostream *os) { *os << c.name; }
};

class ExportOptions : public ::testing::TestWithParam<ExportOptionsCase>
{
};

// Linux's "--json" works with or without a screen; Windows' "/json" in any
// case. Without an export the Windows viewer opens its window whatever the
// command line holds, as it always has.
TEST_P(ExportOptions, ChooseTheExport)
{
    const ExportOptionsCase &c = GetParam();
    // Only the Linux parser takes the screen flag; a Windows row simply runs twice with the same
    // result.
    for (const bool screen : {true, false}) {
        const ViewerOptions options = c.windows ? parseWindowsViewerOptions(c.arguments)
                                                : parseViewerOptions(c.arguments, screen);
        EXPECT_EQ(options.window, c.window);
        EXPECT_EQ(options.exportFormat, c.format);
        EXPECT_EQ(options.clock, c.clock);
        EXPECT_EQ(options.error, c.error);
        // Refused lines are left out of this check: a row such as "--users --json" names a view
        // and an export together.
        if (c.format && options.error.empty()) {
            EXPECT_FALSE(options.users || options.uptime);
        }
    }
}

constexpr auto Json = ExportFormat::Json;
constexpr auto Metrics = ExportFormat::Metrics;

// The clock limits are tried on both sides: 253402300799 is the last second of year 9999 and
// -62135596800 the first of year 1. A number out of range is kept in `clock` beside the error,
// while text that is no number leaves it empty. When both formats are given, the later one is
// stored along with the error. On Windows an unknown argument is an error only next to an export,
// and a clock without one is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportOptions,
    ::testing::Values(
        ExportOptionsCase{"Json", false, {"--json"}, false, Json, {}, ""},
        ExportOptionsCase{"Metrics", false, {"--metrics"}, false, Metrics, {}, ""},
        ExportOptionsCase{"JsonTwice", false, {"--json", "--json"}, false, Json, {}, ""},
        ExportOptionsCase{"Clock", false, {"--clock=1773153000", "--json"}, false, Json, 1773153000, ""},
        ExportOptionsCase{"NegativeClock", false, {"--metrics", "--clock=-5"}, false, Metrics, -5, ""},
        ExportOptionsCase{"BadClock", false, {"--json", "--clock=12x"}, false, Json, {}, "unknown argument: --clock=12x"},
        ExportOptionsCase{"EmptyClock", false, {"--json", "--clock="}, false, Json, {}, "unknown argument: --clock="},
        ExportOptionsCase{"LastClock", false, {"--json", "--clock=253402300799"}, false, Json, 253402300799, ""},
        ExportOptionsCase{"ClockPastYear9999", false, {"--json", "--clock=253402300800"}, false, Json, 253402300800,
                          "the clock must lie within the years 1 to 9999: --clock=253402300800"},
        ExportOptionsCase{"FirstClock", false, {"--metrics", "--clock=-62135596800"}, false, Metrics, -62135596800, ""},
        ExportOptionsCase{"ClockBeforeYear1", false, {"--metrics", "--clock=-62135596801"}, false, Metrics, -62135596801,
                          "the clock must lie within the years 1 to 9999: --clock=-62135596801"},
        ExportOptionsCase{"WindowsClockPastYear9999", true, {"/json", "/clock=99999999999999"}, false, Json, 99999999999999,
                          "the clock must lie within the years 1 to 9999: /clock=99999999999999"},
        ExportOptionsCase{"ClockAlone", false, {"--clock=5", "--users"}, false, {}, 5, "the clock is for JSON and metrics only"},
        ExportOptionsCase{"Both", false, {"--json", "--metrics"}, false, Metrics, {}, "JSON and metrics cannot be printed together"},
        ExportOptionsCase{"WithAView", false, {"--users", "--json"}, false, Json, {}, "JSON and metrics print alone, without the views"},
        ExportOptionsCase{"WindowsSlash", true, {"/json"}, false, Json, {}, ""},
        ExportOptionsCase{"WindowsCase", true, {"/METRICS", "/Clock=7"}, false, Metrics, 7, ""},
        ExportOptionsCase{"WindowsDash", true, {"-json"}, false, Json, {}, ""},
        ExportOptionsCase{"WindowsNoExport", true, {"/whatever", "x"}, true, {}, {}, ""},
        ExportOptionsCase{"WindowsNothing", true, {}, true, {}, {}, ""},
        ExportOptionsCase{"WindowsClockWithoutExport", true, {"/clock=7"}, true, {}, {}, ""},
        ExportOptionsCase{"WindowsUnknownWithExport", true, {"/json", "/x"}, false, Json, {}, "unknown argument: /x"},
        ExportOptionsCase{"WindowsBoth", true, {"/json", "/metrics"}, false, Metrics, {}, "JSON and metrics cannot be printed together"}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
