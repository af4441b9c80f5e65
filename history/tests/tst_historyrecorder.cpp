#include "historydatabase.h"
#include "historyrecorder.h"
#include "historyrows.h"
#include "spoolfixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

static_assert(Base == PinnedUnixNow);

constexpr int32_t B = int32_t(Base);

// A spool in a fresh working directory, "now" pinned at Base, and a recorder
// over it writing the database beside the spool files (no reader of the spool
// takes a name other than whod.*).
class RecorderTest : public ::testing::Test
{
protected:
    RecorderTest() { open(); }

    void open()
    {
        recorder.reset();
        database.reset();
        database = std::make_unique<HistoryDatabase>("tavrin-history.sqlite", HistoryDatabase::Mode::ReadWrite);
        recorder = std::make_unique<HistoryRecorder>(*database, [this](const std::string &text) {
            reports.push_back(text);
        });
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> text;
        for (const HistorySession &s : database->sessions({}))
            text.push_back(rowText(s));
        return text;
    }

    SpoolDir spool;
    PinnedTime time;
    std::unique_ptr<HistoryDatabase> database;
    std::unique_ptr<HistoryRecorder> recorder;
    std::vector<std::string> reports;
};

// pc1 from this system's daemon, received by ours: uptime 1000 s.
StatusRecord pc1(int32_t received, const std::vector<EntrySpec> &entries)
{
    return makeRecord("pc1", 1000 + (received - B), received, {1, 2, 3}, 0, entries);
}

TEST_F(RecorderTest, FollowsLoginsAndLogoutsLeavingLoginEntriesOut)
{
    writeHost(pc1(B - 360, {{"pts/0", "alice", B - 400, 0}, {"tty2", "LOGIN", B - 900, 0}}), 2, Base - 360);
    recorder->start();
    EXPECT_EQ(rows(), std::vector<std::string>{"pc1 alice pts/0 login=-400 open seen=-360"});

    writeHost(pc1(B - 180, {{"pts/0", "alice", B - 400, 0}, {"pts/1", "bob", B - 200, 0}}), 2, Base - 180);
    recorder->spoolChanged({"whod.pc1"});
    writeHost(pc1(B, {{"pts/1", "bob", B - 200, 0}}), 1, Base);
    recorder->spoolChanged({"whod.pc1"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc1 alice pts/0 login=-400 end=+0 logout seen=-180",
                                                "pc1 bob pts/1 login=-200 open seen=+0"}));
    ASSERT_EQ(database->hostPeriods().size(), 1u);
    EXPECT_EQ(periodText(database->hostPeriods()[0]), "period pc1 boot=-1000 last=+0");
    EXPECT_TRUE(reports.empty());
}

// The daemon's own record carries no receive time: the file's time is when
// it was seen, as for the up rule.
TEST_F(RecorderTest, OwnHostIsSeenAtItsFilesTime)
{
    writeHost(makeRecord("self", 5000, 0, {1, 2, 3}, 0, {{"tty1", "carol", B - 4000, 0}}), 1, Base - 30);
    recorder->start();
    EXPECT_EQ(rows(), std::vector<std::string>{"self carol tty1 login=-4000 open seen=-30"});
}

TEST_F(RecorderTest, RestartOfTheRecorderEndsWhatItMissedAsUnknown)
{
    writeHost(pc1(B - 360, {{"pts/0", "alice", B - 400, 0}, {"pts/1", "bob", B - 390, 0}}), 2, Base - 360);
    writeHost(makeRecord("pc2", 800, B - 300, {1, 2, 3}, 0, {{"tty1", "dave", B - 500, 0}}), 1, Base - 300);
    recorder->start();
    // While it is stopped: alice logs off, pc2's file goes away.
    writeHost(pc1(B - 180, {{"pts/1", "bob", B - 390, 0}}), 1, Base - 180);
    std::filesystem::remove("whod.pc2");
    open();
    recorder->start();
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc2 dave tty1 login=-500 end=-300 unknown seen=-300",
                                                "pc1 alice pts/0 login=-400 end=-360 unknown seen=-360",
                                                "pc1 bob pts/1 login=-390 open seen=-180"}));
    // The same records again add nothing.
    open();
    recorder->start();
    recorder->spoolChanged({"whod.pc1"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc2 dave tty1 login=-500 end=-300 unknown seen=-300",
                                                "pc1 alice pts/0 login=-400 end=-360 unknown seen=-360",
                                                "pc1 bob pts/1 login=-390 open seen=-180"}));
}

