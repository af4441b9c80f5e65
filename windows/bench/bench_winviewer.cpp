// The Windows viewer's fills through its window over 256 and 4,096 spool
// files, beside the bare Win32 calls that list and read the same files
// (FindFirstFile, CreateFile, GetFileTime, ReadFile): refills of the view
// shown, and fills that change the view. Goal: within 2x, CPU time. Runs under wine on a screen of its own:
//   WINEPREFIX=DIR windows/ui/tests/run-window-test.sh bench_winviewer.exe [ROUNDS]
// The CPU time is the process's: what wine's server does for either side is
// not in it.
#include "benchspool.h"
#include "rwhoviews.h"
#include "spoolfile.h"
#include "spoollisting.h"
#include "statusrecord.h"
#include "timebase.h"
#include "trwho.h"
#include "trwhoclient.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Cost
{
    double wallMs = 0;
    double cpuMs = 0;
};

double wallMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

double cpuMs()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ms = [](FILETIME t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

void bareCalls()
{
    std::array<uint8_t, MaxRecordSize> buffer{};
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"whod.*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        HANDLE file = CreateFileW(found.cFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME written;
        GetFileTime(file, nullptr, nullptr, &written);
        DWORD read = 0;
        ReadFile(file, buffer.data(), DWORD(buffer.size()), &read, nullptr);
        CloseHandle(file);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The core's part of a users fill: the listing, the reading and the rows'
// values, without the window.
void readUsersBare()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    ValueFill fill;
    readUsers(client, fill);
}

// One round: as many runs as fill about 300 ms, the cost of one.
Cost measure(const std::function<void()> &work, int runs)
{
    const double wall = wallMs();
    const double cpu = cpuMs();
    for (int i = 0; i < runs; ++i)
        work();
    return {(wallMs() - wall) / runs, (cpuMs() - cpu) / runs};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Timed
{
    Timed(const char *what, std::function<void()> timed, std::function<void()> untimed = [] {}, int fillsARun = 1)
        : name(what), work(std::move(timed)), before(std::move(untimed)), fills(fillsARun)
    {
    }
    const char *name;
    std::function<void()> work;
    // Run untimed before each round's runs: the view a refill finds shown.
    std::function<void()> before;
    // Fills a run makes: the cost is given per fill.
    int fills;
    int runs = 1;
    std::vector<double> wall;
    std::vector<double> cpu;
};

void paint(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// All take turns, round after round, so that the load of a shared machine
// falls on all alike.
void benchmark(int hosts, int rounds, TRwho &window)
{
    const auto users = [&] { window.ShowUsers(); };
    const auto uptime = [&] { window.ShowUptime(); };
    std::vector<Timed> timed = {
        {"bare calls", bareCalls},
        {"listing (ScanSpool)", [&] { window.ScanSpool(); }},
        {"users read (core)", readUsersBare},
        {"users refill", users, users},
        {"uptime refill", uptime, uptime},
        // A change of view also changes the titles, the row count and the
        // grid's scroll range.
        {"view changed, a fill", [&] { uptime(); users(); }, users, 2},
        {"users refill and paint", [&] { users(); paint(window.handle()); }, users},
        {"uptime refill and paint", [&] { uptime(); paint(window.handle()); }, uptime},
    };
    for (Timed &t : timed) {
        t.before();
        const Cost once = measure(t.work, 1);
        t.runs = std::max(1, int(300.0 / std::max(once.wallMs, 0.01)));
    }
    for (int round = 0; round < rounds; ++round) {
        for (Timed &t : timed) {
            t.before();
            const Cost cost = measure(t.work, t.runs);
            t.wall.push_back(cost.wallMs / t.fills);
            t.cpu.push_back(cost.cpuMs / t.fills);
        }
    }
    std::printf("\n%d spool files, median of %d rounds (goal: within 2x of the bare calls, CPU time)\n", hosts,
                rounds);
    std::printf("  %-24s %10s %7s %10s %7s\n", "", "wall ms", "ratio", "cpu ms", "ratio");
    const double bareWall = median(timed[0].wall);
    const double bareCpu = median(timed[0].cpu);
    for (const Timed &t : timed) {
        const double wall = median(t.wall);
        const double cpu = median(t.cpu);
        std::printf("  %-24s %10.3f %6.2fx %10.3f %6.2fx\n", t.name, wall, wall / bareWall, cpu, cpu / bareCpu);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return EXIT_FAILURE;
    TimeBaseStartup();
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tavrin-bench-" + std::to_string(GetCurrentProcessId()));
    for (const int hosts : {256, 4096}) {
        const std::filesystem::path spool = root / std::to_string(hosts);
        std::filesystem::create_directories(spool);
        std::filesystem::current_path(spool);
        writeBenchSpool(hosts);
        {
            TRwho window(GetModuleHandleW(nullptr));
            ShowWindow(window.handle(), SW_SHOW);
            benchmark(hosts, rounds, window);
        }
        std::filesystem::current_path(previous);
    }
    std::filesystem::remove_all(root);
    CoUninitialize();
    return EXIT_SUCCESS;
}
