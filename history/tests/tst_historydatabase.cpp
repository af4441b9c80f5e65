#include "historydatabase.h"
#include "historyrows.h"
#include "spoolfixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::string bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void sql(const std::string &path, const char *statements)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string refusal(const std::string &path, HistoryDatabase::Mode mode)
{
    try {
        HistoryDatabase database(path, mode);
    } catch (const HistoryError &e) {
        return e.what();
    }
    return "opened";
}

HistorySession session(const std::string &host, const std::string &user, int64_t login, std::optional<int64_t> end)
{
    HistorySession s{host, user, "pts/0", Base + login, std::nullopt, std::nullopt, Base + login};
    if (end) {
        s.end = Base + *end;
        s.endReason = EndReason::Logout;
        s.lastSeen = Base + *end - 180;
    }
    return s;
}

// An office's afternoon: alice on pc1 then pc2, bob on pc1 still logged in.
class QueryTest : public ::testing::Test
{
protected:
    QueryTest() : database("h.sqlite", HistoryDatabase::Mode::ReadWrite)
    {
        TrackerChanges changes;
        changes.sessions = {session("pc1", "alice", 0, 3600), session("pc2", "alice", 7200, 9000),
                            session("pc1", "bob", 5000, std::nullopt), session("pc3", "carol", -86400, -80000)};
        database.begin();
        database.write(changes);
        database.commit();
    }
    std::vector<std::string> rows(const SessionFilter &filter)
    {
        std::vector<std::string> text;
        for (const HistorySession &s : HistoryDatabase("h.sqlite", HistoryDatabase::Mode::ReadOnly).sessions(filter))
            text.push_back(s.host + ' ' + s.user);
        return text;
    }
    SpoolDir dir;
    HistoryDatabase database;
};

