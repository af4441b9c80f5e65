/*
 * Checks that what is written to the session history as TrackerChanges comes back through filters,
 * pages, snapshots and a recorder's restart, and that files or databases which cannot be used are
 * refused unchanged. The fixture tests run once per engine, and the `database` text alone decides
 * whether SQLite or PostgreSQL is opened; the plain tests hold what is particular to one engine.
 * Times are offsets from Base and rows are mostly compared as text, so a failure shows the row
 * itself. Writes go through begin, write and commit. Where a store must meet an older, foreign or
 * altered schema, plain SQL changes it behind the store's back. The PostgreSQL tests share one
 * server but work in new databases.
 */
#include "historydatabase.h"
#include "historyrows.h"
#include "historystore.h"
#ifdef TAVRIN_POSTGRESQL
#include "postgresserver.h"
#endif
#include "spoolfixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace {

// Reads the whole file unformatted, so that two calls around an open can show that not a byte
// changed. A file that cannot be opened gives an empty string, not an error.
std::string bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs statements through a connection of its own, bypassing HistoryDatabase and its checks, and
// makes the file when there is none. That is how the tests get old, foreign and damaged histories.
void sql(const std::string &path, const char *statements)
{
    sqlite3 *db = nullptr;
    // An ASSERT leaves just this helper, not the test that called it, so a failed open is reported
    // and the caller goes on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Opens the file and closes it again at once, giving the error's text or "opened". A ReadWrite
// call that succeeds is not without effect: it may upgrade the file or add an index, which later
// tests count on. Exceptions other than HistoryError pass through and fail the test.
std::string refusal(const std::string &path, HistoryDatabase::Mode mode)
{
    try {
        HistoryDatabase database(path, mode);
    } catch (const HistoryError &e) {
        return e.what();
    }
    return "opened";
}

// Builds a row from offsets to Base. With an end it is a logout last seen 180 seconds before that
// end, so an end of 3600 gives a last sighting of +3420; without one it is open and last seen at
// its login. The site and both idle values are left unset, the site because the store that writes
// the row supplies its own.
HistorySession session(const std::string &host, const std::string &user, int64_t login, std::optional<int64_t> end)
{
    // The values go in by position: host, user, terminal, login, end, end reason, last sighting. A
    // field put between them in HistorySession would shift them.
    HistorySession s{host, user, "pts/0", Base + login, std::nullopt, std::nullopt, Base + login};
    if (end) {
        s.end = Base + *end;
        s.endReason = EndReason::Logout;
        s.lastSeen = Base + *end - 180;
    }
    return s;
}

// The parameter of the fixture tests: the same test body has to hold for both engines.
enum class Engine { Sqlite, Postgres };

// Makes the last part of the test's name, in place of an index. GoogleTest accepts letters, digits
// and underscores there, so no blank or hyphen may be used.
std::string engineName(const ::testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
}

// Whether an SQLite file's schema holds an object of that name.
bool holds(const std::string &path, const std::string &name)
{
    // Looks with a separate connection, so the answer is what the file holds and not what a store
    // object believes.
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = ?1", -1, &statement, nullptr);
    // The name is bound and not pasted into the statement, and SQLITE_TRANSIENT makes SQLite keep
    // a copy of it.
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found;
}

#ifdef TAVRIN_POSTGRESQL
// The server starts at the first call and is stopped and removed when the program ends, so the
// cost of initdb is paid once. A failed start does not throw: callers must look at `problem`
// before they use it.
PostgresServer &server()
{
    static PostgresServer running;
    return running;
}
#endif

// A history of the test's own in either engine: an SQLite file in a
// folder of its own, or a new database on the tests' PostgreSQL server.
class StoreTest : public ::testing::TestWithParam<Engine>
{
protected:
    // Gives a PostgreSQL run a database of its own, so no test sees another's rows. An SQLite run
    // keeps the default file name. Derived fixtures must call this before they open a store, since
    // it settles which text `database` holds.
    void SetUp() override
    {
        if (GetParam() == Engine::Postgres) {
#ifdef TAVRIN_POSTGRESQL
            ASSERT_EQ(server().problem, "");
            database = server().freshDatabase();
#endif
        }
    }
    // Each call makes a new store over the same database. The default site "lab" is the one rows()
    // leaves unmarked.
    std::unique_ptr<HistoryStore> open(HistoryStore::Mode mode, const std::string &site = "lab")
    {
        return openHistoryStore(database, mode, site);
    }
    // One step of the recorder as one transaction; a reader sees its rows after the commit.
    void write(HistoryStore &store, const TrackerChanges &changes)
    {
        store.begin();
        store.write(changes);
        store.commit();
    }
    // Reads through a new read-only store each time, so the result is what was committed. A row of
    // a site other than "lab" gets its site added, as in "pc1 alice @town", which makes a row from
    // the wrong site show up in any comparison.
    std::vector<std::string> rows(const SessionFilter &filter)
    {
        std::vector<std::string> text;
        for (const HistorySession &s : open(HistoryStore::Mode::ReadOnly)->sessions(filter))
            text.push_back(s.host + ' ' + s.user + (s.site == "lab" ? "" : " @" + s.site));
        return text;
    }
    SpoolDir dir;
    // A relative file name for SQLite. For PostgreSQL SetUp puts a "host=... dbname=..." text in
    // its place, and openHistoryStore tells the two apart.
    std::string database = "h.sqlite";
};

// An office's afternoon: alice on pc1 then pc2, bob on pc1 still logged in.
class QueryTest : public StoreTest
{
protected:
    // The recorder is a temporary and closes at the end of the statement that writes. On
    // PostgreSQL this matters: a second recorder of the same site is refused while the first one's
    // connection lasts, and some tests open one again.
    void SetUp() override
    {
        StoreTest::SetUp();
        TrackerChanges changes;
        // Deliberately not in order of login: carol's session of the day before is written last
        // but must be listed first. Bob's has no end, so it stands for a session that reaches into
        // the present.
        changes.sessions = {session("pc1", "alice", 0, 3600), session("pc2", "alice", 7200, 9000),
                            session("pc1", "bob", 5000, std::nullopt), session("pc3", "carol", -86400, -80000)};
        write(*open(HistoryStore::Mode::ReadWrite), changes);
    }
};

// Pins how the filter's fields combine and where the limits of a time fall. Each case opens its
// own reader, and its name is printed on failure.
TEST_P(QueryTest, FiltersOldestLoginFirst)
{
    struct Case
    {
        const char *name;
        SessionFilter filter;
        std::vector<std::string> expected;
    };
    // The filter's values go by position: user, host, from, to, at, site. A range includes both
    // its ends, so one from +3600 to +3600 still finds the session that ended at +3600. A moment
    // includes the login but not the end, so at +3600 that same session is over, and the result is
    // empty because bob logs in at +5000.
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
        {"its site", {{}, {}, {}, {}, {}, "lab"}, {"pc3 carol", "pc1 alice", "pc1 bob", "pc2 alice"}},
        {"another site", {{}, {}, {}, {}, {}, "town"}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rows(c.filter), c.expected) << c.name;
}

// The page's search: parts of names, ASCII case ignored, blanks around
// dropped, never a pattern; newest login first, paged from the newest.
TEST_P(QueryTest, SearchesPartsOfNamesNewestFirst)
{
    // Capitals in both names, so the cases can tell a search that ignores case in the typed text
    // alone from one that ignores it in the stored names too.
    TrackerChanges more;
    more.sessions = {session("LAB-pc7", "Dave.Smith", 8000, std::nullopt)};
    write(*open(HistoryStore::Mode::ReadWrite), more);
    struct Case
    {
        const char *name;
        SessionFilter filter;
        std::vector<std::string> expected;
    };
    // As an SQL LIKE pattern "%" would match every user and "b_b" would match bob; both must find
    // nothing here. A user of one blank is trimmed to nothing and so limits nothing. The last two
    // cases leave partNames off and show that the exact comparison still respects case: "ALI" and
    // "PC1" find no row.
    const std::vector<Case> cases = {
        {"everything", {.newestFirst = true},
         {"LAB-pc7 Dave.Smith", "pc2 alice", "pc1 bob", "pc1 alice", "pc3 carol"}},
        {"part of a user, other case", {.user = "ALI", .partNames = true, .newestFirst = true},
         {"pc2 alice", "pc1 alice"}},
        {"a user's capitals", {.user = "dave.s", .partNames = true, .newestFirst = true}, {"LAB-pc7 Dave.Smith"}},
        {"part of a host, blanks around", {.host = "  PC1 ", .partNames = true, .newestFirst = true},
         {"pc1 bob", "pc1 alice"}},
        {"both parts", {.user = "e", .host = "c2", .partNames = true, .newestFirst = true}, {"pc2 alice"}},
        {"a host's capitals", {.host = "lab-", .partNames = true}, {"LAB-pc7 Dave.Smith"}},
        {"nothing typed: all", {.user = " ", .partNames = true}, {"pc3 carol", "pc1 alice", "pc1 bob", "pc2 alice", "LAB-pc7 Dave.Smith"}},
        {"a percent sign is a character", {.user = "%", .partNames = true}, {}},
        {"an underscore is a character", {.user = "b_b", .partNames = true}, {}},
        {"a part with a moment", {.user = "al", .at = Base + 8000, .partNames = true, .newestFirst = true},
         {"pc2 alice"}},
        {"whole names stay whole", {.user = "ALI"}, {}},
        {"whole names keep their case", {.user = "alice", .host = "PC1"}, {}},
    };
    // Order is part of each expectation, since the lists are compared element by element.
    for (const Case &c : cases)
        EXPECT_EQ(rows(c.filter), c.expected) << c.name;

    // One store serves all the pages; nothing is written while they are read.
    const auto store = open(HistoryStore::Mode::ReadOnly);
    struct PageCase
    {
        int64_t offset, limit;
        std::vector<std::string> expected;
    };
    // Five rows, newest first: Dave.Smith, alice on pc2, bob, alice on pc1, carol. Pages of two
    // therefore end with one row at offset 4 and none at offset 5, which is an empty page and not
    // an error.
    const std::vector<PageCase> pages = {
        {0, 2, {"Dave.Smith", "alice"}},
        {2, 2, {"bob", "alice"}},
        {4, 2, {"carol"}},
        {5, 2, {}},
    };
    for (const PageCase &p : pages) {
        std::vector<std::string> page;
        // The offset and the limit count rows after filtering and sorting; with the order
        // reversed, offset 0 is the latest login.
        store->eachSession({.newestFirst = true}, [&page](const HistorySession &s) { page.push_back(s.user); },
                           p.offset, p.limit);
        EXPECT_EQ(page, p.expected) << "offset " << p.offset;
    }
}

// The row is written with no site and comes back as "lab", so the site comes from the store that
// wrote it. The last sighting of +3420 is the end of 3600 less the helper's 180 seconds.
TEST_P(QueryTest, RowsAsWritten)
{
    const auto found = open(HistoryStore::Mode::ReadOnly)->sessions({"alice", "pc1", {}, {}, {}});
    // Fatal, because the lines below index the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(rowText(found[0]), "pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420");
    EXPECT_EQ(found[0].site, "lab");
}

// eachSession returns how many rows it handed to the callback, not how many match. In order of
// login the four rows are carol, alice, bob, alice, so offset 1 with limit 2 gives alice and bob.
TEST_P(QueryTest, PagesAndSnapshots)
{
    const auto store = open(HistoryStore::Mode::ReadOnly);
    std::vector<std::string> page;
    const auto add = [&page](const HistorySession &s) { page.push_back(s.user); };
    EXPECT_EQ(store->eachSession({}, add, 1, 2), 2);
    EXPECT_EQ(page, (std::vector<std::string>{"alice", "bob"}));
    page.clear();
    // One row is left at offset 3 although ten are asked for. The read at offset 4 then adds
    // nothing, so the page still holds just one alice.
    EXPECT_EQ(store->eachSession({}, add, 3, 10), 1);
    EXPECT_EQ(store->eachSession({}, add, 4, -1), 0);
    EXPECT_EQ(page, std::vector<std::string>{"alice"});
    // What the recorder writes meanwhile is not seen within one read.
    store->beginRead();
    // This count comes before the other store's write, so there is a view to hold on to. The same
    // count after that commit must still be 4, and the fifth row appears after endRead.
    EXPECT_EQ(store->eachSession({}, [](const HistorySession &) {}), 4);
    TrackerChanges more;
    more.sessions = {session("pc9", "dave", 100, std::nullopt)};
    // A second store commits while the first is in the middle of its read, as a running recorder
    // does beside a viewer.
    write(*open(HistoryStore::Mode::ReadWrite), more);
    EXPECT_EQ(store->eachSession({}, [](const HistorySession &) {}), 4);
    store->endRead();
    EXPECT_EQ(store->eachSession({}, [](const HistorySession &) {}), 5);
}

// A range reaches the sessions that began long before it only when they
// lasted into it: a day's length either side of what a range's search
// looks through by login first.
TEST_P(StoreTest, RangesReachSessionsThatBeganLongBefore)
{
    // One day, the length around which the sessions below are chosen.
    constexpr int64_t D = 86400;
    TrackerChanges changes;
    // The lengths lie around one day: erin's is a second short of it, hank's and lou's are exactly
    // a day, gina's is 5 seconds and fred's 50 seconds longer. A search that looked only at logins
    // within a day before the range would lose fred, dave and ivy, who began earlier and lasted
    // into it.
    changes.sessions = {session("pc4", "dave", -3 * D, 100),           session("pc5", "erin", -2 * D, -D - 1),
                        session("pc6", "fred", -D - 50, 0),            session("pc7", "gina", -D, 5),
                        session("pc8", "hank", -D - 1, -1),            session("pc9", "ivy", -10 * D, std::nullopt),
                        session("pc1", "jack", 20, 30),              session("pc2", "kim", -100, 3),
                        session("pc3", "lou", -D, 0)};
    write(*open(HistoryStore::Mode::ReadWrite), changes);
    struct Case
    {
        const char *name;
        SessionFilter filter;
        std::vector<std::string> expected;
    };
    // For Base to Base+10, fred and lou count because they end exactly at Base, hank is out
    // because he ended a second before, and jack because he logs in at +20. Lou and gina have the
    // same login, and pc3 comes before pc7 although gina was written first.
    const std::vector<Case> cases = {
        {"the range", {{}, {}, Base, Base + 10, {}}, {"pc9 ivy", "pc4 dave", "pc6 fred", "pc3 lou", "pc7 gina", "pc2 kim"}},
        {"from alone", {{}, {}, Base, {}, {}},
         {"pc9 ivy", "pc4 dave", "pc6 fred", "pc3 lou", "pc7 gina", "pc2 kim", "pc1 jack"}},
        {"a user's", {"dave", {}, Base + 50, Base + 60, {}}, {"pc4 dave"}},
        {"a host's", {{}, "pc8", Base - 1, Base, {}}, {"pc8 hank"}},
        {"long ago", {{}, {}, Base - 9 * D, Base - 8 * D, {}}, {"pc9 ivy"}},
    };
    // The order is compared as well, so long and short sessions must come back merged by login,
    // not one group after the other.
    for (const Case &c : cases)
        EXPECT_EQ(rows(c.filter), c.expected) << c.name;
    // One order across both parts, pages and all.
    std::vector<std::string> page;
    const auto add = [&page](const HistorySession &s) { page.push_back(s.user); };
    // Offset 1 skips ivy, and the next three are dave, fred and lou: a page that runs from
    // sessions of over a day into one of exactly a day. Paging each group by itself would give
    // other rows.
    EXPECT_EQ(open(HistoryStore::Mode::ReadOnly)->eachSession({{}, {}, Base, {}, {}}, add, 1, 3), 3);
    EXPECT_EQ(page, (std::vector<std::string>{"dave", "fred", "lou"}));
}

// Two sites' recorders over one history: each writes, sees and removes its
// own rows alone; a reader sees both, each row with its site.
TEST_P(StoreTest, SitesKeepTheirOwnRows)
{
    // Both recorders stay open through the whole test. They may, because their sites differ.
    const auto lab = open(HistoryStore::Mode::ReadWrite, "lab");
    const auto town = open(HistoryStore::Mode::ReadWrite, "town");
    TrackerChanges labRows, townRows;
    // No site is named in these rows or periods; which recorder writes them decides it.
    labRows.sessions = {session("pc1", "alice", 0, std::nullopt), session("pc2", "bob", 10, 100)};
    labRows.periods = {HostPeriod{"pc1", Base - 100, Base}};
    labRows.lastSends = {100};
    // The same host, user, terminal and login at the other site: another row.
    townRows.sessions = {session("pc1", "alice", 0, 50)};
    townRows.periods = {HostPeriod{"pc1", Base - 200, Base + 50}};
    townRows.lastSends = {250};
    // The second write must not touch alice's open row of "lab", though host, user, terminal and
    // login are the same. If the site were not part of the row's identity, her end at +50 would
    // close it.
    write(*lab, labRows);
    write(*town, townRows);

    // Both alice rows have the same login and host, and "lab" comes before "town".
    EXPECT_EQ(rows({}), (std::vector<std::string>{"pc1 alice", "pc1 alice @town", "pc2 bob"}));
    EXPECT_EQ(rows({{}, {}, {}, {}, {}, "town"}), std::vector<std::string>{"pc1 alice @town"});
    // One host and not two: bob's session on pc2 has ended and pc2 has no period, so there is
    // nothing for a recorder to go on with. The boot of -100 shows that the other site's period,
    // with its later last sighting, is not mixed in.
    const auto live = lab->liveHosts();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(periodText(*live[0].period), "period pc1 boot=-100 last=+0");
    ASSERT_EQ(live[0].open.size(), 1u);
    EXPECT_EQ(live[0].open[0].site, "lab");
    // Town has pc1 as well, through its period, but its alice has logged out.
    EXPECT_EQ(town->liveHosts().at(0).open.size(), 0u);
    EXPECT_EQ(open(HistoryStore::Mode::ReadOnly)->sites(), (std::vector<std::string>{"lab", "town"}));

    town->begin();
    // One row is removed and counted. Bob's row of "lab" ended at +100, also before the limit, and
    // must survive, which the next read checks.
    EXPECT_EQ(town->removeBefore(Base + 1000), 1);
    town->commit();
    EXPECT_EQ(rows({}), (std::vector<std::string>{"pc1 alice", "pc2 bob"}));
}

// A recorder started again learns who logged out in each host's latest
// period and what may continue; rows of an earlier boot say nothing.
TEST_P(StoreTest, GivesBackTheLatestPeriodsEndedSessions)
{
    {
        TrackerChanges changes;
        // The helper makes only logouts, so this end is set by hand: a host that went down ends
        // its sessions at their last sighting, here +200, the login itself.
        HistorySession down = session("pc1", "bob", 200, std::nullopt);
        down.end = down.lastSeen;
        down.endReason = EndReason::HostDown;
        changes.sessions = {session("pc1", "alice", 0, 300), down, session("pc1", "carol", -5000, -4000),
                            session("pc1", "dave", 400, std::nullopt)};
        // Two boots of the same host. Carol's session from -5000 to -4000 belongs to the first,
        // the others to the boot at -100. lastSends runs beside periods, so both need the same
        // number of entries.
        changes.periods = {HostPeriod{"pc1", Base - 6000, Base - 3000}, HostPeriod{"pc1", Base - 100, Base + 600}};
        changes.lastSends = {3000, 700};
        write(*open(HistoryStore::Mode::ReadWrite), changes);
    }
    // The recorder that wrote is closed by now, so all of this comes from the database and nothing
    // from memory.
    const auto live = open(HistoryStore::Mode::ReadWrite)->liveHosts();
    ASSERT_EQ(live.size(), 1u);
    // Alice alone: carol logged out too, but under the earlier boot. If she were in this set, a
    // login of hers after the new boot would be taken for one that follows a logout.
    EXPECT_EQ(live[0].loggedOut, (std::set<std::pair<std::string, std::string>>{{"alice", "pts/0"}}));
    // Ended "host down", bob is kept apart from those who logged out, because his session may
    // continue when the host is heard again.
    ASSERT_EQ(live[0].interrupted.size(), 1u);
    EXPECT_EQ(rowText(live[0].interrupted[0]), "pc1 bob pts/0 login=+200 end=+200 host down seen=+200");
    ASSERT_EQ(live[0].open.size(), 1u);
    EXPECT_EQ(live[0].open[0].user, "dave");
}

// A restart in small: one host with its boot, its last send time and an open session must come
// back as they were written, or the next record would be measured against the wrong state.
TEST_P(StoreTest, ReopensWhatItWrote)
{
    {
        TrackerChanges changes;
        changes.sessions = {session("pc1", "alice", 0, std::nullopt)};
        changes.periods = {HostPeriod{"pc1", Base - 100, Base}};
        changes.lastSends = {100};
        write(*open(HistoryStore::Mode::ReadWrite), changes);
    }
    const auto again = open(HistoryStore::Mode::ReadWrite);
    const auto live = again->liveHosts();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].host, "pc1");
    // The period is optional and is dereferenced below, so the test has to stop here when it is
    // missing.
    ASSERT_TRUE(live[0].period);
    EXPECT_EQ(periodText(*live[0].period), "period pc1 boot=-100 last=+0");
    EXPECT_EQ(live[0].lastSend, 100);
    ASSERT_EQ(live[0].open.size(), 1u);
    EXPECT_EQ(rowText(live[0].open[0]), "pc1 alice pts/0 login=+0 open seen=+0");
    EXPECT_EQ(periodText(again->hostPeriods("pc1").at(0)), "period pc1 boot=-100 last=+0");
}

