#include "postgresstore.h"

#include <libpq-fe.h>

#include <charconv>
#include <limits>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Text columns compare as bytes ("C"), as SQLite's do: the same order of
// sessions from either store, and indexes that serve it.
const char *const Schema = R"(
CREATE TABLE tavrin_schema (version integer NOT NULL);
CREATE TABLE sessions (
    site text COLLATE "C" NOT NULL,
    host text COLLATE "C" NOT NULL,
    "user" text COLLATE "C" NOT NULL,
    terminal text COLLATE "C" NOT NULL,
    login bigint NOT NULL,
    ended bigint,
    end_reason text,
    last_seen bigint NOT NULL,
    idle bigint,
    idle_longest bigint,
    PRIMARY KEY (site, host, "user", terminal, login)
);
CREATE INDEX sessions_by_user ON sessions ("user", login);
CREATE INDEX sessions_by_host ON sessions (host, login);
CREATE INDEX sessions_by_time ON sessions (login, site, ended);
CREATE INDEX sessions_open ON sessions (site, host) WHERE ended IS NULL;
CREATE INDEX sessions_long ON sessions (login) WHERE ended IS NULL OR ended - login > 86400;
CREATE STATISTICS sessions_length ON (ended - login) FROM sessions;
CREATE TABLE host_periods (
    site text COLLATE "C" NOT NULL,
    host text COLLATE "C" NOT NULL,
    boot bigint NOT NULL,
    last_seen bigint NOT NULL,
    last_send bigint NOT NULL,
    PRIMARY KEY (site, host, boot)
);
CREATE TABLE history_key (key text NOT NULL);
CREATE TABLE sites (
    site text COLLATE "C" PRIMARY KEY,
    up integer NOT NULL,
    in_use integer NOT NULL,
    free integer NOT NULL,
    down integer NOT NULL,
    written bigint NOT NULL,
    present text NOT NULL
);
)";

// Indexes changed after the first databases were made: made at a recorder's
// open where missing. They change no row, so the schema's version stays.
// The site and the end beside the login let a range skip, in the index
// itself, the other sites' rows and those that ended before it; the login
// alone was its part. The sessions' lengths are counted too: without, the
// planner takes the long ones for a third of the table and passes their
// index by.
const char *const LaterIndexes = R"(
CREATE INDEX IF NOT EXISTS sessions_by_time ON sessions (login, site, ended);
DROP INDEX IF EXISTS sessions_by_login;
CREATE INDEX IF NOT EXISTS sessions_long ON sessions (login) WHERE ended IS NULL OR ended - login > 86400;
CREATE STATISTICS IF NOT EXISTS sessions_length ON (ended - login) FROM sessions;
)";

// Schema 1 to 2: the sessions' idle seconds; the old rows' are unknown.
const char *const UpgradeFrom1 = "ALTER TABLE sessions ADD COLUMN IF NOT EXISTS idle bigint,"
                                 " ADD COLUMN IF NOT EXISTS idle_longest bigint";

// A session that began more than this long before a range is looked for
// among the long and the open ones alone (sessions_long's own condition).
constexpr const char *LongSession = "86400";

// Advisory lock keys: the schema's making (one transaction at a time), and
// each site's recorder.
constexpr int64_t SchemaLock = 0x5441565253434831; // "TAVRSCH1"

int64_t siteLock(const std::string &site)
{
    // FNV-1a: the same key from every build, on every machine.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : "tavrin-web site " + site) {
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    return int64_t(hash);
}

int64_t number(const char *text)
{
    int64_t value = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), value);
    return value;
}

// libpq's messages end in a newline and may run over several lines.
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    return text;
}

// "PostgreSQL database D on H (user U)", from what the text gives; never
// its password.
std::string nameOf(const std::string &conninfo)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        const std::string reason = error ? oneLine(error) : "out of memory";
        PQfreemem(error);
        throw HistoryError("--database: not a PostgreSQL connection (" + reason + ")");
    }
    std::map<std::string, std::string> given;
    for (PQconninfoOption *option = options; option->keyword; ++option)
        if (option->val && *option->val)
            given[option->keyword] = option->val;
    PQconninfoFree(options);
    std::string name = "PostgreSQL";
    if (given.count("service"))
        name += " service " + given["service"];
    if (given.count("dbname"))
        name += " database " + given["dbname"];
    if (given.count("host"))
        name += " on " + given["host"];
    if (given.count("port"))
        name += " port " + given["port"];
    if (given.count("user"))
        name += " (user " + given["user"] + ")";
    return name;
}

