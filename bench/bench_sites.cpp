// The sites' costs in one PostgreSQL: ten sites of 1,000 hosts and a month
// of their sessions (3,000,000), loaded by the benchmark itself into a server
// of its own (initdb in a temporary folder, a Unix socket only, no TCP),
// through the tables the store makes. Measured: tavrin-web --sessions for one
// user's month and for one host at an instant, and /api/sessions for a day
// of one site, each beside the bare SELECT of the same rows through psql;
// and one site's recorder at a /16's record rate (364 records a second) for
// a minute, with its CPU time, its present's and its server backend's.

#include "changesignal.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "officedata.h"
#include "postgresserver.h"
#include "postgresstore.h"
#include "sitepresent.h"
#include "spoolfile.h"
#include "statusrecord.h"
#include "webroutes.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int Sites = 10;
constexpr int HostsPerSite = 1000;
constexpr int UsersPerSite = 3000;
constexpr int Days = 30;
constexpr int SessionsPerHostDay = 10;
constexpr int64_t Day = 86400;
constexpr int64_t MonthStart = 1793491200; // 2026-11-01T00:00:00Z
constexpr const char *Key = "5f2a9c1e0b7d4836a1c0e9f27b3d5a6c8e1f0a2b4c6d8e0f1a3b5c7d9e1f2a3b";

// The cases asked, with the range of the month and of its 20th day.
constexpr const char *AskedUser = "s4u42";
constexpr const char *AskedHost = "s7-pc417";
constexpr const char *AskedAt = "2026-11-20T10:09:59Z"; // within its session of 10:00
constexpr int64_t AskedAtSeconds = MonthStart + 19 * Day + 10 * 3600 + 9 * 60 + 59;
constexpr const char *AskedSite = "site3";
constexpr const char *DayFrom = "2026-11-20T00:00:00Z";
constexpr const char *DayTo = "2026-11-20T23:59:59Z";
constexpr int64_t DayFromSeconds = MonthStart + 19 * Day;
constexpr int64_t DayToSeconds = DayFromSeconds + Day - 1;

std::string siteName(int site)
{
    return "site" + std::to_string(site);
}