// A build without PostgreSQL runs the SQLite half.
#ifdef TAVRIN_POSTGRESQL
const auto Engines = ::testing::Values(Engine::Sqlite, Engine::Postgres);
#else
// Without the server code there is nothing to start, so the PostgreSQL cases are not made at all
// instead of failing or being skipped.
const auto Engines = ::testing::Values(Engine::Sqlite);
#endif
// Each session's idle as written, unknown kept unknown, a change of the
// idle alone written too; the recorder finds it again among the open ones.
TEST_P(StoreTest, KeepsTheIdleOfEachSession)
{
    // Three states that must stay apart: known values, a known zero, and unknown. Bob's 0 says he
    // was seen without idle time; carol's unset values say nothing was measured.
    HistorySession alice = session("pc1", "alice", 0, 3600), bob = session("pc1", "bob", 100, std::nullopt);
    alice.idle = 1800;
    alice.idleLongest = 1200;
    bob.idle = bob.idleLongest = 0;
    const HistorySession unknown = session("pc2", "carol", 200, 900);
    TrackerChanges changes;
    changes.sessions = {alice, bob, unknown};
    write(*open(HistoryStore::Mode::ReadWrite), changes);
    // Only this field changes. A writer that compared just the end or the last sighting to find
    // changed rows would miss it.
    bob.idleLongest = 120;
    changes.sessions = {bob};
    // Kept in a variable, as it is both written to and asked for its open sessions afterwards.
    const auto recorder = open(HistoryStore::Mode::ReadWrite);
    write(*recorder, changes);
    // Just pc1, and without any period: an open session is enough for a host to be given back,
    // while carol's ended one on pc2 is not.
    ASSERT_EQ(recorder->liveHosts().size(), 1u);
    EXPECT_EQ(recorder->liveHosts()[0].open.at(0).idleLongest, 120);
    using Idle = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
    std::vector<Idle> idles;
    for (const HistorySession &s : open(HistoryStore::Mode::ReadOnly)->sessions({}))
        idles.emplace_back(s.idle, s.idleLongest);
    // Still three rows in order of login: bob's second write met his row by host, user, terminal
    // and login and changed it instead of adding a fourth.
    EXPECT_EQ(idles, (std::vector<Idle>{{1800, 1200}, {0, 120}, {std::nullopt, std::nullopt}}));
}

