// Reading a spool in runs of consecutive files, side by side.
#include "runreading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Range = std::pair<int32_t, int32_t>;

struct RunCase
{
    int32_t files;
    int runs;
    std::vector<Range> ranges; // run 0 first
};

// Every file once, in order, the runs as even as whole files allow.
TEST(ReadInRuns, RunsCoverEveryFileOnceInOrder)
{
    const RunCase cases[] = {
        {0, 1, {{1, 0}}},
        {1, 1, {{1, 1}}},
        {2047, 1, {{1, 2047}}},
        {2048, 2, {{1, 1024}, {1025, 2048}}},
        {2049, 2, {{1, 1024}, {1025, 2049}}},
        {10, 3, {{1, 3}, {4, 6}, {7, 10}}},
        {65536, 4, {{1, 16384}, {16385, 32768}, {32769, 49152}, {49153, 65536}}},
        {3, 4, {{1, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {5, 0, {{1, 5}}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files in " + std::to_string(c.runs) + " runs");
        std::mutex guard;
        std::vector<Range> ranges(c.ranges.size(), {-1, -1});
        readInRuns(c.files, c.runs, [&](int run, int32_t first, int32_t last) {
            const std::lock_guard lock(guard);
            ranges.at(std::size_t(run)) = {first, last};
        });
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST(ReadInRuns, OneRunIsReadOnTheCallingThread)
{
    std::thread::id reader;
    readInRuns(100, 1, [&](int, int32_t, int32_t) { reader = std::this_thread::get_id(); });
    EXPECT_EQ(reader, std::this_thread::get_id());
}

// A failure in one run ends nothing early: the others read on, and the
// failure comes out once all have ended.
TEST(ReadInRuns, AFailureComesOutAfterEveryRunHasEnded)
{
    std::mutex guard;
    std::vector<int> ended;
    EXPECT_THROW(readInRuns(4000, 4,
                            [&](int run, int32_t, int32_t) {
                                if (run == 1)
                                    throw std::runtime_error("run 1");
                                const std::lock_guard lock(guard);
                                ended.push_back(run);
                            }),
                 std::runtime_error);
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<int>{0, 2, 3}));
}

TEST(ReadInRuns, SmallSpoolsInOneRunLargeOnesInTwoToFour)
{
    EXPECT_EQ(readRuns(0), 1);
    EXPECT_EQ(readRuns(ParallelReadFiles - 1), 1);
    for (const int32_t files : {ParallelReadFiles, 65536}) {
        const int runs = readRuns(files);
        EXPECT_GE(runs, 2) << files;
        EXPECT_LE(runs, 4) << files;
    }
}

} // namespace
