#pragma once

#include <functional>

class HistoryRecorder;
class SpoolWatcher;

// The recorder's main loop, in the main thread: the spool's changes as they
// come, a check for hosts gone down once a minute, old sessions removed once
// a day, until SIGTERM or SIGINT.
class RecorderLoop
{
public:
    RecorderLoop(HistoryRecorder &recorder, SpoolWatcher &watcher, int keepDays);

    // Called after each batch of changes has been written, and after the
    // minute's check: the web side's cue to tell its pages.
    std::function<void()> onSpoolChanged;

    // Returns when a stop signal came. Throws HistoryError when the database
    // cannot be written and IoError when the spool cannot be read.
    void run();

private:
    void readChanges();

    HistoryRecorder &m_recorder;
    SpoolWatcher &m_watcher;
    int m_keepDays;
};