// Gives names such as Engines/StoreTest.ReopensWhatItWrote/SQLite, by which one engine can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, Engines, engineName);
INSTANTIATE_TEST_SUITE_P(Engines, QueryTest, Engines, engineName);

// Covers a newer schema, another program's database, a text file, a missing file, a folder and a
// path without its folder. The messages are compared whole, so changing their wording means
// changing them here.
TEST(HistoryDatabase, RefusesWhatItCannotUseAndLeavesItAsItIs)
{
    SpoolDir dir;
    // Version 4 is one above the 3 this code knows. The sessions table has a single column x, yet
    // the message expected is the one about the version, so the version has to be judged before
    // the tables.
    sql("newer.sqlite", "CREATE TABLE sessions (x); PRAGMA application_id = 1413567058; PRAGMA user_version = 4;");
    sql("foreign.sqlite", "CREATE TABLE accounts (name TEXT);");
    { std::ofstream("text.sqlite") << "not a database at all, just some text that is long enough........"; }
    std::filesystem::create_directory("dir.sqlite");
    // Taken before any open, to compare with the files after the refusals.
    const std::string newer = bytesOf("newer.sqlite");
    const std::string foreign = bytesOf("foreign.sqlite");

    EXPECT_EQ(refusal("newer.sqlite", HistoryDatabase::Mode::ReadWrite),
              "newer.sqlite: written by a newer version of tavrin-web (schema 4, this one knows 3); left as it is");
    EXPECT_EQ(refusal("newer.sqlite", HistoryDatabase::Mode::ReadOnly),
              "newer.sqlite: written by a newer version of tavrin-web (schema 4, this one knows 3); left as it is");
    EXPECT_EQ(refusal("foreign.sqlite", HistoryDatabase::Mode::ReadWrite),
              "foreign.sqlite: is not a session history of tavrin-web; left as it is");
    EXPECT_EQ(refusal("text.sqlite", HistoryDatabase::Mode::ReadWrite),
              "text.sqlite: cannot be read: file is not a database");
    // A reader must not make the file it was asked to read; the last check of this test confirms
    // that none appeared.
    EXPECT_EQ(refusal("missing.sqlite", HistoryDatabase::Mode::ReadOnly),
              "missing.sqlite: cannot be opened: unable to open database file");
    EXPECT_EQ(refusal("dir.sqlite", HistoryDatabase::Mode::ReadWrite),
              "dir.sqlite: cannot be opened: unable to open database file");
    EXPECT_EQ(refusal("no/such/dir.sqlite", HistoryDatabase::Mode::ReadWrite),
              "no/such/dir.sqlite: cannot be opened: unable to open database file");
    // Covers ReadWrite as well, the mode in which an open could upgrade a file or add tables to
    // it.
    EXPECT_EQ(bytesOf("newer.sqlite"), newer);
    EXPECT_EQ(bytesOf("foreign.sqlite"), foreign);
    EXPECT_FALSE(std::filesystem::exists("missing.sqlite"));
}

