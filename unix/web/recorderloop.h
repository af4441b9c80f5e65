#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HistoryRecorder;
class SpoolWatcher;

// The recorder's main loop, in the main thread: the spool's changes as they
// come, a check for hosts gone down (and a retry of what the database did not
// take) once a minute, old sessions removed once a day, until SIGTERM or
// SIGINT.
class RecorderLoop
{
public:
    RecorderLoop(HistoryRecorder &recorder, SpoolWatcher &watcher, int keepDays);

    // Called after each batch of changes has been written, and after the
    // minute's check: the web side's cue to tell its pages.
    std::function<void()> onSpoolChanged;
    // Before the recorder's turn, the spool files a batch names (`all`:
    // the kernel dropped news, every file is to be read again).
    std::function<void(const std::vector<std::string> &names, bool all)> onSpoolFiles;
    // Work of the web side's that waits for a time of its own (a change held
    // back): when it is due, if any; onWake is called once it is.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> wakeAt;
    std::function<void()> onWake;

    // Returns when a stop signal came. A database that cannot be written
    // stops nothing (the recorder keeps the changes and the loop has them
    // written again each minute); throws IoError when the spool cannot be
    // watched.
    void run();

private:
    void readChanges();

    HistoryRecorder &m_recorder;
    SpoolWatcher &m_watcher;
    int m_keepDays;
};