std::string hostName(int site, int host)
{
    return "s" + std::to_string(site) + "-pc" + std::to_string(host);
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double threadCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The libpq connection the benchmark loads and inspects through.
class Connection
{
public:
    explicit Connection(const std::string &conninfo) : m_conn(PQconnectdb(conninfo.c_str()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(m_conn));
    }
    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    std::string value(const std::string &sql)
    {
        PGresult *result = PQexec(m_conn, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string error = PQresultErrorMessage(result);
        const std::string first = ok && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        if (!ok)
            throw std::runtime_error(sql + ": " + error);
        return first;
    }

    // Sends `rows` (COPY's text form) into `table (columns)`, a megabyte at
    // a time as `fill` makes them.
    void copy(const std::string &into, const std::function<bool(std::string &)> &fill)
    {
        PGresult *started = PQexec(m_conn, ("COPY " + into + " FROM STDIN").c_str());
        const bool ok = PQresultStatus(started) == PGRES_COPY_IN;
        PQclear(started);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(m_conn));
        std::string chunk;
        bool more = true;
        while (more) {
            chunk.clear();
            more = fill(chunk);
            if (PQputCopyData(m_conn, chunk.data(), int(chunk.size())) != 1)
                throw std::runtime_error(PQerrorMessage(m_conn));
        }
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            throw std::runtime_error(PQerrorMessage(m_conn));
        PGresult *ended = PQgetResult(m_conn);
        const bool done = PQresultStatus(ended) == PGRES_COMMAND_OK;
        const std::string error = PQresultErrorMessage(ended);
        PQclear(ended);
        while (PGresult *rest = PQgetResult(m_conn))
            PQclear(rest);
        if (!done)
            throw std::runtime_error("COPY " + into + ": " + error);
    }

private:
    PGconn *m_conn;
};

// Each host's month: ten sessions a day from 07:00, one an hour, of its
// site's 3,000 users, the last of the month still open. Day by day, as the
// recorders would have written them.
class MonthRows
{
public:
    bool fill(std::string &chunk)
    {
        while (chunk.size() < (1 << 20)) {
            if (m_site == Sites)
                return false;
            const int64_t login = MonthStart + m_day * Day + 7 * 3600 + m_slot * 3600 + int64_t(m_random() % 600);
            const int64_t length = 600 + int64_t(m_random() % 2900);
            const bool open = m_day == Days - 1 && m_slot == SessionsPerHostDay - 1;
            chunk += siteName(m_site) + '\t' + hostName(m_site, m_host) + "\ts" + std::to_string(m_site) + 'u'
                + std::to_string(m_random() % UsersPerSite) + "\ttty1\t" + std::to_string(login) + '\t'
                + (open ? std::string("\\N\t\\N\t") + std::to_string(login + length)
                        : std::to_string(login + length) + "\tlogout\t" + std::to_string(login + length - 60))
                + '\n';
            ++rows;
            step();
        }
        return true;
    }
    int64_t rows = 0;

private:
    void step()
    {
        if (++m_slot < SessionsPerHostDay)
            return;
        m_slot = 0;
        if (++m_host < HostsPerSite)
            return;
        m_host = 0;
        if (++m_site < Sites)
            return;
        m_site = 0;
        if (++m_day == Days)
            m_site = Sites;
    }
    std::mt19937 m_random{7};
    int m_day = 0, m_site = 0, m_host = 0, m_slot = 0;
};

// The server, its database of the ten sites' month, and its key; built once
// for every benchmark, stopped and removed at the end.
class SitesMonth
{
public:
    SitesMonth()
    {
        if (!server.problem.empty())
            throw std::runtime_error("PostgreSQL: " + server.problem);
        conninfo = server.freshDatabase();
        const auto started = std::chrono::steady_clock::now();
        {
            // The store makes its own tables: the real schema, indexes and all.
            PostgresStore store(conninfo, HistoryStore::Mode::ReadWrite, siteName(0));
            store.keepKey(Key);
        }
        Connection connection(conninfo);
        MonthRows month;
        connection.copy(R"(sessions (site, host, "user", terminal, login, ended, end_reason, last_seen))",
                        [&month](std::string &chunk) { return month.fill(chunk); });
        int period = 0;
        connection.copy("host_periods (site, host, boot, last_seen, last_send)", [&period](std::string &chunk) {
            for (; period < Sites * HostsPerSite; ++period)
                chunk += siteName(period / HostsPerSite) + '\t' + hostName(period / HostsPerSite, period % HostsPerSite)
                    + '\t' + std::to_string(MonthStart - Day) + '\t' + std::to_string(MonthStart + Days * Day) + '\t'
                    + std::to_string(MonthStart + Days * Day) + '\n';
            return false;
        });
        // What autovacuum would have done by the time a month is in.
        connection.value("VACUUM ANALYZE sessions");
        connection.value("VACUUM ANALYZE host_periods");
        sessions = month.rows;
        loadSeconds = seconds(std::chrono::steady_clock::now() - started);
        databaseBytes = std::stod(connection.value("SELECT pg_database_size(current_database())"));
        std::printf("# loaded %lld sessions of %d sites in %.1f s; database %.0f MB\n", (long long)sessions, Sites,
                    loadSeconds, databaseBytes / 1e6);
        std::fflush(stdout);
    }

    PostgresServer server;
    std::string conninfo;
    int64_t sessions = 0;
    double loadSeconds = 0;
    double databaseBytes = 0;
};

SitesMonth *sitesMonth(benchmark::State &state)
{
    static std::unique_ptr<SitesMonth> month;
    static std::string problem;
    if (!month && problem.empty()) {
        try {
            month = std::make_unique<SitesMonth>();
        } catch (const std::exception &e) {
            problem = e.what();
        }
    }
    if (!month)
        state.SkipWithError(problem.c_str());
    return month.get();
}

// Runs a program to its end, its output thrown away; its wall time, or a
// negative one when it failed. `cpu`: its user and system time.
double runProgram(const std::vector<std::string> &args, double &cpu)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = seconds(std::chrono::steady_clock::now() - started);
    cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

void timeProgram(benchmark::State &state, const std::vector<std::string> &args)
{
    double cpu = 0;
    for (auto _ : state) {
        const double wall = runProgram(args, cpu);
        if (wall < 0) {
            state.SkipWithError(("failed: " + args[0] + " " + args[1]).c_str());
            return;
        }
        state.SetIterationTime(wall);
    }
    state.counters["cpu_ms"] = cpu * 1000;
}

std::vector<std::string> tavrinWeb(const SitesMonth &month, std::vector<std::string> asked)
{
    asked.insert(asked.begin(), {TAVRIN_WEB_PROGRAM, "--sessions", "--database=" + month.conninfo});
    return asked;
}

const std::string Columns = R"(SELECT host, "user", terminal, login, ended, end_reason, last_seen, site FROM sessions)";
const std::string Order = R"( ORDER BY login, host, "user", terminal, site)";

// The bare references: the same rows by the same SELECT as the store's
// (a range's sessions in its three parts), written out.
std::string rangeSql(const std::string &where, int64_t from)
{
    const std::string start = std::to_string(from);
    return "(" + Columns + where + " AND login >= " + start + ") UNION ALL (" + Columns + where
        + " AND login >= " + std::to_string(from - Day) + " AND login < " + start + " AND ended >= " + start
        + " AND ended - login <= 86400) UNION ALL (" + Columns + where + " AND login < " + start
        + " AND (ended IS NULL OR ended - login > 86400))" + Order;
}

std::string userSql()
{
    const std::string where = std::string(R"( WHERE "user" = ')") + AskedUser + "' AND (ended IS NULL OR ended >= "
        + std::to_string(MonthStart) + ") AND login <= " + std::to_string(MonthStart + Days * Day - 1);
    return rangeSql(where, MonthStart);
}

std::string hostSql()
{
    const std::string at = std::to_string(AskedAtSeconds);
    return Columns + " WHERE host = '" + AskedHost + "' AND login <= " + at + " AND (ended IS NULL OR ended > " + at
        + ")" + Order;
}

std::string siteDaySql()
{
    const std::string where = std::string(" WHERE site = '") + AskedSite + "' AND (ended IS NULL OR ended >= "
        + std::to_string(DayFromSeconds) + ") AND login <= " + std::to_string(DayToSeconds);
    return rangeSql(where, DayFromSeconds) + " LIMIT " + std::to_string(MaxPageSessions + 1);
}

// psql printing the rows, as a person would ask.
std::vector<std::string> psql(const SitesMonth &month, const std::string &sql)
{
    return {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-d", month.conninfo, "-c", sql};
}

// The floor: a connection made and the rows fetched through libpq, in
// this process; nothing printed.
void bareSelect(benchmark::State &state, const std::string &sql)
{
    const SitesMonth *month = sitesMonth(state);
    if (!month)
        return;
    int rows = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        PGconn *conn = PQconnectdb(month->conninfo.c_str());
        PGresult *result = PQexec(conn, sql.c_str());
        rows = PQntuples(result);
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        PQfinish(conn);
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - started));
        if (!ok) {
            state.SkipWithError("the bare SELECT failed");
            return;
        }
    }
    state.counters["rows"] = rows;
}

