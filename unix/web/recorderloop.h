#pragma once

#include <functional>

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