// Whether the connection text or its service names a time limit of its
// own; a text libpq cannot read has none (the connection says why).
bool namesConnectTimeout(const std::string &conninfo)
{
    if (std::getenv("PGCONNECT_TIMEOUT"))
        return true;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (!options)
        return false;
    bool named = false;
    for (PQconninfoOption *option = options; option->keyword; ++option)
        if (option->val && *option->val
            && (std::string(option->keyword) == "connect_timeout" || std::string(option->keyword) == "service"))
            named = true;
    PQconninfoFree(options);
    return named;
}

HistorySession sessionOf(const PGresult *result, int row)
{
    HistorySession session;
    session.host = PQgetvalue(result, row, 0);
    session.user = PQgetvalue(result, row, 1);
    session.terminal = PQgetvalue(result, row, 2);
    session.login = number(PQgetvalue(result, row, 3));
    if (!PQgetisnull(result, row, 4))
        session.end = number(PQgetvalue(result, row, 4));
    if (!PQgetisnull(result, row, 5))
        session.endReason = endReasonFromText(PQgetvalue(result, row, 5)).value_or(EndReason::Unknown);
    session.lastSeen = number(PQgetvalue(result, row, 6));
    session.site = PQgetvalue(result, row, 7);
    if (!PQgetisnull(result, row, 8))
        session.idle = number(PQgetvalue(result, row, 8));
    if (!PQgetisnull(result, row, 9))
        session.idleLongest = number(PQgetvalue(result, row, 9));
    return session;
}

} // namespace

pg_conn *connectPostgres(const std::string &conninfo)
{
    // Those before dbname are the text's to override.
    const bool timed = namesConnectTimeout(conninfo);
    const char *keywords[] = {"connect_timeout", "dbname", "fallback_application_name", nullptr};
    const char *values[] = {timed ? nullptr : ConnectTimeout, conninfo.c_str(), "tavrin-web", nullptr};
    return PQconnectdbParams(keywords, values, 1);
}

struct PostgresStore::Result
{
    std::unique_ptr<PGresult, void (*)(PGresult *)> result{nullptr, PQclear};
    const PGresult *get() const { return result.get(); }
    int rows() const { return PQntuples(result.get()); }
    const char *at(int row, int column) const { return PQgetvalue(result.get(), row, column); }
};

PostgresStore::PostgresStore(const std::string &conninfo, Mode mode, const std::string &site)
    : m_conninfo(conninfo), m_name(nameOf(conninfo)), m_mode(mode), m_site(site)
{
    try {
        connect();
        checkSchema();
        if (mode == Mode::ReadWrite) {
            addLaterIndexes();
            lockSite();
        }
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
}

PostgresStore::~PostgresStore()
{
    PQfinish(m_conn);
}

void PostgresStore::connect()
{
    m_conn = connectPostgres(m_conninfo);
    if (!m_conn)
        throw HistoryError(m_name + ": cannot connect: out of memory");
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw HistoryError(m_name + ": cannot connect: " + oneLine(PQerrorMessage(m_conn)));
    prepareSession();
}

void PostgresStore::prepareSession()
{
    // What the server says of IF EXISTS and the like is no news to the log.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    run("SET client_encoding = 'UTF8'");
    if (m_budget.count() > 0)
        setTimeBudget(m_budget);
}

void PostgresStore::fail(const std::string &what, const PGresult *result) const
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string message = oneLine(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                                : PQerrorMessage(m_conn));
    // 57014: the statement timeout stopped it.
    if (state && std::string(state) == "57014")
        throw HistoryTimeout(m_name + ": the query took longer than "
                             + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_budget).count())
                             + " s and was stopped; ask for less (a user, a host, a shorter range)");
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw HistoryError(m_name + ": the connection is lost: " + message);
    throw HistoryError(m_name + ": " + what + ": " + message);
}

PostgresStore::Result PostgresStore::run(const std::string &sql, const Params &params) const
{
    std::vector<const char *> values;
    for (const auto &param : params)
        values.push_back(param ? param->c_str() : nullptr);
    Result result;
    result.result.reset(PQexecParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                                     nullptr, 0));
    const ExecStatusType status = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail("cannot be used", result.get());
    return result;
}

