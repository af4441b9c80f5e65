// The viewer's fills over 256 and over 10,000 spool files against the bare
// system calls that list and read the same files. Goal: a fill of 256 files
// through the window within 2x of the bare calls, and 10,000 hosts filled
// and painted without the window stalling. Run from a Release build; the
// ratios are printed after the table.
//
// The window's fills, and fills with the window painted after them, also
// over 1,024, 4,096 and 65,536 files: about the hosts of a /22, a /20 and a
// /16 link, what a daemon with the reach "broadcast" gathers there. Goals:
// within 2x of the bare calls at every size, CPU time of the whole process
// (from 2,048 files on the spool is read on several threads); 65,536 files
// filled in under 0.3 s, wall time.
#include "benchspool.h"
#include "rwhodlg.h"
#include "rwhoviews.h"
#include "spoolfile.h"
#include "spoollisting.h"
#include "statusrecord.h"
#include "timebase.h"
#include "trwhoclient.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const Bare = "BM_BareSystemCalls";

// One spool directory per size, made before the benchmarks run.
std::map<int64_t, QString> &spoolDirectories()
{
    static std::map<int64_t, QString> directories;
    return directories;
}

// Runs a benchmark inside the spool directory of state.range(0) hosts.
class InSpool
{
public:
    explicit InSpool(const benchmark::State &state) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(spoolDirectories().at(state.range(0)));
    }
    ~InSpool() { QDir::setCurrent(m_previous); }
    InSpool(const InSpool &) = delete;
    InSpool &operator=(const InSpool &) = delete;

private:
    QString m_previous;
};

// The process's user-mode CPU time over a benchmark's loop, per iteration,
// as the counter "user_us": the part of the CPU time that is not spent in
// the kernel. Where system calls are cheap, it is what shows beside the bare
// calls; on a machine where they are dear, the CPU time hides it.
class UserTime
{
public:
    explicit UserTime(benchmark::State &state) : m_state(state), m_start(now()) {}
    ~UserTime()
    {
        m_state.counters["user_us"] = benchmark::Counter(now() - m_start, benchmark::Counter::kAvgIterations);
    }
    UserTime(const UserTime &) = delete;
    UserTime &operator=(const UserTime &) = delete;

private:
    static double now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec);
    }
    benchmark::State &m_state;
    double m_start;
};

void BM_BareSystemCalls(benchmark::State &state)
{
    const InSpool spool(state);
    std::array<uint8_t, MaxRecordSize> buffer{};
    const UserTime user(state);
    for (auto _ : state) {
        DIR *dir = ::opendir(".");
        std::size_t total = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "whod.", 5) != 0)
                continue;
            struct stat info{};
            ::stat(entry->d_name, &info);
            const int fd = ::open(entry->d_name, O_RDONLY | O_CLOEXEC);
            total += std::size_t(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(total);
    }
}

template<void (*Fill)(TRwhoClient &, ViewFill &)>
void BM_Fill(benchmark::State &state)
{
    const InSpool spool(state);
    TRwhoClient client;
    const UserTime user(state);
    for (auto _ : state) {
        client.Clear();
        for (const std::string &name : listSpoolFiles("."))
            client.AddFile(name);
        ViewFill result;
        Fill(client, result);
        benchmark::DoNotOptimize(result.rows.data());
    }
}

void BM_UsersFill(benchmark::State &state) { BM_Fill<fillUsers>(state); }
void BM_UptimeFill(benchmark::State &state) { BM_Fill<fillUptime>(state); }

// What the user waits for: the same fills through the window and its grid.
void BM_WindowUsersFill(benchmark::State &state)
{
    const InSpool spool(state);
    TRwho window;
    const UserTime user(state);
    for (auto _ : state)
        window.ShowUsers();
}

void BM_WindowUptimeFill(benchmark::State &state)
{
    const InSpool spool(state);
    TRwho window;
    const UserTime user(state);
    for (auto _ : state)
        window.ShowUptime();
}

// What the user sees: the fill, then the whole window painted once.
template<void (TRwho::*Show)()>
void BM_FillAndPaint(benchmark::State &state)
{
    const InSpool spool(state);
    TRwho window;
    window.show();
    const UserTime user(state);
    for (auto _ : state) {
        (window.*Show)();
        benchmark::DoNotOptimize(window.grab());
    }
}

