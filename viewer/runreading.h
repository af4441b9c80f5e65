#pragma once

// A spool of many thousand files is read on several threads, each taking a
// run of consecutive files. The reading is system calls on separate files,
// which the kernel serves side by side: a /16 link's spool shows in about
// two thirds of the time on two cores. Smaller spools, read in a few tens of
// milliseconds, are read on the calling thread: there the threads would
// save nobody a noticeable wait, and under wine, whose server takes every
// open in turn, they cost time without saving any.

#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

// From this many files on, a spool is read in runs on several threads.
constexpr int32_t ParallelReadFiles = 8192;

// How many runs `fileCount` files are read in: one below ParallelReadFiles,
// otherwise one a core, from two to four.
int readRuns(int32_t fileCount);

// Calls `readRun(run, first, last)` for runs 0 to runs - 1, which cover files
// 1 to fileCount in order without overlap; with more than one run, each on a
// thread of its own. Returns when all have ended; then rethrows the first
// exception a run let out, if any.
void readInRuns(int32_t fileCount, int runs,
                const std::function<void(int run, int32_t first, int32_t last)> &readRun);

// Moves a later run's items to the end of what the runs before it gave.
template<typename T>
void appendRun(std::vector<T> &all, std::vector<T> &run)
{
    all.insert(all.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
}