void PostgresStore::checkSchema()
{
    const Result present = run("SELECT to_regclass('tavrin_schema') IS NOT NULL");
    if (std::string(present.at(0, 0)) != "t") {
        if (m_mode == Mode::ReadOnly)
            throw HistoryError(m_name + ": holds no session history");
        createSchema();
        return;
    }
    const Result version = run("SELECT coalesce(max(version), 0) FROM tavrin_schema");
    const int64_t found = number(version.at(0, 0));
    if (found > SchemaVersion)
        throw HistoryError(m_name + ": written by a newer version of tavrin-web (schema " + std::to_string(found)
                           + ", this one knows " + std::to_string(SchemaVersion) + "); left as it is");
    if (found >= SchemaVersion)
        return;
    if (m_mode == Mode::ReadOnly)
        m_idleColumns = "NULL, NULL";
    else
        upgradeSchema();
}

void PostgresStore::upgradeSchema()
{
    // Under the schema's lock, the version asked again within it: two
    // recorders starting at once upgrade once.
    run("BEGIN");
    try {
        run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(SchemaLock)});
        const Result version = run("SELECT coalesce(max(version), 0) FROM tavrin_schema");
        if (number(version.at(0, 0)) < 2) {
            const Result made = Result{{PQexec(m_conn, UpgradeFrom1), PQclear}};
            if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
                fail("cannot upgrade the history's tables", made.get());
            run("UPDATE tavrin_schema SET version = $1::integer", {std::to_string(SchemaVersion)});
        }
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

std::string PostgresStore::sessionColumns() const
{
    return R"(SELECT host, "user", terminal, login, ended, end_reason, last_seen, site, )" + m_idleColumns
         + " FROM sessions";
}