void BM_WindowUsersFillAndPaint(benchmark::State &state) { BM_FillAndPaint<&TRwho::ShowUsers>(state); }
void BM_WindowUptimeFillAndPaint(benchmark::State &state) { BM_FillAndPaint<&TRwho::ShowUptime>(state); }

// What the window paints whatever it shows, for the part of a fill and
// paint that does not grow with the files.
void BM_WindowPaint(benchmark::State &state)
{
    const InSpool spool(state);
    TRwho window;
    window.show();
    window.ShowUsers();
    for (auto _ : state)
        benchmark::DoNotOptimize(window.grab());
}

// The CPU time of the whole process: a large spool is read on several
// threads, and all of their time counts.
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(256)->Arg(10000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
}

// About the hosts of a /22, a /20 and a /16.
constexpr int LinkSizes[] = {1024, 4096, 65536};

void linkSizes(benchmark::internal::Benchmark *b)
{
    for (const int hosts : LinkSizes)
        b->Arg(hosts);
    b->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
}

BENCHMARK(BM_BareSystemCalls)->Apply(sizes);
BENCHMARK(BM_BareSystemCalls)->Apply(linkSizes);
BENCHMARK(BM_WindowUsersFill)->Apply(linkSizes);
BENCHMARK(BM_WindowUptimeFill)->Apply(linkSizes);
BENCHMARK(BM_WindowUsersFillAndPaint)->Apply(linkSizes);
BENCHMARK(BM_WindowUptimeFillAndPaint)->Apply(linkSizes);
BENCHMARK(BM_WindowPaint)->Arg(256)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_UsersFill)->Apply(sizes);
BENCHMARK(BM_UptimeFill)->Apply(sizes);
BENCHMARK(BM_WindowUsersFill)->Apply(sizes);
BENCHMARK(BM_WindowUptimeFill)->Apply(sizes);
BENCHMARK(BM_WindowUsersFillAndPaint)->Apply(sizes);
BENCHMARK(BM_WindowUptimeFillAndPaint)->Apply(sizes);

// Keeps each benchmark's time per iteration (in its unit, microseconds for
// all) so that the ratios to the bare calls can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median))
                continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (median || !times.count(name)) {
                times[name] = run.GetAdjustedRealTime();
                cpuTimes[name] = run.GetAdjustedCPUTime();
                const auto user = run.counters.find("user_us");
                userTimes[name] = user == run.counters.end() ? 0.0 : double(user->second);
            }
        }
    }

    // Wall-clock time, and the process's CPU time: on a machine shared with
    // other work the second is the steadier measure of the fill itself.
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;
    std::map<std::string, double> userTimes;
};

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TimeBaseStartup();
    benchmark::Initialize(&argc, argv);

    const QString previous = QDir::currentPath();
    std::vector<std::unique_ptr<QTemporaryDir>> spools;
    for (const int hosts : {256, 10000, 1024, 4096, 65536}) {
        spools.push_back(std::make_unique<QTemporaryDir>());
        if (!spools.back()->isValid() || !QDir::setCurrent(spools.back()->path()))
            return EXIT_FAILURE;
        writeBenchSpool(hosts);
        spoolDirectories()[hosts] = spools.back()->path();
    }
    QDir::setCurrent(previous);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char *hosts : {"256", "10000", "1024", "4096", "65536"}) {
        const std::string bare = std::string(Bare) + "/" + hosts;
        if (!reporter.times.count(bare))
            continue;
        std::printf("\nratio to the bare system calls over %s spool files (goal: within 2x)\n"
                    "  %-36s %10s %7s %10s %7s %10s\n",
                    hosts, "", "wall us", "ratio", "cpu us", "ratio", "user us");
        std::printf("  %-36s %10.1f %7s %10.1f %7s %10.1f\n", bare.c_str(), reporter.times[bare], "",
                    reporter.cpuTimes[bare], "", reporter.userTimes[bare]);
        for (const auto &[name, time] : reporter.times) {
            if (name == bare || !name.ends_with(std::string("/") + hosts))
                continue;
            const double cpu = reporter.cpuTimes[name];
            std::printf("  %-36s %10.1f %6.2fx %10.1f %6.2fx %10.1f\n", name.c_str(), time,
                        time / reporter.times[bare], cpu, cpu / reporter.cpuTimes[bare], reporter.userTimes[name]);
        }
    }
    return EXIT_SUCCESS;
}
