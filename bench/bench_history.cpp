// The session history's costs: the recorder following a /16 link's spool
// (65,536 hosts announcing every 180 s: 364 records a second) with sessions
// changing in every record, beside the bare parse of the same records; and a
// query for one user's year in a 254-host office's database of about a
// million sessions, which the benchmark builds itself.

#include "historydatabase.h"
#include "historyrecorder.h"
#include "spoolfile.h"
#include "statusrecord.h"
#include "trwhoclient.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int LinkHosts = 65536;
constexpr int64_t Day = 86400;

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

private:
    fs::path m_path;
    fs::path m_previous;
};

std::string hostName(int i)
{
    return "pc" + std::to_string(i >> 8) + "-" + std::to_string(i & 255);
}

// Host i's record number n: two users on, one of whom changes with every
// record (the one before logged off, a new one on), so every record ends one
// session and starts another.
void writeRecord(int i, int64_t n, int64_t now)
{
    StatusRecord r;
    r.wd_vers = 1;
    r.wd_type = 1;
    r.wd_sendtime = int32_t(86400 + n * 180);
    r.wd_recvtime = int32_t(now);
    setFieldText(r.wd_hostname, hostName(i));
    setFieldText(r.wd_we[0].out_line, "tty1");
    setFieldText(r.wd_we[0].out_name, "owner");
    r.wd_we[0].out_time = int32_t(now - 3 * 3600);
    setFieldText(r.wd_we[1].out_line, "pts/0");
    setFieldText(r.wd_we[1].out_name, "u" + std::to_string(n % 1000));
    r.wd_we[1].out_time = int32_t(now - 60);
    std::vector<uint8_t> bytes(recordLength(2));
    encodeRecord(r, 2, ByteOrder::Spool, bytes);
    writeSpoolFile(spoolFileName(r), bytes);
}

void writeLink(int64_t now)
{
    for (int i = 0; i < LinkHosts; ++i)
        writeRecord(i, 0, now);
}

// The recorder over a /16's spool, its database holding every host: one
// record renamed into place and read, one transaction, per iteration
// (at 364 records a second a batch rarely holds more than one).
void BM_RecorderFollowsLink(benchmark::State &state)
{
    WorkDir dir("tavrin-bench-recorder");
    const int64_t now = std::time(nullptr);
    writeLink(now);
    HistoryDatabase database("history.sqlite", HistoryDatabase::Mode::ReadWrite);
    HistoryRecorder recorder(database, [](const std::string &) {});
    recorder.start();
    int64_t n = 1;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming(); // the daemon's work, not the recorder's
        writeRecord(i, n, now + n);
        const std::vector<std::string> names{"whod." + hostName(i)};
        state.ResumeTiming();
        recorder.spoolChanged(names);
        i = (i + 1) % LinkHosts;
        ++n;
    }
    state.counters["records/s_at_one_core"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same records read and decoded by the viewer's reader, nothing kept.
void BM_BareParse(benchmark::State &state)
{
    WorkDir dir("tavrin-bench-parse");
    const int64_t now = std::time(nullptr);
    writeLink(now);
    TRwhoClient client;
    int64_t n = 1;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeRecord(i, n, now + n);
        client.Clear();
        client.AddFile("whod." + hostName(i));
        state.ResumeTiming();
        benchmark::DoNotOptimize(client.ReadHost(1));
        i = (i + 1) % LinkHosts;
        ++n;
    }
    state.counters["records/s_at_one_core"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A year of a 254-host office: every host has 11 sessions a working day of
// 300 users, about 1,017,000 sessions; alice is one of them.
class OfficeYear
{
public:
    static constexpr int64_t Start = 1735689600; // 2025-01-01T00:00:00Z
    OfficeYear() : m_dir("tavrin-bench-year")
    {
        HistoryDatabase database("year.sqlite", HistoryDatabase::Mode::ReadWrite);
        std::mt19937 random(7);
        database.begin();
        int64_t sessions = 0;
        for (int64_t day = 0; day < 365; ++day) {
            TrackerChanges changes;
            for (int host = 0; host < 254; ++host) {
                for (int k = 0; k < 11; ++k) {
                    const int user = int(random() % 300);
                    const int64_t login = Start + day * Day + 7 * 3600 + k * 3600 + int64_t(random() % 600);
                    changes.sessions.push_back({"pc" + std::to_string(host), "user" + std::to_string(user), "tty1",
                                                login, login + 3000, EndReason::Logout, login + 2900});
                }
            }
            sessions += int64_t(changes.sessions.size());
            database.write(changes);
        }
        database.commit();
        m_sessions = sessions;
    }
    int64_t sessions() const { return m_sessions; }

private:
    WorkDir m_dir;
    int64_t m_sessions = 0;
};

// Built once for every query benchmark and repetition.
const OfficeYear &officeYear()
{
    static const OfficeYear year;
    return year;
}

void BM_QueryOneUsersYear(benchmark::State &state)
{
    const OfficeYear &year = officeYear();
    const HistoryDatabase database("year.sqlite", HistoryDatabase::Mode::ReadOnly);
    SessionFilter filter;
    filter.user = "user42";
    filter.from = OfficeYear::Start;
    filter.to = OfficeYear::Start + 365 * Day;
    std::size_t found = 0;
    for (auto _ : state) {
        found = database.sessions(filter).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["sessions_in_database"] = double(year.sessions());
    state.counters["sessions_found"] = double(found);
}

// Who was on one host at one instant, in the same database.
void BM_QueryHostAtInstant(benchmark::State &state)
{
    officeYear();
    const HistoryDatabase database("year.sqlite", HistoryDatabase::Mode::ReadOnly);
    SessionFilter filter;
    filter.host = "pc12";
    filter.at = OfficeYear::Start + 200 * Day + 10 * 3600 + 45 * 60;
    std::size_t found = 0;
    for (auto _ : state) {
        found = database.sessions(filter).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["sessions_found"] = double(found);
}

} // namespace

BENCHMARK(BM_RecorderFollowsLink)->Unit(benchmark::kMicrosecond)->Iterations(20000)->Repetitions(3);
BENCHMARK(BM_BareParse)->Unit(benchmark::kMicrosecond)->Iterations(20000)->Repetitions(3);
BENCHMARK(BM_QueryOneUsersYear)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_QueryHostAtInstant)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_MAIN();
