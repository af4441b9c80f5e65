/*
 * Keeps login sessions and host uptime periods in one SQLite file, opened either by a writer that
 * may create and upgrade it or by a reader that leaves its tables as they are. The constructor
 * settles the file's state in order: it opens, checks ownership and version, then for a writer
 * creates or upgrades the tables and prepares the two upserts that write() reuses. Readers of
 * older files work through m_siteColumn and m_idleColumns, SQL fragments that stand in for columns
 * such a file lacks. Failures surface as HistoryError carrying SQLite's message, so a call that
 * can fail must report before the connection is used again. write() opens no transaction itself;
 * begin(), commit() and rollback() are there to wrap it.
 */
#include "historydatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace {

// "TAVR": marks the file as ours, so another program's database is refused.
constexpr int ApplicationId = 0x54415652;

// Has no IF NOT EXISTS, so it must run where these names are free: in an empty file, or after
// UpgradeFrom1 has moved the old tables away. The UNIQUE and PRIMARY KEY column lists are the
// conflict targets of the two upserts and must change together with them.
const char *const Schema = R"(
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    site TEXT NOT NULL,
    host TEXT NOT NULL,
    user TEXT NOT NULL,
    terminal TEXT NOT NULL,
    login INTEGER NOT NULL,
    ended INTEGER,
    end_reason TEXT,
    last_seen INTEGER NOT NULL,
    idle INTEGER,
    idle_longest INTEGER,
    UNIQUE (site, host, user, terminal, login)
);
CREATE INDEX sessions_by_user ON sessions (user, login);
CREATE INDEX sessions_by_login ON sessions (login);
CREATE INDEX sessions_open ON sessions (site, host) WHERE ended IS NULL;
CREATE TABLE host_periods (
    site TEXT NOT NULL,
    host TEXT NOT NULL,
    boot INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    last_send INTEGER NOT NULL,
    PRIMARY KEY (site, host, boot)
);
)";

// Schema 1 to 2: the same tables with a site, the old rows taking the
// recorder's (?1 in the copies). The indexes keep their names, so the old
// ones go first.
const char *const UpgradeFrom1 = R"(
DROP INDEX sessions_by_user;
DROP INDEX sessions_by_login;
DROP INDEX sessions_open;
ALTER TABLE sessions RENAME TO sessions_schema1;
ALTER TABLE host_periods RENAME TO host_periods_schema1;
)";
// Both %Q slots take the site, quoted by sqlite3_mprintf. The idle columns are not named, so
// copied sessions hold NULL there, and the ids carry over unchanged.
const char *const CopyFrom1 = R"(
INSERT INTO sessions (id, site, host, user, terminal, login, ended, end_reason, last_seen)
    SELECT id, %Q, host, user, terminal, login, ended, end_reason, last_seen FROM sessions_schema1;
INSERT INTO host_periods (site, host, boot, last_seen, last_send)
    SELECT %Q, host, boot, last_seen, last_send FROM host_periods_schema1;
DROP TABLE sessions_schema1;
DROP TABLE host_periods_schema1;
)";

// What sqlite_schema holds of a database of ours (SQLite's own indexes of
// the UNIQUE and PRIMARY KEY constraints aside): type, name, table.
const std::set<std::tuple<std::string, std::string, std::string>> SchemaObjects = {
    {"table", "sessions", "sessions"},
    {"index", "sessions_by_user", "sessions"},
    {"index", "sessions_by_login", "sessions"},
    {"index", "sessions_open", "sessions"},
    {"table", "host_periods", "host_periods"},
};

// Indexes added to schema 2 after its first files: made by the recorder at
// its open where missing (they change no row, so the version stays), and
// allowed, not required, in a file of ours. A host's sessions were found by
// the unique index while the host led it; the site leads it now.
const char *const LaterIndexes = R"(
CREATE INDEX IF NOT EXISTS sessions_by_host ON sessions (host, login);
)";
const std::set<std::tuple<std::string, std::string, std::string>> LaterObjects = {
    {"index", "sessions_by_host", "sessions"},
};

// Schema 2 to 3: the sessions' idle seconds; the old rows' are unknown.
const char *const UpgradeFrom2 = R"(
ALTER TABLE sessions ADD COLUMN idle INTEGER;
ALTER TABLE sessions ADD COLUMN idle_longest INTEGER;
)";