// A file that claims to be ours but whose objects are not: refused by
// readers and the recorder alike, before any query runs, and left as it is.
TEST(HistoryDatabase, RefusesObjectsThatAreNotOurs)
{
    // Each case starts from a sound history, makes one change to its schema and names the one
    // object the refusal must report.
    struct Case
    {
        const char *name;
        const char *change; // SQL run on a history of ours
        const char *refusal;
    };
    // The view has the right name and the columns a reader would ask for, but its query has no
    // end, so the check must look at the schema without selecting from it. The last case keeps the
    // name of a known index on another table: comparing names alone would accept it.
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
        // A new folder for each case, so that h.sqlite is made afresh and no change carries over
        // to the next.
        SpoolDir dir;
        { HistoryDatabase("h.sqlite", HistoryDatabase::Mode::ReadWrite); }
        sql("h.sqlite", c.change);
        // The reader goes first, then the recorder, on the same file. Both must give the same
        // text, so the recorder must not repair the schema by itself.
        for (const auto mode : {HistoryDatabase::Mode::ReadOnly, HistoryDatabase::Mode::ReadWrite})
            EXPECT_EQ(refusal("h.sqlite", mode), c.refusal);
    }
}

// Needs enough rows that reading them all cannot fit in a millisecond.
TEST(HistoryDatabase, AQueryPastItsTimeIsStopped)
{
    SpoolDir dir;
    {
        HistoryDatabase database("h.sqlite", HistoryDatabase::Mode::ReadWrite);
        TrackerChanges changes;
        // Logins rise with i, so the order of the rows is known: u0 first, u199999 last.
        for (int i = 0; i < 200000; ++i)
            changes.sessions.push_back(session("pc" + std::to_string(i % 50), "u" + std::to_string(i), i, i + 60));
        // One transaction for all 200,000 rows.
        database.begin();
        database.write(changes);
        database.commit();
    }
    HistoryDatabase database("h.sqlite", HistoryDatabase::Mode::ReadOnly);
    // The message gives the budget in whole seconds, so one millisecond appears as "0 s" in the
    // text expected below.
    database.setTimeBudget(std::chrono::milliseconds(1));
    int64_t seen = 0;
    try {
        database.eachSession({}, [&seen](const HistorySession &) { ++seen; });
        // Reached only when the query ran to its end; without it the test would pass with no time
        // limit at all.
        ADD_FAILURE() << "200,000 rows in a millisecond";
    } catch (const HistoryTimeout &e) {
        EXPECT_EQ(std::string(e.what()),
                  "h.sqlite: the query took longer than 0 s and was stopped; ask for less (a user, a host, a shorter range)");
    }
    // Rows may have reached the callback before the stop, so a caller has to treat what it
    // collected as incomplete.
    EXPECT_LT(seen, 200000);
    // Without a budget the same query runs to its end; a page is a page.
    database.setTimeBudget(std::chrono::milliseconds(0));
    // The same store works on after a stopped query, and a budget of 0 means no limit.
    EXPECT_EQ(database.eachSession({}, [](const HistorySession &) {}), 200000);
    std::vector<std::string> page;
    // Two rows are left after offset 199998, so a limit of 5 gives u199998 and u199999.
    EXPECT_EQ(database.eachSession({}, [&page](const HistorySession &s) { page.push_back(s.user); }, 199998, 5), 2);
    EXPECT_EQ(page, (std::vector<std::string>{"u199998", "u199999"}));
}