TEST_F(QueryTest, FiltersOldestLoginFirst)
{
    struct Case
    {
        const char *name;
        SessionFilter filter;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"everything", {}, {"pc3 carol", "pc1 alice", "pc1 bob", "pc2 alice"}},
        {"by user", {"alice", {}, {}, {}, {}}, {"pc1 alice", "pc2 alice"}},
        {"by host", {{}, "pc1", {}, {}, {}}, {"pc1 alice", "pc1 bob"}},
        {"by user and host", {"alice", "pc2", {}, {}, {}}, {"pc2 alice"}},
        {"unknown user", {"mallory", {}, {}, {}, {}}, {}},
        {"range overlapping the end", {{}, {}, Base + 3000, Base + 4000, {}}, {"pc1 alice"}},
        {"range touching an end counts", {{}, {}, Base + 3600, Base + 3600, {}}, {"pc1 alice"}},
        {"an open session reaches the present", {{}, {}, Base + 86400, {}, {}}, {"pc1 bob"}},
        {"range before everything", {{}, {}, {}, Base - 90000, {}}, {}},
        {"at an instant", {{}, {}, {}, {}, Base + 8000}, {"pc1 bob", "pc2 alice"}},
        {"at the end instant: over", {{}, {}, {}, {}, Base + 3600}, {}},
        {"at the login instant: on", {{}, "pc1", {}, {}, Base + 5000}, {"pc1 bob"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rows(c.filter), c.expected) << c.name;
}

TEST_F(QueryTest, RowsAsWritten)
{
    const auto found = database.sessions({"alice", "pc1", {}, {}, {}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(rowText(found[0]), "pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420");
}

TEST(HistoryDatabase, RefusesWhatItCannotUseAndLeavesItAsItIs)
{
    SpoolDir dir;
    sql("newer.sqlite", "CREATE TABLE sessions (x); PRAGMA application_id = 1413567058; PRAGMA user_version = 2;");
    sql("foreign.sqlite", "CREATE TABLE accounts (name TEXT);");
    { std::ofstream("text.sqlite") << "not a database at all, just some text that is long enough........"; }
    std::filesystem::create_directory("dir.sqlite");
    const std::string newer = bytesOf("newer.sqlite");
    const std::string foreign = bytesOf("foreign.sqlite");

    EXPECT_EQ(refusal("newer.sqlite", HistoryDatabase::Mode::ReadWrite),
              "newer.sqlite: written by a newer version of tavrin-web (schema 2, this one knows 1); left as it is");
    EXPECT_EQ(refusal("newer.sqlite", HistoryDatabase::Mode::ReadOnly),
              "newer.sqlite: written by a newer version of tavrin-web (schema 2, this one knows 1); left as it is");
    EXPECT_EQ(refusal("foreign.sqlite", HistoryDatabase::Mode::ReadWrite),
              "foreign.sqlite: is not a session history of tavrin-web; left as it is");
    EXPECT_EQ(refusal("text.sqlite", HistoryDatabase::Mode::ReadWrite),
              "text.sqlite: cannot be read: file is not a database");
    EXPECT_EQ(refusal("missing.sqlite", HistoryDatabase::Mode::ReadOnly),
              "missing.sqlite: cannot be opened: unable to open database file");
    EXPECT_EQ(refusal("dir.sqlite", HistoryDatabase::Mode::ReadWrite),
              "dir.sqlite: cannot be opened: unable to open database file");
    EXPECT_EQ(refusal("no/such/dir.sqlite", HistoryDatabase::Mode::ReadWrite),
              "no/such/dir.sqlite: cannot be opened: unable to open database file");
    EXPECT_EQ(bytesOf("newer.sqlite"), newer);
    EXPECT_EQ(bytesOf("foreign.sqlite"), foreign);
    EXPECT_FALSE(std::filesystem::exists("missing.sqlite"));
}

// A file that claims to be ours but whose objects are not: refused by
// readers and the recorder alike, before any query runs, and left as it is.
TEST(HistoryDatabase, RefusesObjectsThatAreNotOurs)
{
    struct Case
    {
        const char *name;
        const char *change; // SQL run on a history of ours
        const char *refusal;
    };
    const std::vector<Case> cases = {
        {"a view named sessions over an endless query",
         "DROP TABLE sessions; CREATE VIEW sessions AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
         " SELECT 'h' AS host, 'u' AS user, 't' AS terminal, i AS login, NULL AS ended, NULL AS end_reason,"
         " i AS last_seen FROM n;",
         "h.sqlite: holds view \"sessions\", which a session history of tavrin-web has not; left as it is"},
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON sessions BEGIN DELETE FROM host_periods; END;",
         "h.sqlite: holds trigger \"t\", which a session history of tavrin-web has not; left as it is"},
        {"a table more", "CREATE TABLE extra (x);",
         "h.sqlite: holds table \"extra\", which a session history of tavrin-web has not; left as it is"},
        {"an index missing", "DROP INDEX sessions_by_login;",
         "h.sqlite: lacks the index \"sessions_by_login\" of a session history of tavrin-web; left as it is"},
        {"an index of ours on another table", "DROP INDEX sessions_open; CREATE INDEX sessions_open ON host_periods (host);",
         "h.sqlite: holds index \"sessions_open\", which a session history of tavrin-web has not; left as it is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpoolDir dir;
        { HistoryDatabase("h.sqlite", HistoryDatabase::Mode::ReadWrite); }
        sql("h.sqlite", c.change);
        for (const auto mode : {HistoryDatabase::Mode::ReadOnly, HistoryDatabase::Mode::ReadWrite})
            EXPECT_EQ(refusal("h.sqlite", mode), c.refusal);
    }
}

TEST(HistoryDatabase, AQueryPastItsTimeIsStopped)
{
    SpoolDir dir;
    {
        HistoryDatabase database("h.sqlite", HistoryDatabase::Mode::ReadWrite);
        TrackerChanges changes;
        for (int i = 0; i < 200000; ++i)
            changes.sessions.push_back(session("pc" + std::to_string(i % 50), "u" + std::to_string(i), i, i + 60));
        database.begin();
        database.write(changes);
        database.commit();
    }
    HistoryDatabase database("h.sqlite", HistoryDatabase::Mode::ReadOnly);
    database.setTimeBudget(std::chrono::milliseconds(1));
    int64_t seen = 0;
    try {
        database.eachSession({}, [&seen](const HistorySession &) { ++seen; });
        ADD_FAILURE() << "200,000 rows in a millisecond";
    } catch (const HistoryTimeout &e) {
        EXPECT_EQ(std::string(e.what()),
                  "h.sqlite: the query took longer than 0 s and was stopped; ask for less (a user, a host, a shorter range)");
    }
    EXPECT_LT(seen, 200000);
    // Without a budget the same query runs to its end; a page is a page.
    database.setTimeBudget(std::chrono::milliseconds(0));
    EXPECT_EQ(database.eachSession({}, [](const HistorySession &) {}), 200000);
    std::vector<std::string> page;
    EXPECT_EQ(database.eachSession({}, [&page](const HistorySession &s) { page.push_back(s.user); }, 199998, 5), 2);
    EXPECT_EQ(page, (std::vector<std::string>{"u199998", "u199999"}));
}

TEST(HistoryDatabase, ReopensWhatItWrote)
{
    SpoolDir dir;
    {
        HistoryDatabase database("h.sqlite", HistoryDatabase::Mode::ReadWrite);
        TrackerChanges changes;
        changes.sessions = {session("pc1", "alice", 0, std::nullopt)};
        changes.periods = {HostPeriod{"pc1", Base - 100, Base}};
        changes.lastSends = {100};
        database.begin();
        database.write(changes);
        database.commit();
    }
    HistoryDatabase again("h.sqlite", HistoryDatabase::Mode::ReadWrite);
    const auto live = again.liveHosts();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].host, "pc1");
    ASSERT_TRUE(live[0].period);
    EXPECT_EQ(periodText(*live[0].period), "period pc1 boot=-100 last=+0");
    EXPECT_EQ(live[0].lastSend, 100);
    ASSERT_EQ(live[0].open.size(), 1u);
    EXPECT_EQ(rowText(live[0].open[0]), "pc1 alice pts/0 login=+0 open seen=+0");
}

} // namespace