void BM_SessionsUserMonth(benchmark::State &state)
{
    if (const SitesMonth *month = sitesMonth(state)) {
        timeProgram(state, tavrinWeb(*month, {std::string("--user=") + AskedUser, "--from=2026-11-01T00:00:00Z",
                                              "--to=2026-11-30T23:59:59Z"}));
        state.counters["sessions_in_database"] = double(month->sessions);
    }
}

void BM_PsqlUserMonth(benchmark::State &state)
{
    if (const SitesMonth *month = sitesMonth(state))
        timeProgram(state, psql(*month, userSql()));
}

void BM_SessionsHostAt(benchmark::State &state)
{
    if (const SitesMonth *month = sitesMonth(state))
        timeProgram(state, tavrinWeb(*month, {std::string("--host=") + AskedHost, std::string("--at=") + AskedAt}));
}

void BM_PsqlHostAt(benchmark::State &state)
{
    if (const SitesMonth *month = sitesMonth(state))
        timeProgram(state, psql(*month, hostSql()));
}

void BM_BareUserMonth(benchmark::State &state)
{
    bareSelect(state, userSql());
}

void BM_BareHostAt(benchmark::State &state)
{
    bareSelect(state, hostSql());
}

void BM_BareSiteDay(benchmark::State &state)
{
    bareSelect(state, siteDaySql());
}