TEST_F(RecorderTest, HostDownByTheViewersRule)
{
    // Last heard of 8 minutes ago: up; 10 minutes ago: down.
    writeHost(pc1(B - 480, {{"pts/0", "alice", B - 600, 0}}), 1, Base - 480);
    writeHost(makeRecord("pc2", 800, B - 600, {1, 2, 3}, 0, {{"tty1", "dave", B - 900, 0}}), 1, Base - 600);
    recorder->start();
    recorder->checkHosts();
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc2 dave tty1 login=-900 end=-600 host down seen=-600",
                                                "pc1 alice pts/0 login=-600 open seen=-480"}));
    // pc2 comes back in the same boot, dave still there: never over.
    writeHost(makeRecord("pc2", 1500, B + 60, {1, 2, 3}, 0, {{"tty1", "dave", B - 900, 0}}), 1, Base);
    recorder->spoolChanged({"whod.pc2"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc2 dave tty1 login=-900 open seen=+60",
                                                "pc1 alice pts/0 login=-600 open seen=-480"}));
}

TEST_F(RecorderTest, AnUnreadableRecordIsSkippedAndSaidOnce)
{
    writeBytes("whod.broken", {1, 1, 0, 0}, Base);
    writeHost(pc1(B, {{"pts/0", "alice", B - 400, 0}}), 1, Base);
    recorder->start();
    recorder->spoolChanged({"whod.broken", "whod.pc1"});
    recorder->spoolChanged({"whod.broken"});
    EXPECT_EQ(rows(), std::vector<std::string>{"pc1 alice pts/0 login=-400 open seen=+0"});
    EXPECT_EQ(reports, std::vector<std::string>{"./whod.broken: holds no host record; skipped"});
    // A directory where a file should be: the reader's own report, once.
    std::filesystem::create_directory("whod.dir");
    recorder->spoolChanged({"whod.dir"});
    recorder->spoolChanged({"whod.dir"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("whod.dir"), std::string::npos) << reports[1];
}

TEST_F(RecorderTest, RetentionRemovesWhatEndedBeforeTheDays)
{
    writeHost(pc1(B - 3 * Day, {{"pts/0", "alice", B - 4 * Day, 0}}), 1, Base - 3 * Day);
    recorder->start(); // the file is old: alice ended "host down" three days ago
    writeHost(pc1(B, {{"pts/1", "bob", B - 100, 0}}), 1, Base);
    recorder->spoolChanged({"whod.pc1"});
    EXPECT_EQ(recorder->removeOld(Base, 4), 0);
    EXPECT_EQ(recorder->removeOld(Base, 2), 1);
    EXPECT_EQ(rows(), std::vector<std::string>{"pc1 bob pts/1 login=-100 open seen=+0"});
}

// While another connection holds the write lock (as a full disk would
// refuse), the recorder goes on in memory; once the database takes writes
// again, the rows are there, each once, and both turns are said once.
TEST_F(RecorderTest, AFailingDatabaseKeepsTheChangesUntilItTakesThemAgain)
{
    writeHost(pc1(B - 360, {{"pts/0", "alice", B - 400, 0}}), 1, Base - 360);
    recorder->start();
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open("tavrin-history.sqlite", &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    writeHost(pc1(B - 180, {{"pts/0", "alice", B - 400, 0}, {"pts/1", "bob", B - 200, 0}}), 2, Base - 180);
    recorder->spoolChanged({"whod.pc1"}); // waits out the busy time, then keeps the changes
    writeHost(pc1(B, {{"pts/1", "bob", B - 200, 0}}), 1, Base);
    recorder->spoolChanged({"whod.pc1"});
    recorder->retryPending();
    EXPECT_TRUE(recorder->failing());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "tavrin-history.sqlite: cannot be written: database is locked; recording goes on in "
                          "memory, and what it records is written when the database takes it again (tried again "
                          "and again, a minute apart at most)");
    EXPECT_EQ(rows(), std::vector<std::string>{"pc1 alice pts/0 login=-400 open seen=-360"});

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    recorder->retryPending();
    EXPECT_FALSE(recorder->failing());
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc1 alice pts/0 login=-400 end=+0 logout seen=-180",
                                                "pc1 bob pts/1 login=-200 open seen=+0"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "tavrin-history.sqlite: written again; 2 session rows kept meanwhile are in it");
    ASSERT_EQ(database->hostPeriods().size(), 1u);
    EXPECT_EQ(periodText(database->hostPeriods()[0]), "period pc1 boot=-1000 last=+0");
}

