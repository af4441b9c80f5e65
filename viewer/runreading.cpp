/*
 * Splits file numbers 1 to fileCount into near-equal consecutive runs and hands them to a
 * callback, run 0 on the calling thread.
 */
#include "runreading.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int MostRuns = 4;

} // namespace

int readRuns(int32_t fileCount)
{
    if (fileCount < ParallelReadFiles)
        return 1;
    const auto cores = int(std::thread::hardware_concurrency());
    // hardware_concurrency may give 0 when the count is unknown; the clamp makes that 2.
    return std::clamp(cores, 2, MostRuns);
}

void readInRuns(int32_t fileCount, int runs,
                const std::function<void(int run, int32_t first, int32_t last)> &readRun)
{
    runs = std::max(1, runs);
    // Ten files in 4 runs start at 1, 3, 6 and 8. The 64-bit product cannot overflow.
    const auto firstOf = [&](int run) { return int32_t(int64_t(fileCount) * run / runs) + 1; };
    if (runs == 1) {
        readRun(0, 1, fileCount);
        return;
    }
    std::mutex guard;
    std::exception_ptr failure;
    // An exception leaving a thread's function would end the program, so each run keeps its own in
    // here.
    const auto runGuarded = [&](int run) {
        try {
            readRun(run, firstOf(run), firstOf(run + 1) - 1);
        } catch (...) {
            const std::lock_guard lock(guard);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(runs - 1));
    try {
        for (int run = 1; run < runs; ++run)
            threads.emplace_back(runGuarded, run);
    } catch (...) {
        // No thread to be had: what was not started is read here.
        for (int run = int(threads.size()) + 1; run < runs; ++run)
            runGuarded(run);
    }
    // Guarded too: an exception here would destroy threads not yet joined, which ends the program.
    runGuarded(0);
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