// --database names a file unless it is a PostgreSQL URI or libpq's
// keyword=value text.
TEST(HistoryStore, FilesAndPostgresDatabases)
{
    // The URI needs its "://", so "postgresql.sqlite" is a file. A keyword counts at the start of
    // the text, after blanks at most: "./dbname=x.sqlite" is a path. Keywords are in lower case,
    // so "Host=x" is a file too. A history file whose name looks like a keyword and "=" can be
    // named with "./" before it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"postgresql://tavrin@db.example.org/tavrin", true},
        {"postgres:///tavrin?host=/run/postgresql", true},
        {"host=/run/postgresql dbname=tavrin", true},
        {"service=tavrin", true},
        {"  dbname = tavrin", true},
        {"tavrin-history.sqlite", false},
        {"/var/lib/tavrin-web/history.sqlite", false},
        {"./dbname=x.sqlite", false},
        {"Host=x", false},
        {"postgresql.sqlite", false},
    };
    for (const auto &[text, postgres] : cases)
        EXPECT_EQ(isPostgresDatabase(text), postgres) << text;
}

// Schema 1, as the first versions wrote it: no sites.
const char *const SchemaOne = R"(
CREATE TABLE sessions (id INTEGER PRIMARY KEY, host TEXT NOT NULL, user TEXT NOT NULL, terminal TEXT NOT NULL,
    login INTEGER NOT NULL, ended INTEGER, end_reason TEXT, last_seen INTEGER NOT NULL,
    UNIQUE (host, user, terminal, login));
CREATE INDEX sessions_by_user ON sessions (user, login);
CREATE INDEX sessions_by_login ON sessions (login);
CREATE INDEX sessions_open ON sessions (host) WHERE ended IS NULL;
CREATE TABLE host_periods (host TEXT NOT NULL, boot INTEGER NOT NULL, last_seen INTEGER NOT NULL,
    last_send INTEGER NOT NULL, PRIMARY KEY (host, boot));
INSERT INTO sessions (host, user, terminal, login, ended, end_reason, last_seen)
    VALUES ('pc1', 'alice', 'pts/0', 1773153000, 1773156600, 'logout', 1773156420),
           ('pc2', 'bob', 'tty1', 1773153100, NULL, NULL, 1773153200);
INSERT INTO host_periods VALUES ('pc1', 1773152900, 1773156600, 3700);
PRAGMA application_id = 1413568082;
PRAGMA user_version = 1;
)";

// A reader reads the rows of a file of before sites as the site it is
// given and leaves the file as it is; the recorder turns it into schema 2 at
// its first open, the rows becoming its site's.
TEST(HistoryDatabase, SchemaOneReadAndUpgraded)
{
    SpoolDir dir;
    sql("one.sqlite", SchemaOne);
    const std::string before = bytesOf("one.sqlite");
    {
        // The rows have no site of their own, so the name given at the open stands in for it, in
        // the rows, in the filter and in sites().
        HistoryDatabase reader("one.sqlite", HistoryDatabase::Mode::ReadOnly, "old");
        const auto found = reader.sessions({});
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(rowText(found[0]) + " @" + found[0].site, "pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420 @old");
        EXPECT_EQ(reader.sessions({{}, {}, {}, {}, {}, "old"}).size(), 2u);
        EXPECT_EQ(reader.sessions({{}, {}, {}, {}, {}, "lab"}).size(), 0u);
        EXPECT_EQ(reader.sites(), std::vector<std::string>{"old"});
    }
    // Checked after the reader has closed, so a change made at closing would show as well.
    EXPECT_EQ(bytesOf("one.sqlite"), before);

    {
        HistoryDatabase recorder("one.sqlite", HistoryDatabase::Mode::ReadWrite, "lab");
        const auto live = recorder.liveHosts();
        // The two hosts come back for different reasons: pc1 has a period though its session has
        // ended, and pc2 has an open session though the file holds no period for it.
        ASSERT_EQ(live.size(), 2u);
        EXPECT_EQ(periodText(*live[0].period), "period pc1 boot=-100 last=+3600");
        EXPECT_EQ(live[0].lastSend, 3700);
        ASSERT_EQ(live[1].open.size(), 1u);
        EXPECT_EQ(rowText(live[1].open[0]), "pc2 bob tty1 login=+100 open seen=+200");
        EXPECT_EQ(live[1].open[0].idle, std::nullopt);
    }
    // Asks SQLite directly, so the version checked is the one stored in the file and not the
    // store's own word.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("one.sqlite", &db), SQLITE_OK);
    sqlite3_stmt *version = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    // Compared with the constant, so one open must bring a file from version 1 all the way to the
    // present schema, through whatever steps lie between.
    EXPECT_EQ(sqlite3_column_int(version, 0), HistoryDatabase::SchemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);
    // Opened as "other", yet the rows say "lab": since the upgrade each row carries its site, and
    // the reader's own name no longer matters.
    HistoryDatabase reader("one.sqlite", HistoryDatabase::Mode::ReadOnly, "other");
    std::vector<std::string> sites;
    for (const HistorySession &s : reader.sessions({}))
        sites.push_back(s.host + " @" + s.site);
    EXPECT_EQ(sites, (std::vector<std::string>{"pc1 @lab", "pc2 @lab"}));
}