// Beyond what it may keep, the oldest kept rows go first: said when it
// starts, not again at each batch, and counted in full on catching up.
TEST_F(RecorderTest, AnOutageBeyondTheLimitsDropsTheOldestChangesAndSaysHowMany)
{
    recorder = std::make_unique<HistoryRecorder>(
        *database, [this](const std::string &text) { reports.push_back(text); },
        PendingLimits{2, 1});
    const auto pc2 = [](int32_t received, const std::vector<EntrySpec> &entries) {
        return makeRecord("pc2", 2000 + (received - B), received, {1, 2, 3}, 0, entries);
    };
    writeHost(pc1(B - 360, {{"pts/0", "alice", B - 400, 0}}), 1, Base - 360);
    recorder->start();
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open("tavrin-history.sqlite", &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Kept: alice seen again, bob, pc1's period.
    writeHost(pc1(B - 180, {{"pts/0", "alice", B - 400, 0}, {"pts/1", "bob", B - 200, 0}}), 2, Base - 180);
    recorder->spoolChanged({"whod.pc1"});
    // pc2 and dave push alice's change and pc1's period out.
    writeHost(pc2(B - 100, {{"tty1", "dave", B - 150, 0}}), 1, Base - 100);
    recorder->spoolChanged({"whod.pc2"});
    // erin pushes bob out; dave's change takes his own row's place.
    writeHost(pc2(B, {{"tty1", "dave", B - 150, 0}, {"tty2", "erin", B - 50, 0}}), 2, Base);
    recorder->spoolChanged({"whod.pc2"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "tavrin-history.sqlite: still not written; the oldest 1 session rows and 1 host periods "
                          "kept meanwhile are dropped, and older ones go on being dropped while it lasts");

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    recorder->retryPending();
    EXPECT_FALSE(recorder->failing());
    EXPECT_EQ(rows(), (std::vector<std::string>{"pc1 alice pts/0 login=-400 open seen=-360",
                                                "pc2 dave tty1 login=-150 open seen=+0",
                                                "pc2 erin tty2 login=-50 open seen=+0"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2], "tavrin-history.sqlite: written again; 2 session rows kept meanwhile are in it; 2 session "
                          "rows and 1 host periods were dropped while it was away");
    const auto periods = database->hostPeriods();
    ASSERT_EQ(periods.size(), 2u);
    EXPECT_EQ(periodText(periods[0]), "period pc1 boot=-1000 last=-360");
    EXPECT_EQ(periodText(periods[1]), "period pc2 boot=-2000 last=+0");
}

// The record's 32-bit times read as the export reads them: past January
// 2038 they go on (0x80000001 is 2038-01-19T03:14:09Z, not 1901), and a
// login of 0 is unknown, not 1970.
TEST(RecorderTimes, WidenedPast2038AndLoginZeroUnknown)
{
    SpoolDir spool;
    constexpr int64_t Now = 2147483649 + 120;
    PinnedTime time(Now);
    HistoryDatabase database("tavrin-history.sqlite", HistoryDatabase::Mode::ReadWrite);
    std::vector<std::string> reports;
    HistoryRecorder recorder(database, [&reports](const std::string &text) { reports.push_back(text); });
    const auto field = [](int64_t t) { return int32_t(uint32_t(t)); };
    // A BSD host booted before 2038 and sending after it.
    writeHost(makeRecord("lab1", field(Now - 5), field(Now - 2), {1, 2, 3}, field(2147483000),
                         {{"ttyp0", "alice", field(0x80000001), 0}, {"ttyp1", "bob", 0, 0}}),
              2, Now - 2);
    recorder.start();
    const std::vector<HistorySession> found = database.sessions({});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].user, "bob");
    EXPECT_EQ(found[0].login, 0);
    EXPECT_EQ(sessionJson(found[0])["login"], nullptr);
    EXPECT_EQ(found[1].user, "alice");
    EXPECT_EQ(found[1].login, 2147483649);
    EXPECT_EQ(sessionJson(found[1])["login"], "2038-01-19T03:14:09Z");
    EXPECT_EQ(found[1].lastSeen, Now - 2);
    ASSERT_EQ(database.hostPeriods().size(), 1u);
    EXPECT_EQ(database.hostPeriods()[0].boot, 2147483000);
    EXPECT_TRUE(reports.empty()) << reports[0];
}

} // namespace