// How many virtual machine steps between two looks at the clock.
constexpr int ProgressSteps = 10000;

// Lets a Statement finalize itself when an exception passes through, which matters because
// sqlite3_close refuses to close a connection that still has statements.
struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// NULL comes back as an empty string, so callers that must tell the two apart look at the column
// type first.
std::string text(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its byte count, since fetching may convert the value and the
    // count must be that of the converted form. Taking the count also keeps embedded zero bytes.
    const auto *bytes = sqlite3_column_text(statement, column);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes), std::size_t(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

void bindText(sqlite3_stmt *statement, int index, const std::string &value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass temporaries such
    // as the result of searchNeedle().
    sqlite3_bind_text(statement, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
}

// Reads by position: host, user, terminal, login, ended, end_reason, last_seen, site, idle,
// idle_longest. The SELECTs in eachSession() and liveHosts() must keep exactly this order.
HistorySession sessionOf(sqlite3_stmt *statement)
{
    HistorySession session;
    session.host = text(statement, 0);
    session.user = text(statement, 1);
    session.terminal = text(statement, 2);
    session.login = sqlite3_column_int64(statement, 3);
    if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
        session.end = sqlite3_column_int64(statement, 4);
    // NULL leaves the reason unset, while a text that endReasonFromText() does not know becomes
    // Unknown instead of failing the read.
    if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
        session.endReason = endReasonFromText(text(statement, 5)).value_or(EndReason::Unknown);
    session.lastSeen = sqlite3_column_int64(statement, 6);
    session.site = text(statement, 7);
    if (sqlite3_column_type(statement, 8) != SQLITE_NULL)
        session.idle = sqlite3_column_int64(statement, 8);
    if (sqlite3_column_type(statement, 9) != SQLITE_NULL)
        session.idleLongest = sqlite3_column_int64(statement, 9);
    return session;
}

} // namespace

HistoryDatabase::HistoryDatabase(const std::string &path, Mode mode, const std::string &site)
    : m_path(path), m_mode(mode), m_site(site)
{
    try {
        if (mode == Mode::ReadOnly) {
            open(SQLITE_OPEN_READONLY);
            checkSchema();
        } else {
            open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // SQLite opens a file it may not write read-only, silently: the
            // recorder would then lose every session without a word.
            if (sqlite3_db_readonly(m_db, "main") == 1)
                throw HistoryError(m_path + ": cannot be written");
            // Comes before createSchema(), which changes the journal mode even of an existing
            // file: a database that is not ours has to be refused before that.
            checkSchema();
            createSchema();
            upgradeSchema();
            // Runs after the upgrades, because an index made on the schema 1 table would follow it
            // through the rename and vanish when that table is dropped.
            execute(LaterIndexes);
            // The WHERE clause skips the update when nothing has changed, so repeating a session
            // costs no row write. IS NOT compares NULLs as values: an open session stored again as
            // open counts as equal, where <> would give NULL and also miss the change from NULL to
            // an end time.
            m_upsertSession = prepare(
                "INSERT INTO sessions (host, user, terminal, login, ended, end_reason, last_seen, site, idle,"
                " idle_longest) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                " ON CONFLICT (site, host, user, terminal, login) DO UPDATE SET"
                " ended = excluded.ended, end_reason = excluded.end_reason, last_seen = excluded.last_seen,"
                " idle = excluded.idle, idle_longest = excluded.idle_longest"
                " WHERE ended IS NOT excluded.ended OR end_reason IS NOT excluded.end_reason"
                " OR last_seen IS NOT excluded.last_seen OR idle IS NOT excluded.idle"
                " OR idle_longest IS NOT excluded.idle_longest");
            m_upsertPeriod = prepare(
                "INSERT INTO host_periods (host, boot, last_seen, last_send, site) VALUES (?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT (site, host, boot) DO UPDATE SET last_seen = excluded.last_seen,"
                " last_send = excluded.last_send");
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup is repeated here. The
        // statements go before the connection, which could not close while they exist.
        sqlite3_finalize(m_upsertSession);
        sqlite3_finalize(m_upsertPeriod);
        sqlite3_close(m_db);
        throw;
    }
}

HistoryDatabase::~HistoryDatabase()
{
    sqlite3_finalize(m_upsertSession);
    sqlite3_finalize(m_upsertPeriod);
    sqlite3_close(m_db);
}

void HistoryDatabase::open(int flags)
{
    // SQLite usually hands back a connection even when opening fails. fail() takes its message
    // from there, and the constructor's catch block closes it.
    if (sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
        fail("cannot be opened");
    sqlite3_extended_result_codes(m_db, 1);
    // The recorder writes a batch in milliseconds; a reader waits that out.
    sqlite3_busy_timeout(m_db, 5000);
}

// Builds the message while the connection still holds the error. In the transaction blocks the
// exception is therefore complete before ROLLBACK runs and replaces SQLite's error state.
void HistoryDatabase::fail(const std::string &what) const
{
    throw HistoryError(m_path + ": " + what + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory"));
}

// Runs all the statements of a script in turn and stops at the first that fails; those before it
// stay in effect unless a transaction around the call is rolled back.
void HistoryDatabase::execute(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot be written");
}

// The caller owns the result and must finalize it, either through a Statement or, for the two
// upserts, in the destructor. Only the first statement of the text is compiled, so scripts go
// through execute().
sqlite3_stmt *HistoryDatabase::prepare(const char *sql) const
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail("cannot be read");
    return statement;
}

int HistoryDatabase::pragmaInt(const char *sql) const
{
    const Statement statement(prepare(sql));
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        fail("cannot be read");
    return sqlite3_column_int(statement.get(), 0);
}

// Sorts files by user_version: 0 is accepted only from a writer and only when empty, 1 up to
// SchemaVersion needs our application id and our tables, and anything higher is refused. It writes
// nothing to the database, but sets the column fragments for older files.
void HistoryDatabase::checkSchema()
{
    const int found = pragmaInt("PRAGMA user_version");
    const int application = pragmaInt("PRAGMA application_id");
    if (found > SchemaVersion)
        throw HistoryError(m_path + ": written by a newer version of tavrin-web (schema " + std::to_string(found)
                           + ", this one knows " + std::to_string(SchemaVersion) + "); left as it is");
    if (found == 0 && m_mode == Mode::ReadOnly)
        throw HistoryError(m_path + ": holds no session history");
    // A new file is empty: anything in it already belongs to someone else.
    if ((found != 0 && application != ApplicationId)
        || (found == 0 && pragmaInt("SELECT count(*) FROM sqlite_schema") != 0))
        throw HistoryError(m_path + ": is not a session history of tavrin-web; left as it is");
    if (found != 0)
        checkTables();
    // Schema 1 has no site column, so queries select the site as a literal instead. With the site
    // o'brien the fragment is 'o''brien', and each row then reports that site without the query
    // changing shape.
    if (found == 1) {
        char *literal = sqlite3_mprintf("%Q", m_site.c_str());
        m_siteColumn = literal ? literal : "''";
        sqlite3_free(literal);
    }
    // Two NULLs keep columns 8 and 9 in place for sessionOf(), which then leaves both idle values
    // unset. A writer replaces this fragment once upgradeSchema() is through.
    if (found != 0 && found < 3)
        m_idleColumns = "NULL, NULL";
}

// Each step in a transaction of its own; schema 1's copy makes the tables
// of this version at once.
void HistoryDatabase::upgradeSchema()
{
    upgradeFrom1();
    // The version is read again here: a schema 1 file has just gone straight to SchemaVersion and
    // needs no second step, since the idle columns came with its new tables.
    if (pragmaInt("PRAGMA user_version") == 2) {
        execute("BEGIN IMMEDIATE");
        try {
            execute(UpgradeFrom2);
            execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
            execute("COMMIT");
        } catch (...) {
            // Goes to sqlite3_exec directly because execute() would throw if the rollback failed
            // and so hide the error that led here.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    m_idleColumns = "idle, idle_longest";
}

void HistoryDatabase::upgradeFrom1()
{
    if (pragmaInt("PRAGMA user_version") != 1)
        return;
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens before
    // any table has been touched.
    execute("BEGIN IMMEDIATE");
    try {
        // The steps depend on each other: the old tables must be renamed before Schema can create
        // the new ones, and the copy needs both sets before it drops the old.
        execute(UpgradeFrom1);
        execute(Schema);
        char *copy = sqlite3_mprintf(CopyFrom1, m_site.c_str(), m_site.c_str());
        if (!copy)
            fail("cannot be upgraded");
        // The status is kept aside so that the copy text is freed before fail() can throw.
        const int status = sqlite3_exec(m_db, copy, nullptr, nullptr, nullptr);
        sqlite3_free(copy);
        if (status != SQLITE_OK)
            fail("cannot be upgraded");
        execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Set only after the commit: until then the file has no lasting site column, and the literal
    // from checkSchema() remains the right fragment.
    m_siteColumn = "site";
}

// A file that only claims to be ours may hold a view named "sessions" over
// an endless query, or a trigger that runs on every write: every object
// must be the one this version made.
void HistoryDatabase::checkTables()
{
    // The escaped underscore matches only itself. Unescaped, LIKE would take it for any character,
    // and an object named sqliteXview would be passed over unchecked.
    const Statement statement(prepare("SELECT type, name, tbl_name FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    std::set<std::tuple<std::string, std::string, std::string>> found;
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::tuple<std::string, std::string, std::string> object{text(statement.get(), 0), text(statement.get(), 1),
                                                                 text(statement.get(), 2)};
        // Type, name and table must all match, so a view called sessions fails as ("view",
        // "sessions", "sessions") although its name is expected. Columns are not compared here.
        if (!SchemaObjects.count(object) && !LaterObjects.count(object))
            throw HistoryError(m_path + ": holds " + std::get<0>(object) + " \"" + std::get<1>(object)
                               + "\", which a session history of tavrin-web has not; left as it is");
        found.insert(std::move(object));
    }
    if (status != SQLITE_DONE)
        fail("cannot be read");
    // The second pass finds what is absent. LaterObjects is left out of it, since a file from
    // before that index is still ours.
    for (const auto &object : SchemaObjects)
        if (!found.count(object))
            throw HistoryError(m_path + ": lacks the " + std::get<0>(object) + " \"" + std::get<1>(object)
                               + "\" of a session history of tavrin-web; left as it is");
}

// Installs a callback that SQLite runs about every ProgressSteps steps; a nonzero return stops the
// statement with SQLITE_INTERRUPT. The callback keeps the address of m_deadline, so this object
// must stay where it is while the handler is installed. A budget of zero or less removes the
// handler.
void HistoryDatabase::setTimeBudget(std::chrono::milliseconds budget)
{
    m_budget = budget;
    if (budget.count() <= 0) {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_db, ProgressSteps,
        [](void *deadline) -> int {
            return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point *>(deadline)
                     ? 1
                     : 0;
        },
        &m_deadline);
}

// Starts the budget afresh for one query. It is wall-clock time, so what the caller's callback
// spends on each row counts against it too.
void HistoryDatabase::startQuery() const
{
    if (m_budget.count() > 0)
        m_deadline = std::chrono::steady_clock::now() + m_budget;
}

// Tells a query stopped by the deadline from other failures by SQLite's error code. The message
// gives whole seconds, rounded down: a budget of 2500 ms reads as 2 s.
void HistoryDatabase::failRead() const
{
    if (sqlite3_errcode(m_db) == SQLITE_INTERRUPT)
        throw HistoryTimeout(m_path + ": the query took longer than "
                             + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_budget).count())
                             + " s and was stopped; ask for less (a user, a host, a shorter range)");
    fail("cannot be read");
}

void HistoryDatabase::beginRead()
{
    // A plain BEGIN takes no snapshot until the first read, so the count is there to take it now.
    // Queries up to endRead() then see the same state, whatever a writer commits meanwhile.
    if (sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM host_periods", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("cannot be read");
}

void HistoryDatabase::endRead()
{
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}

void HistoryDatabase::createSchema()
{
    // Readers beside the one writer; the log's files stay after the writer
    // closes, so a reader that may not create files still opens it.
    {
        const Statement journal(prepare("PRAGMA journal_mode = WAL"));
        if (sqlite3_step(journal.get()) != SQLITE_ROW || text(journal.get(), 0) != "wal")
            fail("cannot keep a write-ahead log");
    }
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // This setting belongs to the connection and not to the file, so it is made at each writable
    // open, ahead of the early return. With a write-ahead log, NORMAL may lose the latest commits
    // in a power cut but does not corrupt the database.
    execute("PRAGMA synchronous = NORMAL");
    if (pragmaInt("PRAGMA user_version") != 0)
        return;
    // Tables, application id and version appear together or not at all. Tables left behind with
    // version 0 would make checkSchema() refuse the file at the next open.
    execute("BEGIN IMMEDIATE");
    try {
        execute(Schema);
        execute(("PRAGMA application_id = " + std::to_string(ApplicationId)).c_str());
        execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Builds the query from the filters that are set and passes rows on as they are read, returning
// how many it gave. Filter values are bound and never pasted into the SQL; the numbered parameters
// keep their index whichever conditions are present.
int64_t HistoryDatabase::eachSession(const SessionFilter &filter,
                                     const std::function<void(const HistorySession &)> &each, int64_t offset,
                                     int64_t limit) const
{
    // WHERE 1 is always true and lets each condition be appended with AND, whether or not another
    // came before it.
    std::string sql = "SELECT host, user, terminal, login, ended, end_reason, last_seen, " + m_siteColumn + ", "
                    + m_idleColumns + " FROM sessions WHERE 1";
    if (filter.site)
        sql += " AND " + m_siteColumn + " = ?8";
    // SQLite's lower() folds ASCII alone, as the needle is folded.
    if (filter.user)
        sql += filter.partNames ? " AND instr(lower(user), ?1) > 0" : " AND user = ?1";
    if (filter.host)
        sql += filter.partNames ? " AND instr(lower(host), ?2) > 0" : " AND host = ?2";
    // An open session reaches to the present.
    if (filter.from)
        sql += " AND (ended IS NULL OR ended >= ?3)";
    // Together with the lower bound this selects sessions that overlap the range, both ends
    // included: for 100 to 200, a session from 50 to 120 is in, and one that ended at 99 is out.
    if (filter.to)
        sql += " AND login <= ?4";
    // The end is exclusive: a session from 100 to 200 is present at 100 and at 199 but not at 200,
    // so one that starts as another ends is not counted beside it.
    if (filter.at)
        sql += " AND login <= ?5 AND (ended IS NULL OR ended > ?5)";
    const char *const way = filter.newestFirst ? " DESC" : "";
    // The five keys are the columns of the UNIQUE constraint, so no two rows tie and pages cut by
    // LIMIT and OFFSET fit together while the data stays unchanged. Each key takes the same
    // direction, which makes newest first the exact reverse.
    sql += std::string(" ORDER BY login") + way + ", host" + way + ", user" + way + ", terminal" + way + ", "
         + m_siteColumn + way + " LIMIT ?6 OFFSET ?7";
    const Statement statement(prepare(sql.c_str()));
    if (filter.user)
        bindText(statement.get(), 1, filter.partNames ? searchNeedle(*filter.user) : *filter.user);
    if (filter.host)
        bindText(statement.get(), 2, filter.partNames ? searchNeedle(*filter.host) : *filter.host);
    if (filter.from)
        sqlite3_bind_int64(statement.get(), 3, *filter.from);
    if (filter.to)
        sqlite3_bind_int64(statement.get(), 4, *filter.to);
    if (filter.at)
        sqlite3_bind_int64(statement.get(), 5, *filter.at);
    if (filter.site)
        bindText(statement.get(), 8, *filter.site);
    // SQLite reads a limit of -1 as none, while 0 gives no rows. A negative offset counts as 0.
    sqlite3_bind_int64(statement.get(), 6, limit < 0 ? -1 : limit);
    sqlite3_bind_int64(statement.get(), 7, std::max<int64_t>(offset, 0));
    startQuery();
    int64_t given = 0;
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // The session is a temporary that lasts for this call only, so the receiver copies what it
        // wants to keep. Rows handed over before a timeout or an error are not taken back.
        each(sessionOf(statement.get()));
        ++given;
    }
    if (status != SQLITE_DONE)
        failRead();
    return given;
}

// An empty host means all hosts of this database's own site. The site is parameter 2 in both
// forms, so its binding does not depend on whether parameter 1 occurs.
std::vector<HostPeriod> HistoryDatabase::hostPeriods(const std::string &host) const
{
    const std::string where = " WHERE " + m_siteColumn + " = ?2";
    const Statement statement(prepare((host.empty()
        ? "SELECT host, boot, last_seen FROM host_periods" + where + " ORDER BY host, boot"
        : "SELECT host, boot, last_seen FROM host_periods" + where + " AND host = ?1 ORDER BY host, boot").c_str()));
    if (!host.empty())
        bindText(statement.get(), 1, host);
    bindText(statement.get(), 2, m_site);
    std::vector<HostPeriod> found;
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW)
        found.push_back({text(statement.get(), 0), sqlite3_column_int64(statement.get(), 1),
                         sqlite3_column_int64(statement.get(), 2)});
    if (status != SQLITE_DONE)
        fail("cannot be read");
    return found;
}

// Rebuilds, per host of this site, the latest period, the open sessions and those that ended
// within that period. It names the site and idle columns directly, so the file must already have
// the current tables, as it does after a writable open.
std::vector<HostHistory> HistoryDatabase::liveHosts() const
{
    std::map<std::string, HostHistory> hosts;
    {
        // Each host's latest period: the one whose last record came last.
        const Statement statement(prepare(
            "SELECT host, boot, last_seen, last_send FROM host_periods WHERE site = ?1 ORDER BY host, last_seen, boot"));
        bindText(statement.get(), 1, m_site);
        int status = SQLITE_OK;
        while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
            // Rows of one host come in rising last_seen, and each overwrites the one before: with
            // periods last seen at 500 and 900, the one at 900 remains.
            HostHistory &history = hosts[text(statement.get(), 0)];
            history.host = text(statement.get(), 0);
            history.period = HostPeriod{history.host, sqlite3_column_int64(statement.get(), 1),
                                        sqlite3_column_int64(statement.get(), 2)};
            history.lastSend = sqlite3_column_int64(statement.get(), 3);
        }
        if (status != SQLITE_DONE)
            fail("cannot be read");
    }
    const Statement statement(prepare(
        "SELECT host, user, terminal, login, ended, end_reason, last_seen, site, idle, idle_longest FROM sessions"
        " WHERE ended IS NULL AND site = ?1 ORDER BY host, login"));
    bindText(statement.get(), 1, m_site);
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        HistorySession session = sessionOf(statement.get());
        // Creates the entry when the host has open sessions but no period; such a host is still
        // returned, with its period unset.
        HostHistory &history = hosts[session.host];
        history.host = session.host;
        history.open.push_back(std::move(session));
    }
    if (status != SQLITE_DONE)
        fail("cannot be read");
    // The sessions of each latest period that ended (by the host's logins
    // from its boot on, the tracker's lowest).
    const Statement endedStatement(prepare(
        "SELECT host, user, terminal, login, ended, end_reason, last_seen, site, idle, idle_longest FROM sessions"
        " WHERE host = ?1 AND login >= ?2 AND site = ?3 AND ended IS NOT NULL AND last_seen >= ?4"));
    std::vector<HostHistory> live;
    for (auto &[name, history] : hosts) {
        if (history.period) {
            // A statement that has been stepped must be reset before it takes new bindings; this
            // one is reused for each host.
            sqlite3_reset(endedStatement.get());
            bindText(endedStatement.get(), 1, name);
            // Logins are accepted from BootSlackSeconds before the boot time. The last_seen bound
            // then drops sessions that fall into that margin but were not seen after the boot,
            // which belong to an earlier period.
            sqlite3_bind_int64(endedStatement.get(), 2, history.period->boot - BootSlackSeconds);
            bindText(endedStatement.get(), 3, m_site);
            sqlite3_bind_int64(endedStatement.get(), 4, history.period->boot);
            std::vector<HistorySession> ended;
            while ((status = sqlite3_step(endedStatement.get())) == SQLITE_ROW)
                ended.push_back(sessionOf(endedStatement.get()));
            if (status != SQLITE_DONE)
                fail("cannot be read");
            recallEnded(history, std::move(ended));
        }
        // The map is sorted by name, so the hosts come out in that order.
        live.push_back(std::move(history));
    }
    return live;
}

// Stores sessions first and then periods, and throws at the first failure. Outside begin() and
// commit() each row would be committed by itself, and a failure would leave the earlier ones in
// the file.
void HistoryDatabase::write(const TrackerChanges &changes)
{
    for (const HistorySession &session : changes.sessions) {
        sqlite3_stmt *statement = m_upsertSession;
        sqlite3_reset(statement);
        bindText(statement, 1, session.host);
        bindText(statement, 2, session.user);
        bindText(statement, 3, session.terminal);
        sqlite3_bind_int64(statement, 4, session.login);
        // NULL is bound explicitly because sqlite3_reset keeps old bindings: an open session
        // written after a closed one would otherwise inherit its end time.
        if (session.end)
            sqlite3_bind_int64(statement, 5, *session.end);
        else
            sqlite3_bind_null(statement, 5);
        if (session.endReason)
            bindText(statement, 6, endReasonText(*session.endReason));
        else
            sqlite3_bind_null(statement, 6);
        sqlite3_bind_int64(statement, 7, session.lastSeen);
        // The site stored is that of this database object; the session's own site field is not
        // consulted.
        bindText(statement, 8, m_site);
        for (const auto &[index, value] : {std::pair(9, session.idle), std::pair(10, session.idleLongest)}) {
            if (value)
                sqlite3_bind_int64(statement, index, *value);
            else
                sqlite3_bind_null(statement, index);
        }
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail("cannot be written");
    }
    for (std::size_t i = 0; i < changes.periods.size(); ++i) {
        const HostPeriod &period = changes.periods[i];
        sqlite3_stmt *statement = m_upsertPeriod;
        sqlite3_reset(statement);
        bindText(statement, 1, period.host);
        sqlite3_bind_int64(statement, 2, period.boot);
        sqlite3_bind_int64(statement, 3, period.lastSeen);
        // lastSends runs parallel to periods by index; a period without a counterpart there is
        // stored with 0.
        sqlite3_bind_int64(statement, 4, i < changes.lastSends.size() ? changes.lastSends[i] : 0);
        bindText(statement, 5, m_site);
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail("cannot be written");
    }
}

// Deletes this site's sessions that ended before the cutoff and its periods last seen before it; a
// row exactly at the cutoff stays. Open sessions are kept however old they are. The result counts
// sessions alone.
int64_t HistoryDatabase::removeBefore(int64_t cutoff)
{
    const Statement sessions(prepare("DELETE FROM sessions WHERE ended IS NOT NULL AND ended < ?1 AND site = ?2"));
    sqlite3_bind_int64(sessions.get(), 1, cutoff);
    bindText(sessions.get(), 2, m_site);
    if (sqlite3_step(sessions.get()) != SQLITE_DONE)
        fail("cannot be written");
    // Read before the second DELETE, which would replace the count with its own.
    const int64_t removed = sqlite3_changes64(m_db);
    const Statement periods(prepare("DELETE FROM host_periods WHERE last_seen < ?1 AND site = ?2"));
    sqlite3_bind_int64(periods.get(), 1, cutoff);
    bindText(periods.get(), 2, m_site);
    if (sqlite3_step(periods.get()) != SQLITE_DONE)
        fail("cannot be written");
    return removed;
}

void HistoryDatabase::begin()
{
    // Taking the write lock here puts any wait for another writer ahead of the batch instead of in
    // the middle of it.
    execute("BEGIN IMMEDIATE");
}

void HistoryDatabase::commit()
{
    execute("COMMIT");
}

void HistoryDatabase::rollback()
{
    // The result is ignored, so this does not throw and can be called while another error is being
    // handled.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// UNION drops duplicates across the two tables, so a site known only from sessions or only from
// periods is listed once. In a schema 1 file the fragment is a literal, which gives the one
// configured site, or nothing when both tables are empty.
std::vector<std::string> HistoryDatabase::sites() const
{
    const Statement statement(prepare(("SELECT DISTINCT " + m_siteColumn + " FROM host_periods UNION SELECT DISTINCT "
                                       + m_siteColumn + " FROM sessions ORDER BY 1").c_str()));
    std::vector<std::string> found;
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW)
        found.push_back(text(statement.get(), 0));
    if (status != SQLITE_DONE)
        fail("cannot be read");
    return found;
}
