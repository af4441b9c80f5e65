// The viewer's fills over 256 spool files against the bare system calls that
// list and read the same files. Goal: a fill within 2x of the bare calls.
// Run from a Release build; the ratios are printed after the table.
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
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Hosts = 256;
const char *const Bare = "BM_BareSystemCalls";

// 256 hosts of one to three users each, all written just now (up).
void writeSpoolDirectory()
{
    const auto now = int32_t(UnixNow());
    for (int i = 0; i < Hosts; ++i) {
        StatusRecord r;
        r.wd_vers = 1;
        r.wd_type = 1;
        r.wd_sendtime = 3600 + i;
        setFieldText(r.wd_hostname, "host" + std::to_string(i));
        r.wd_loadav = {37, 35, i % 100};
        const int users = 1 + i % 3;
        for (int u = 0; u < users; ++u) {
            setFieldText(r.wd_we[std::size_t(u)].out_line, "win95");
            setFieldText(r.wd_we[std::size_t(u)].out_name, "user" + std::to_string(u));
            r.wd_we[std::size_t(u)].out_time = now - 3600;
            r.wd_we[std::size_t(u)].we_idle = u * 100;
        }
        std::vector<uint8_t> bytes(recordLength(users));
        encodeRecord(r, users, ByteOrder::Spool, bytes);
        writeSpoolFile(spoolFileName(r), bytes);
    }
}

void BM_BareSystemCalls(benchmark::State &state)
{
    std::array<uint8_t, MaxRecordSize> buffer{};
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

template<void (*Fill)(TRwhoClient &, GridRows &)>
void BM_Fill(benchmark::State &state)
{
    TRwhoClient client;
    for (auto _ : state) {
        client.Clear();
        for (const std::string &name : listSpoolFiles("."))
            client.AddFile(name);
        GridRows rows;
        Fill(client, rows);
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_UsersFill(benchmark::State &state) { BM_Fill<fillUsers>(state); }
void BM_UptimeFill(benchmark::State &state) { BM_Fill<fillUptime>(state); }

// What the user waits for: the same fills through the window and its grid.
void BM_WindowUsersFill(benchmark::State &state)
{
    TRwho window;
    for (auto _ : state)
        window.ShowUsers();
}

void BM_WindowUptimeFill(benchmark::State &state)
{
    TRwho window;
    for (auto _ : state)
        window.ShowUptime();
}

BENCHMARK(BM_BareSystemCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsersFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UptimeFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowUsersFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowUptimeFill)->Unit(benchmark::kMicrosecond);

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
            if (median || !times.count(run.run_name.function_name))
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TimeBaseStartup();
    benchmark::Initialize(&argc, argv);

    QTemporaryDir spool;
    const QString previous = QDir::currentPath();
    if (!spool.isValid() || !QDir::setCurrent(spool.path()))
        return EXIT_FAILURE;
    writeSpoolDirectory();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    QDir::setCurrent(previous);

    if (reporter.times.count(Bare)) {
        const double bare = reporter.times[Bare];
        std::printf("\nratio to the bare system calls over %d spool files (goal: within 2x)\n", Hosts);
        for (const auto &[name, time] : reporter.times) {
            if (name != Bare)
                std::printf("  %-22s %8.1f us  %5.2fx\n", name.c_str(), time, time / bare);
        }
    }
    return EXIT_SUCCESS;
}