// Gives the schema version stored in the file, or -1 when it cannot be read. That differs from 0,
// which is what SQLite reports for a file whose version was never set.
int userVersion(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    const int version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

// Schema 2, as written before the sessions' idle time was kept.
const char *const SchemaTwo = R"(
CREATE TABLE sessions (id INTEGER PRIMARY KEY, site TEXT NOT NULL, host TEXT NOT NULL, user TEXT NOT NULL,
    terminal TEXT NOT NULL, login INTEGER NOT NULL, ended INTEGER, end_reason TEXT, last_seen INTEGER NOT NULL,
    UNIQUE (site, host, user, terminal, login));
CREATE INDEX sessions_by_user ON sessions (user, login);
CREATE INDEX sessions_by_login ON sessions (login);
CREATE INDEX sessions_open ON sessions (site, host) WHERE ended IS NULL;
CREATE INDEX sessions_by_host ON sessions (host, login);
CREATE TABLE host_periods (site TEXT NOT NULL, host TEXT NOT NULL, boot INTEGER NOT NULL,
    last_seen INTEGER NOT NULL, last_send INTEGER NOT NULL, PRIMARY KEY (site, host, boot));
INSERT INTO sessions (site, host, user, terminal, login, ended, end_reason, last_seen)
    VALUES ('lab', 'pc1', 'alice', 'pts/0', 1773153000, 1773156600, 'logout', 1773156420),
           ('lab', 'pc2', 'bob', 'tty1', 1773153100, NULL, NULL, 1773153200);
INSERT INTO host_periods VALUES ('lab', 'pc1', 1773152900, 1773156600, 3700);
PRAGMA application_id = 1413568082;
PRAGMA user_version = 2;
)";

// A reader reads a file of before idle time as it is, every idle unknown;
// the recorder adds the column at its first open, the rows kept as they
// were and their idle unknown still, and writes idle from then on.
TEST(HistoryDatabase, SchemaTwoReadAndUpgraded)
{
    SpoolDir dir;
    sql("two.sqlite", SchemaTwo);
    const std::string before = bytesOf("two.sqlite");
    // One line for each row, with "?" for an unknown idle, so that an upgrade that filled in 0
    // would be seen.
    const auto idles = [](const HistoryStore &store) {
        std::vector<std::string> text;
        for (const HistorySession &s : store.sessions({}))
            text.push_back(rowText(s) + (s.idle ? " idle=" + std::to_string(*s.idle) : " idle=?")
                           + (s.idleLongest ? " longest=" + std::to_string(*s.idleLongest) : " longest=?"));
        return text;
    };
    const std::vector<std::string> asBefore{"pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420 idle=? longest=?",
                                            "pc2 bob tty1 login=+100 open seen=+200 idle=? longest=?"};
    // The temporary reader is closed at the end of this statement, before the bytes are compared.
    EXPECT_EQ(idles(HistoryDatabase("two.sqlite", HistoryDatabase::Mode::ReadOnly, "lab")), asBefore);
    EXPECT_EQ(bytesOf("two.sqlite"), before);
    {
        HistoryDatabase recorder("two.sqlite", HistoryDatabase::Mode::ReadWrite, "lab");
        // Looked up while the recorder is still open, so the upgrade must be committed by the open
        // itself and not at closing.
        EXPECT_EQ(userVersion("two.sqlite"), 3);
        EXPECT_EQ(idles(recorder), asBefore);
        // Bob is on the second host. His session is taken as the recorder got it back and then
        // changed, just as a restarted recorder would go on with it.
        HistorySession bob = recorder.liveHosts().at(1).open.at(0);
        bob.idle = 60;
        bob.idleLongest = 50;
        // The last sighting moves from +200 to +380; user, terminal and login stay, and so the
        // same row is written over.
        bob.lastSeen = Base + 380;
        TrackerChanges changes;
        changes.sessions = {bob};
        recorder.begin();
        recorder.write(changes);
        recorder.commit();
    }
    // Alice's line is the same as before: the write touched bob's row alone, and her idle remains
    // unknown.
    EXPECT_EQ(idles(HistoryDatabase("two.sqlite", HistoryDatabase::Mode::ReadOnly, "lab")),
              (std::vector<std::string>{"pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420 idle=? longest=?",
                                        "pc2 bob tty1 login=+100 open seen=+380 idle=60 longest=50"}));
}

// A schema 2 file as first made, without the host's index: read as it is,
// given the index by the recorder's open.
TEST(HistoryDatabase, ARecorderAddsTheHostsIndex)
{
    SpoolDir dir;
    {
        // The file is made at the present schema and loses the index below. Lacking this one index
        // is accepted in both modes, unlike sessions_by_login in the test above, whose absence is
        // refused.
        HistoryDatabase made("two.sqlite", HistoryDatabase::Mode::ReadWrite, "lab");
        EXPECT_TRUE(holds("two.sqlite", "sessions_by_host"));
    }
    sql("two.sqlite", "DROP INDEX sessions_by_host");
    // "opened" is the whole result wanted here; the next line shows that the reader did not add
    // the index.
    EXPECT_EQ(refusal("two.sqlite", HistoryDatabase::Mode::ReadOnly), "opened");
    EXPECT_FALSE(holds("two.sqlite", "sessions_by_host"));
    // The same call as a recorder has the effect under test: opening is what makes the index.
    EXPECT_EQ(refusal("two.sqlite", HistoryDatabase::Mode::ReadWrite), "opened");
    EXPECT_TRUE(holds("two.sqlite", "sessions_by_host"));
}