void PostgresStore::createSchema()
{
    // Two recorders starting at once: the second waits, then finds the
    // tables made.
    run("BEGIN");
    try {
        run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(SchemaLock)});
        // Asked of pg_class as a query, under this statement's snapshot:
        // to_regclass may answer from a catalog snapshot taken before the
        // other recorder's tables were committed.
        const Result present = run("SELECT EXISTS (SELECT 1 FROM pg_class WHERE relname = 'tavrin_schema'"
                                   " AND relnamespace = current_schema()::regnamespace)");
        if (std::string(present.at(0, 0)) != "t") {
            const Result made = Result{{PQexec(m_conn, Schema), PQclear}};
            if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
                fail("cannot make the history's tables", made.get());
            run("INSERT INTO tavrin_schema (version) VALUES ($1::integer)", {std::to_string(SchemaVersion)});
        }
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void PostgresStore::addLaterIndexes()
{
    // Asked first: making an index, even one that is there, takes the
    // tables' owner, and a recorder's role may be granted its rows alone.
    const Result present = run(
        "SELECT to_regclass('sessions_by_time') IS NOT NULL AND to_regclass('sessions_long') IS NOT NULL"
        " AND to_regclass('sessions_by_login') IS NULL AND EXISTS (SELECT 1 FROM pg_statistic_ext"
        " WHERE stxname = 'sessions_length' AND stxnamespace = current_schema()::regnamespace)");
    if (std::string(present.at(0, 0)) == "t")
        return;
    // Under the schema's lock: two recorders starting at once would
    // otherwise both make an index, and the second fail.
    run("BEGIN");
    try {
        run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(SchemaLock)});
        const Result counted = run("SELECT EXISTS (SELECT 1 FROM pg_statistic_ext WHERE stxname = 'sessions_length'"
                                   " AND stxnamespace = current_schema()::regnamespace)");
        const Result made = Result{{PQexec(m_conn, LaterIndexes), PQclear}};
        if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
            fail("cannot index the history", made.get());
        // Counted once now rather than at autovacuum's next pass.
        if (std::string(counted.at(0, 0)) != "t")
            run("ANALYZE sessions");
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void PostgresStore::lockSite()
{
    const Result locked = run("SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(siteLock(m_site))});
    if (std::string(locked.at(0, 0)) != "t")
        throw HistoryError(m_name + ": the site \"" + m_site
                           + "\" is recorded already by another tavrin-web; one recorder per site");
}

void PostgresStore::setTimeBudget(std::chrono::milliseconds budget)
{
    m_budget = budget;
    run("SELECT set_config('statement_timeout', $1, false)", {std::to_string(std::max<int64_t>(budget.count(), 0))});
}

void PostgresStore::beginRead()
{
    run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

void PostgresStore::endRead()
{
    PQclear(PQexec(m_conn, "COMMIT"));
}

int64_t PostgresStore::eachSession(const SessionFilter &filter,
                                   const std::function<void(const HistorySession &)> &each, int64_t offset,
                                   int64_t limit) const
{
    std::string where = " WHERE true";
    Params params;
    const auto param = [&params](std::optional<std::string> value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    };
    if (filter.site)
        where += " AND site = " + param(*filter.site);
    // ASCII folded alone, whatever the database's locale: the same rows as
    // an SQLite file and the present's filter find.
    const auto part = [&param](const char *column, const std::string &text) {
        return std::string(" AND strpos(translate(") + column + ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
             + "'abcdefghijklmnopqrstuvwxyz'), " + param(searchNeedle(text)) + ") > 0";
    };
    if (filter.user)
        where += filter.partNames ? part("\"user\"", *filter.user) : " AND \"user\" = " + param(*filter.user);
    if (filter.host)
        where += filter.partNames ? part("host", *filter.host) : " AND host = " + param(*filter.host);
    // An open session reaches to the present.
    if (filter.from)
        where += " AND (ended IS NULL OR ended >= " + param(std::to_string(*filter.from)) + "::bigint)";
    if (filter.to)
        where += " AND login <= " + param(std::to_string(*filter.to)) + "::bigint";
    if (filter.at) {
        const std::string at = param(std::to_string(*filter.at)) + "::bigint";
        where += " AND login <= " + at + " AND (ended IS NULL OR ended > " + at + ")";
    }
    const std::string columns = sessionColumns();
    std::string sql = columns + where;
    if (filter.from) {
        // The sessions that reach into a range, in three parts apart: those
        // that began in it; those that began within a day before it and
        // ended in it (both found by login, the end read in the index); and
        // the few that began earlier yet lasted longer than a day or are
        // open still. A scan of every login before the range's end would
        // read the whole past.
        const int64_t reach = std::stoll(LongSession);
        const int64_t early = *filter.from > std::numeric_limits<int64_t>::min() + reach
            ? *filter.from - reach
            : std::numeric_limits<int64_t>::min();
        const std::string from = param(std::to_string(*filter.from)) + "::bigint";
        const std::string bound = param(std::to_string(early)) + "::bigint";
        const std::string longOrOpen = std::string("(ended IS NULL OR ended - login > ") + LongSession + ")";
        sql = "(" + sql + " AND login >= " + from + ") UNION ALL (" + columns + where + " AND login >= " + bound
            + " AND login < " + from + " AND ended >= " + from + " AND ended - login <= " + LongSession
            + ") UNION ALL (" + columns + where + " AND login < " + from + " AND " + longOrOpen + ")";
    }
    const std::string way = filter.newestFirst ? " DESC" : "";
    sql += " ORDER BY login" + way + ", host" + way + ", \"user\"" + way + ", terminal" + way + ", site" + way;
    sql += " LIMIT " + param(limit < 0 ? std::nullopt : std::optional(std::to_string(limit))) + "::bigint";
    sql += " OFFSET " + param(std::to_string(std::max<int64_t>(offset, 0))) + "::bigint";

    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    if (!PQsendQueryParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        fail("cannot be read", nullptr);
    // Row by row as the server sends them: a month of sessions takes no
    // more memory than one.
    PQsetSingleRowMode(m_conn);
    int64_t given = 0;
    Result failed;
    try {
        while (PGresult *raw = PQgetResult(m_conn)) {
            Result result{{raw, PQclear}};
            const ExecStatusType status = PQresultStatus(raw);
            if (status == PGRES_SINGLE_TUPLE) {
                each(sessionOf(raw, 0));
                ++given;
            } else if (status != PGRES_TUPLES_OK && !failed.get()) {
                failed = std::move(result);
            }
        }
    } catch (...) {
        // The reader stopped (its output failed): the rest is not wanted.
        if (PGcancel *cancel = PQgetCancel(m_conn)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
        while (PGresult *rest = PQgetResult(m_conn))
            PQclear(rest);
        throw;
    }
    if (failed.get())
        fail("cannot be read", failed.get());
    return given;
}

std::vector<HostPeriod> PostgresStore::hostPeriods(const std::string &host) const
{
    const Result result = host.empty()
        ? run("SELECT host, boot, last_seen FROM host_periods WHERE site = $1 ORDER BY host, boot", {m_site})
        : run("SELECT host, boot, last_seen FROM host_periods WHERE site = $1 AND host = $2 ORDER BY host, boot",
              {m_site, host});
    std::vector<HostPeriod> found;
    for (int row = 0; row < result.rows(); ++row)
        found.push_back({result.at(row, 0), number(result.at(row, 1)), number(result.at(row, 2))});
    return found;
}

std::vector<HostHistory> PostgresStore::liveHosts() const
{
    std::map<std::string, HostHistory> hosts;
    // Each host's latest period: the one whose last record came last.
    const Result periods = run("SELECT host, boot, last_seen, last_send FROM host_periods WHERE site = $1"
                               " ORDER BY host, last_seen, boot",
                               {m_site});
    for (int row = 0; row < periods.rows(); ++row) {
        HostHistory &history = hosts[periods.at(row, 0)];
        history.host = periods.at(row, 0);
        history.period = HostPeriod{history.host, number(periods.at(row, 1)), number(periods.at(row, 2))};
        history.lastSend = number(periods.at(row, 3));
    }
    const Result open = run(sessionColumns() + " WHERE ended IS NULL AND site = $1 ORDER BY host, login",
                            {m_site});
    for (int row = 0; row < open.rows(); ++row) {
        HistorySession session = sessionOf(open.get(), row);
        HostHistory &history = hosts[session.host];
        history.host = session.host;
        history.open.push_back(std::move(session));
    }
    // The sessions of each latest period that ended (by the host's logins
    // from its boot on, the tracker's lowest).
    std::vector<HostHistory> live;
    for (auto &[name, history] : hosts) {
        if (history.period) {
            const Result ended = run(sessionColumns()
                                         + " WHERE host = $1 AND login >= $2::bigint AND site = $3"
                                           " AND ended IS NOT NULL AND last_seen >= $4::bigint",
                                     {name, std::to_string(history.period->boot - BootSlackSeconds), m_site,
                                      std::to_string(history.period->boot)});
            std::vector<HistorySession> rows;
            for (int row = 0; row < ended.rows(); ++row)
                rows.push_back(sessionOf(ended.get(), row));
            recallEnded(history, std::move(rows));
        }
        live.push_back(std::move(history));
    }
    return live;
}

PostgresStore::Params PostgresStore::sessionParams(const HistorySession &session) const
{
    const auto optional = [](const std::optional<int64_t> &value) {
        return value ? std::optional(std::to_string(*value)) : std::nullopt;
    };
    return {m_site,
            session.host,
            session.user,
            session.terminal,
            std::to_string(session.login),
            optional(session.end),
            session.endReason ? std::optional(endReasonText(*session.endReason)) : std::nullopt,
            std::to_string(session.lastSeen),
            optional(session.idle),
            optional(session.idleLongest)};
}

void PostgresStore::write(const TrackerChanges &changes)
{
    for (const HistorySession &session : changes.sessions)
        run(R"(INSERT INTO sessions (site, host, "user", terminal, login, ended, end_reason, last_seen, idle,)"
            " idle_longest) VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7, $8::bigint, $9::bigint, $10::bigint)"
            R"( ON CONFLICT (site, host, "user", terminal, login) DO UPDATE SET)"
            " ended = excluded.ended, end_reason = excluded.end_reason, last_seen = excluded.last_seen,"
            " idle = excluded.idle, idle_longest = excluded.idle_longest"
            " WHERE sessions.ended IS DISTINCT FROM excluded.ended"
            " OR sessions.end_reason IS DISTINCT FROM excluded.end_reason"
            " OR sessions.last_seen IS DISTINCT FROM excluded.last_seen"
            " OR sessions.idle IS DISTINCT FROM excluded.idle"
            " OR sessions.idle_longest IS DISTINCT FROM excluded.idle_longest",
            sessionParams(session));
    for (std::size_t i = 0; i < changes.periods.size(); ++i) {
        const HostPeriod &period = changes.periods[i];
        run("INSERT INTO host_periods (site, host, boot, last_seen, last_send)"
            " VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint)"
            " ON CONFLICT (site, host, boot) DO UPDATE SET last_seen = excluded.last_seen,"
            " last_send = excluded.last_send",
            {m_site, period.host, std::to_string(period.boot), std::to_string(period.lastSeen),
             std::to_string(i < changes.lastSends.size() ? changes.lastSends[i] : 0)});
    }
}

int64_t PostgresStore::removeBefore(int64_t cutoff)
{
    const Result sessions = run("DELETE FROM sessions WHERE ended IS NOT NULL AND ended < $1::bigint AND site = $2",
                                {std::to_string(cutoff), m_site});
    run("DELETE FROM host_periods WHERE last_seen < $1::bigint AND site = $2", {std::to_string(cutoff), m_site});
    return number(PQcmdTuples(const_cast<PGresult *>(sessions.get())));
}

void PostgresStore::begin()
{
    // A server that restarted, or failed over, is reached again here; the
    // site's lock went with the old connection and is taken again.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        PQreset(m_conn);
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw HistoryError(m_name + ": cannot connect: " + oneLine(PQerrorMessage(m_conn)));
        prepareSession();
        if (m_mode == Mode::ReadWrite)
            lockSite();
    }
    run("BEGIN");
}

void PostgresStore::commit()
{
    run("COMMIT");
}

void PostgresStore::rollback()
{
    if (PQstatus(m_conn) == CONNECTION_OK)
        PQclear(PQexec(m_conn, "ROLLBACK"));
}

std::optional<std::string> PostgresStore::storedKey() const
{
    const Result result = run("SELECT key FROM history_key LIMIT 1");
    return result.rows() ? result.at(0, 0) : std::string();
}

std::vector<std::string> PostgresStore::sites() const
{
    const Result result = run("SELECT site FROM host_periods UNION SELECT site FROM sessions ORDER BY 1");
    std::vector<std::string> found;
    for (int row = 0; row < result.rows(); ++row)
        found.push_back(result.at(row, 0));
    return found;
}

int64_t PostgresStore::addMissing(const TrackerChanges &changes)
{
    int64_t added = 0;
    for (const HistorySession &session : changes.sessions) {
        const Result result = run(
            R"(INSERT INTO sessions (site, host, "user", terminal, login, ended, end_reason, last_seen, idle,)"
            " idle_longest) VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7, $8::bigint, $9::bigint, $10::bigint)"
            " ON CONFLICT DO NOTHING",
            sessionParams(session));
        added += number(PQcmdTuples(const_cast<PGresult *>(result.get())));
    }
    for (std::size_t i = 0; i < changes.periods.size(); ++i) {
        const HostPeriod &period = changes.periods[i];
        run("INSERT INTO host_periods (site, host, boot, last_seen, last_send)"
            " VALUES ($1, $2, $3::bigint, $4::bigint, $5::bigint) ON CONFLICT DO NOTHING",
            {m_site, period.host, std::to_string(period.boot), std::to_string(period.lastSeen),
             std::to_string(i < changes.lastSends.size() ? changes.lastSends[i] : 0)});
    }
    return added;
}

void PostgresStore::keepKey(const std::string &fresh)
{
    begin();
    try {
        run("LOCK TABLE history_key IN EXCLUSIVE MODE");
        run("INSERT INTO history_key (key) SELECT $1 WHERE NOT EXISTS (SELECT 1 FROM history_key)", {fresh});
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void PostgresStore::writePresent(const SitePresent &counts, const std::string &document)
{
    begin();
    try {
        run("INSERT INTO sites (site, up, in_use, free, down, written, present)"
            " VALUES ($1, $2::integer, $3::integer, $4::integer, $5::integer, $6::bigint, $7)"
            " ON CONFLICT (site) DO UPDATE SET up = excluded.up, in_use = excluded.in_use, free = excluded.free,"
            " down = excluded.down, written = excluded.written, present = excluded.present",
            {m_site, std::to_string(counts.up), std::to_string(counts.inUse), std::to_string(counts.free),
             std::to_string(counts.down), std::to_string(counts.written), document});
        // Told at the commit, to every tavrin-web that listens.
        run("SELECT pg_notify($1, $2)", {std::string(PresentChannel), m_site});
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

std::vector<SitePresent> PostgresStore::presentSites() const
{
    const Result result = run("SELECT site, up, in_use, free, down, written FROM sites ORDER BY site");
    std::vector<SitePresent> found;
    for (int row = 0; row < result.rows(); ++row)
        found.push_back({result.at(row, 0), number(result.at(row, 1)), number(result.at(row, 2)),
                         number(result.at(row, 3)), number(result.at(row, 4)), number(result.at(row, 5))});
    return found;
}

std::optional<std::string> PostgresStore::present(const std::string &site) const
{
    const Result result = run("SELECT present FROM sites WHERE site = $1", {site});
    if (result.rows() == 0)
        return std::nullopt;
    return std::string(result.at(0, 0));
}