// The present is not asked here.
class NoOffice : public OfficeData
{
public:
    std::string now() override { return "{}\n"; }
    std::string metrics() override { return ""; }
    std::shared_ptr<const OfficeModel> model() override { return std::make_shared<OfficeModel>(); }
};

// /api/sessions as the server answers it (a connection of its own per
// request), one page of up to 10,000 sessions: a day of one site.
void BM_ApiSessionsSiteDay(benchmark::State &state)
{
    const SitesMonth *month = sitesMonth(state);
    if (!month)
        return;
    NoOffice office;
    DatabaseHistory history(month->conninfo);
    const WebRoutes routes([] { return WebAccess(AccessLists{}, {{0x7F000001, 8}}); }, office, &history,
                           [] { return MonthStart + Days * Day; });
    WebRequest request;
    request.method = "GET";
    request.path = "/api/sessions";
    request.query = {{"site", AskedSite}, {"from", DayFrom}, {"to", DayTo}, {"limit", std::to_string(MaxPageSessions)}};
    request.client = "127.0.0.1";
    request.headerCount = 3;
    request.authorization = std::string("Bearer ") + Key;
    WebResponse response;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        response = routes.answer(request);
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - started));
        if (response.status != 200) {
            state.SkipWithError(("/api/sessions: " + std::to_string(response.status) + " " + response.body).c_str());
            return;
        }
    }
    const nlohmann::json document = nlohmann::json::parse(response.body);
    int64_t ofSite = 0;
    for (const auto &session : document["sessions"])
        ofSite += session.value("site", "") == AskedSite;
    state.counters["sessions_answered"] = double(document["sessions"].size());
    // Fewer than answered: the routes took no site= and gave every site's.
    state.counters["of_the_site"] = double(ofSite);
    state.counters["answer_kB"] = double(response.body.size()) / 1000;
}

// The store's own query for the same day of one site, as the routes ask it
// with a site: one connection, the rows read one by one.
void BM_StoreSiteDay(benchmark::State &state)
{
    const SitesMonth *month = sitesMonth(state);
    if (!month)
        return;
    SessionFilter filter;
    filter.site = AskedSite;
    filter.from = DayFromSeconds;
    filter.to = DayToSeconds;
    int64_t found = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto store = openHistoryStore(month->conninfo, HistoryStore::Mode::ReadOnly, AskedSite);
        found = store->eachSession(filter, [](const HistorySession &s) { benchmark::DoNotOptimize(s.login); }, 0,
                                   MaxPageSessions + 1);
        state.SetIterationTime(seconds(std::chrono::steady_clock::now() - started));
    }
    state.counters["sessions_found"] = double(found);
}

void BM_PsqlSiteDay(benchmark::State &state)
{
    if (const SitesMonth *month = sitesMonth(state))
        timeProgram(state, psql(*month, siteDaySql()));
}