#ifdef TAVRIN_POSTGRESQL
// The counterpart of refusal() for a connection text and a site. The store is dropped at once, and
// with it the connection and the recorder's hold on its site, so calls can follow each other.
std::string refusalOf(const std::string &conninfo, HistoryStore::Mode mode, const std::string &site = "lab")
{
    try {
        openHistoryStore(conninfo, mode, site);
    } catch (const HistoryError &e) {
        return e.what();
    }
    return "opened";
}

// What cannot be used is refused with the reason, never a password, and
// nothing of it changed.
TEST(PostgresStore, RefusesWhatItCannotUse)
{
    // Checked first in each of these tests: when the server did not start, the reason is reported
    // once instead of as a row of failed connections.
    ASSERT_EQ(server().problem, "");
    const std::string folder = server().folder();
    // Three states: nothing in it, a history marked with a later schema, and a table of somebody
    // else's.
    const std::string empty = server().freshDatabase();
    const std::string newer = server().freshDatabase();
    const std::string foreign = server().freshDatabase();
    { openHistoryStore(newer, HistoryStore::Mode::ReadWrite, "lab"); }
    // Cuts the name out of the connection text, as "t2" from "host=... dbname=t2 user=tavrin",
    // because sql() wants the name alone. Version 3 is one above the 2 known for PostgreSQL, whose
    // schemas are numbered apart from SQLite's.
    server().sql(newer.substr(newer.find("dbname=") + 7, newer.find(" user") - newer.find("dbname=") - 7),
                 "UPDATE tavrin_schema SET version = 3");
    const std::string foreignName = foreign.substr(foreign.find("dbname=") + 7, foreign.find(" user") - foreign.find("dbname=") - 7);
    server().sql(foreignName, "CREATE TABLE sessions (x integer)");
    // Every role but the superuser has to give a password on this server. Roles belong to the
    // whole server and not to one database, so this name can be made once while the server runs.
    server().sql("postgres", "CREATE ROLE reader LOGIN PASSWORD 'right'");

    // libpq's message spans two lines, and the refusal is one: the line break and the tab became
    // the two blanks before "Is the server".
    EXPECT_EQ(refusalOf("host=/nonexistent dbname=h", HistoryStore::Mode::ReadOnly),
              "PostgreSQL database h on /nonexistent: cannot connect: connection to server on socket "
              "\"/nonexistent/.s.PGSQL.5432\" failed: No such file or directory  Is the server running locally and "
              "accepting connections on that socket?");
    // The text names the role and the folder but not the password that was tried.
    EXPECT_EQ(refusalOf("host=" + folder + " dbname=t1 user=reader password=wrong", HistoryStore::Mode::ReadOnly),
              "PostgreSQL database t1 on " + folder + " (user reader): cannot connect: connection to server on socket \""
                  + folder + "/.s.PGSQL.5432\" failed: FATAL:  password authentication failed for user \"reader\"");
    // The URI form, with the socket's folder in its host parameter and no password. The
    // description of the database must read the same as for the keyword form above.
    EXPECT_EQ(refusalOf("postgresql://reader@" + folder.substr(0, 0) + "/t1?host=" + folder, HistoryStore::Mode::ReadOnly),
              "PostgreSQL database t1 on " + folder + " (user reader): cannot connect: connection to server on socket \""
                  + folder + "/.s.PGSQL.5432\" failed: fe_sendauth: no password supplied");
    // A text that cannot be parsed gives no database to name, so the message names the option
    // instead.
    EXPECT_EQ(refusalOf("postgresql://[::1", HistoryStore::Mode::ReadOnly),
              "--database: not a PostgreSQL connection (end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"postgresql://[::1\")");
    EXPECT_EQ(refusalOf(empty, HistoryStore::Mode::ReadOnly),
              "PostgreSQL database t" + empty.substr(empty.find("dbname=t") + 8, 1) + " on " + folder
                  + " (user tavrin): holds no session history");
    // A reader and a recorder refuse alike. The text is searched for and not compared whole, since
    // the database's name stands before it.
    for (const auto mode : {HistoryStore::Mode::ReadOnly, HistoryStore::Mode::ReadWrite})
        EXPECT_NE(refusalOf(newer, mode).find(": written by a newer version of tavrin-web (schema 3, this one knows 2); "
                                              "left as it is"),
                  std::string::npos);
    // The recorder takes a database without its own tables for a new one and starts to make them,
    // and the existing sessions table stops it. The check after this one shows that a reader still
    // finds no history there, so the tables are made all or none.
    EXPECT_NE(refusalOf(foreign, HistoryStore::Mode::ReadWrite)
                  .find("(user tavrin): cannot make the history's tables: ERROR:  relation \"sessions\" already exists"),
              std::string::npos)
        << refusalOf(foreign, HistoryStore::Mode::ReadWrite);
    // The failed making left nothing behind.
    EXPECT_EQ(refusalOf(foreign, HistoryStore::Mode::ReadOnly).substr(refusalOf(foreign, HistoryStore::Mode::ReadOnly).find(": ")),
              ": holds no session history");
}

// One recorder per site: a second one of the same site is refused while the
// first one's connection lasts; another site's is not.
TEST(PostgresStore, OneRecorderPerSite)
{
    ASSERT_EQ(server().problem, "");
    const std::string database = server().freshDatabase();
    // Held open as the running recorder; it is let go further down to free the site.
    auto first = openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab");
    const std::string refused = refusalOf(database, HistoryStore::Mode::ReadWrite, "lab");
    // Cuts off everything up to "(user tavrin): ", which depends on the folder and the number of
    // the database.
    EXPECT_EQ(refused.substr(refused.find("): ") + 3),
              "the site \"lab\" is recorded already by another tavrin-web; one recorder per site");
    EXPECT_EQ(refusalOf(database, HistoryStore::Mode::ReadWrite, "town"), "opened");
    // Reading does not claim the site, so viewers can run beside the recorder.
    EXPECT_EQ(refusalOf(database, HistoryStore::Mode::ReadOnly, "lab"), "opened");
    // Closing the store is enough to free the site; no mark stays behind that would have to be
    // cleared by hand.
    first.reset();
    EXPECT_EQ(refusalOf(database, HistoryStore::Mode::ReadWrite, "lab"), "opened");
}

// The key is the database's: made once, never replaced by a later start.
TEST(PostgresStore, KeepsOneKey)
{
    ASSERT_EQ(server().problem, "");
    const std::string database = server().freshDatabase();
    const auto store = openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab");
    EXPECT_EQ(store->storedKey(), std::string());
    // The first key stored is the one that counts. The next call comes from another site's
    // recorder, brings another key, and must leave this one in place without an error.
    store->keepKey(std::string(64, 'a'));
    openHistoryStore(database, HistoryStore::Mode::ReadWrite, "town")->keepKey(std::string(64, 'b'));
    // The reader's site "x" has no rows and still gets the key, so it is not kept by site.
    EXPECT_EQ(openHistoryStore(database, HistoryStore::Mode::ReadOnly, "x")->storedKey(), std::string(64, 'a'));
}

// Indexes changed since the first databases were made: a recorder's open
// makes them in a database that has not got them, the lengths' statistics
// counted at once; nothing else changes.
TEST(PostgresStore, ARecorderAddsTheLaterIndexes)
{
    ASSERT_EQ(server().problem, "");
    const std::string database = server().freshDatabase();
    {
        // Statistics are counted of rows: an empty table gets none.
        const auto store = openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab");
        TrackerChanges changes;
        changes.sessions = {session("pc1", "alice", 0, 3600), session("pc2", "bob", 0, std::nullopt)};
        store->begin();
        store->write(changes);
        store->commit();
    }
    const std::size_t at = database.find("dbname=") + 7;
    const std::string name = database.substr(at, database.find(' ', at) - at);
    // A relation's name cast to regclass fails when there is none.
    const auto has = [&name](const std::string &index) {
        // The cast makes the server report an error for an unknown name, and sql() turns that into
        // an exception. It works for any relation, tables included.
        try {
            server().sql(name, "SELECT '" + index + "'::regclass");
            return true;
        } catch (const std::runtime_error &) {
            return false;
        }
    };
    // As the first databases were made.
    server().sql(name, "DROP INDEX sessions_by_time; DROP INDEX sessions_long; DROP STATISTICS sessions_length;"
                       " CREATE INDEX sessions_by_login ON sessions (login)");
    // A reader must work without the later indexes and must not make them.
    openHistoryStore(database, HistoryStore::Mode::ReadOnly, "lab");
    EXPECT_FALSE(has("sessions_long"));
    // The open alone does the work; nothing is written. It also drops sessions_by_login, the index
    // the earlier databases had.
    openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab");
    EXPECT_TRUE(has("sessions_by_time"));
    EXPECT_TRUE(has("sessions_long"));
    EXPECT_FALSE(has("sessions_by_login"));
    // sql() returns no values, so the check is built as a division: a count of 0 is a division by
    // zero, which the server reports and sql() throws. The row looked for exists once the
    // statistics have been counted, not merely defined.
    EXPECT_NO_THROW(server().sql(name, "SELECT 1 / (SELECT count(*) FROM pg_statistic_ext_data JOIN pg_statistic_ext"
                                       " ON oid = stxoid WHERE stxname = 'sessions_length')"));
    // The same division trick: the version stays 2, so indexes can be added without making the
    // database unreadable to a program that knows schema 2.
    EXPECT_NO_THROW(server().sql(name, "SELECT 1 / (SELECT count(*) FROM tavrin_schema WHERE version = 2)"));
}

// A database of schema 1 (before idle time): a reader reads it as it is,
// every idle unknown; a recorder's open adds the column, the rows kept as
// they were.
TEST(PostgresStore, SchemaOneReadAndUpgraded)
{
    ASSERT_EQ(server().problem, "");
    const std::string database = server().freshDatabase();
    {
        const auto store = openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab");
        TrackerChanges changes;
        changes.sessions = {session("pc1", "alice", 0, 3600), session("pc2", "bob", 100, std::nullopt)};
        store->begin();
        store->write(changes);
        store->commit();
    }
    const std::size_t at = database.find("dbname=") + 7;
    const std::string name = database.substr(at, database.find(' ', at) - at);
    // Takes a present database back to schema 1 by removing both idle columns and setting the
    // version to match; the rows stay.
    server().sql(name, "ALTER TABLE sessions DROP COLUMN idle, DROP COLUMN idle_longest;"
                       " UPDATE tavrin_schema SET version = 1");
    // Opening is part of what is tested: called with ReadWrite, this upgrades the database before
    // it reads.
    const auto rows = [&database](HistoryStore::Mode mode) {
        std::vector<std::string> text;
        for (const HistorySession &s : openHistoryStore(database, mode, "lab")->sessions({}))
            text.push_back(rowText(s) + (s.idle || s.idleLongest ? " idle known" : " idle=?"));
        return text;
    };
    const std::vector<std::string> asBefore{"pc1 alice pts/0 login=+0 end=+3600 logout seen=+3420 idle=?",
                                            "pc2 bob pts/0 login=+100 open seen=+100 idle=?"};
    EXPECT_EQ(rows(HistoryStore::Mode::ReadOnly), asBefore);
    // Fails by a division by zero if the reader had raised the version.
    EXPECT_NO_THROW(server().sql(name, "SELECT 1 / (SELECT count(*) FROM tavrin_schema WHERE version = 1)"));
    // The same lines after the upgrade: the new columns hold no value for old rows, not 0.
    EXPECT_EQ(rows(HistoryStore::Mode::ReadWrite), asBefore);
    EXPECT_NO_THROW(server().sql(name, "SELECT 1 / (SELECT count(*) FROM tavrin_schema WHERE version = 2)"));
    // Naming the columns is enough: the server refuses the statement if either is missing.
    EXPECT_NO_THROW(server().sql(name, "SELECT idle, idle_longest FROM sessions"));
}

TEST(PostgresStore, AQueryPastItsTimeIsStopped)
{
    ASSERT_EQ(server().problem, "");
    const std::string database = server().freshDatabase();
    { openHistoryStore(database, HistoryStore::Mode::ReadWrite, "lab"); }
    const std::string name = database.substr(database.find("dbname=") + 7, database.find(" user") - database.find("dbname=") - 7);
    // Written by the server itself, which is quicker than sending 200,000 rows. The eight values
    // go to the first eight columns in the table's order; the idle columns are given nothing. Here
    // i starts at 1 and not at 0 as in the SQLite test, so the last user is u200000.
    server().sql(name, "INSERT INTO sessions SELECT 'lab', 'pc' || i % 50, 'u' || i, 'pts/0', i, i + 60, 'logout', i + 60"
                       " FROM generate_series(1, 200000) AS i");
    const auto store = openHistoryStore(database, HistoryStore::Mode::ReadOnly, "lab");
    store->setTimeBudget(std::chrono::milliseconds(1));
    // The stop has to arrive as the same HistoryTimeout as with SQLite, so that callers need not
    // know the engine.
    try {
        store->eachSession({}, [](const HistorySession &) {});
        ADD_FAILURE() << "200,000 rows in a millisecond";
    } catch (const HistoryTimeout &e) {
        EXPECT_EQ(std::string(e.what()).substr(std::string(e.what()).find("): ") + 3),
                  "the query took longer than 0 s and was stopped; ask for less (a user, a host, a shorter range)");
    }
    store->setTimeBudget(std::chrono::milliseconds(0));
    std::vector<std::string> page;
    // The connection is usable again after the stopped query, and with the budget lifted the page
    // at offset 199998 gives the two rows that are left.
    EXPECT_EQ(store->eachSession({}, [&page](const HistorySession &s) { page.push_back(s.user); }, 199998, 5), 2);
    EXPECT_EQ(page, (std::vector<std::string>{"u199999", "u200000"}));
}
#endif

} // namespace