// A fresh directory that is the working directory for the object's lifetime.
class WorkDir
{
public:
    explicit WorkDir(const std::string &name) : m_previous(fs::current_path())
    {
        m_path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        fs::current_path(m_path);
    }
    ~WorkDir()
    {
        fs::current_path(m_previous);
        fs::remove_all(m_path);
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

private:
    fs::path m_path;
    fs::path m_previous;
};

// Host `host` of the recorded site, its record number n, sent and received
// now: two users on, one of whom changes with every record, so every record
// ends one session and starts another.
void writeRecord(int host, int64_t n, int64_t boot)
{
    const int64_t now = std::time(nullptr);
    StatusRecord r;
    r.wd_vers = 1;
    r.wd_type = 1;
    r.wd_sendtime = int32_t(now);
    r.wd_recvtime = int32_t(now);
    r.wd_boottime = int32_t(boot);
    setFieldText(r.wd_hostname, hostName(0, host));
    setFieldText(r.wd_we[0].out_line, "tty1");
    setFieldText(r.wd_we[0].out_name, "owner");
    r.wd_we[0].out_time = int32_t(boot + 60);
    setFieldText(r.wd_we[1].out_line, "pts/0");
    setFieldText(r.wd_we[1].out_name, "s0u" + std::to_string(n % UsersPerSite));
    r.wd_we[1].out_time = int32_t(now - 1);
    std::vector<uint8_t> bytes(recordLength(2));
    encodeRecord(r, 2, ByteOrder::Spool, bytes);
    writeSpoolFile(spoolFileName(r), bytes);
}

// The CPU time (user and system) of a process, from /proc.
double processCpu(const std::string &pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

constexpr int LinkRate = 364; // records a second: 65,536 hosts every 180 s

// Site 0's recorder over its 1,000 hosts' spool while the other nine
// sites' month is in the database: records come at a /16's rate for
// `state.range(0)` seconds, each recorded as it comes (one transaction),
// and the site's present written every two seconds as tavrin-web does.
void BM_RecorderAtLinkRate(benchmark::State &state)
{
    const SitesMonth *month = sitesMonth(state);
    if (!month)
        return;
    WorkDir dir("tavrin-bench-sites-recorder");
    const int64_t boot = std::time(nullptr) - Day;
    for (int host = 0; host < HostsPerSite; ++host)
        writeRecord(host, 0, boot);
    int64_t reports = 0;
    PostgresStore store(month->conninfo, HistoryStore::Mode::ReadWrite, siteName(0));
    HistoryRecorder recorder(store, [&reports](const std::string &line) {
        if (reports++ < 3)
            std::fprintf(stderr, "# the recorder: %s\n", line.c_str());
    });
    recorder.start();
    Connection inspector(month->conninfo);
    const std::string backend
        = inspector.value("SELECT pid FROM pg_stat_activity WHERE application_name = 'tavrin-web' LIMIT 1");
    ChangeSignal changes;
    SpoolOffice office(changes);
    const int64_t records = int64_t(state.range(0)) * LinkRate;
    for (auto _ : state) {
        double recorderCpu = 0, presentCpu = 0;
        const double backendBefore = processCpu(backend);
        const auto started = std::chrono::steady_clock::now();
        auto lastPresent = started - std::chrono::seconds(2);
        for (int64_t n = 0; n < records; ++n) {
            std::this_thread::sleep_until(started + std::chrono::microseconds(n * 1000000 / LinkRate));
            const int host = int(n % HostsPerSite);
            writeRecord(host, n + 1, boot);
            const double before = threadCpu();
            recorder.spoolChanged({"whod." + hostName(0, host)});
            const double between = threadCpu();
            recorderCpu += between - before;
            changes.raise();
            if (std::chrono::steady_clock::now() - lastPresent >= std::chrono::seconds(2)) {
                lastPresent = std::chrono::steady_clock::now();
                const std::string document = office.now();
                store.writePresent(countPresent(siteName(0), document, std::time(nullptr)), document);
                presentCpu += threadCpu() - between;
            }
        }
        const double wall = seconds(std::chrono::steady_clock::now() - started);
        state.SetIterationTime(wall);
        state.counters["records"] = double(records);
        state.counters["records_per_s"] = double(records) / wall;
        state.counters["recorder_core_share"] = recorderCpu / wall;
        state.counters["present_core_share"] = presentCpu / wall;
        state.counters["backend_core_share"] = (processCpu(backend) - backendBefore) / wall;
        state.counters["recorder_us_per_record"] = recorderCpu / double(records) * 1e6;
    }
    state.counters["reports"] = double(reports);
}

} // namespace

// Each query run nine times: the median is the figure.
#define QUERY(name) BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->DisplayAggregatesOnly(true)
QUERY(BM_SessionsUserMonth);
QUERY(BM_PsqlUserMonth);
QUERY(BM_BareUserMonth);
QUERY(BM_SessionsHostAt);
QUERY(BM_PsqlHostAt);
QUERY(BM_BareHostAt);
QUERY(BM_ApiSessionsSiteDay);
QUERY(BM_StoreSiteDay);
QUERY(BM_PsqlSiteDay);
QUERY(BM_BareSiteDay);
BENCHMARK(BM_RecorderAtLinkRate)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Arg(60);
BENCHMARK_MAIN();
