/*
 * Runs one poll loop over the watcher's descriptor and a signalfd, sleeping until the nearest
 * check, retry or wake time. Each turn looks for a stop first, then handles spool changes, a due
 * retry, the check and the retention, and ends with at most one of onSpoolChanged and onWake. The
 * callbacks run on the loop's own thread, so a slow one delays all the rest.
 */
#include "recorderloop.h"

#include "historyrecorder.h"
#include "platformerror.h"
#include "spoollisting.h"
#include "spoolwatcher.h"
#include "timebase.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

constexpr auto CheckPeriod = std::chrono::minutes(1);
constexpr auto RetentionPeriod = std::chrono::hours(24);

// The stop signals arrive as readable data, between two batches, never in
// the middle of one.
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        // Blocked before signalfd, since an unblocked signal would take its default action and end
        // the process instead of waiting to be read.
        sigprocmask(SIG_BLOCK, &m_set, &m_previous);
        m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_fd < 0)
            throw IoError::fromErrno("signalfd", errno);
    }
    ~StopSignals()
    {
        ::close(m_fd);
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
    int fd() const { return m_fd; }
    // Takes the signal that came, so it is not delivered again once the
    // mask is lifted.
    void take()
    {
        signalfd_siginfo info;
        while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    int m_fd = -1;
};

} // namespace

RecorderLoop::RecorderLoop(HistoryRecorder &recorder, SpoolWatcher &watcher, int keepDays)
    : m_recorder(recorder), m_watcher(watcher), m_keepDays(keepDays)
{
}

void RecorderLoop::readChanges()
{
    bool overflowed = false;
    std::vector<std::string> names = m_watcher.changes(overflowed);
    // After an overflow the names are incomplete, so a full listing replaces them.
    if (overflowed)
        names = listSpoolFiles(".");
    if (onSpoolFiles)
        onSpoolFiles(names, overflowed);
    m_recorder.spoolChanged(names);
}

void RecorderLoop::run()
{
    using Steady = std::chrono::steady_clock;
    StopSignals stop;
    auto nextCheck = Steady::now() + CheckPeriod;
    auto nextRetention = Steady::now() + RetentionPeriod;
    // While the database refuses, tried again sooner than the minute's check.
    bool retrying = false;
    Steady::time_point nextRetry = nextCheck;
    for (;;) {
        // The retry time is fixed once per pause; later turns leave it alone, so a stream of
        // changes cannot keep pushing it back.
        if (m_recorder.failing() && !retrying) {
            nextRetry = Steady::now() + m_recorder.retryPause();
            retrying = true;
        }
        auto next = retrying ? std::min(nextRetry, nextCheck) : nextCheck;
        const auto woken = wakeAt ? wakeAt() : std::nullopt;
        if (woken)
            next = std::min(next, *woken);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Steady::now());
        pollfd fds[2] = {{m_watcher.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        // A deadline already past gives a negative wait, raised to 0 because poll takes a negative
        // timeout as endless.
        const int ready = ::poll(fds, 2, int(std::max<int64_t>(0, wait.count())));
        if (ready < 0 && errno != EINTR)
            throw IoError::fromErrno("poll", errno);
        if (fds[1].revents) {
            stop.take();
            return;
        }
        bool changed = false;
        if (fds[0].revents) {
            readChanges();
            changed = true;
        }
        // Cleared first, so if the recorder still fails, the next turn starts a new pause.
        if (retrying && Steady::now() >= nextRetry) {
            retrying = false;
            m_recorder.retryPending();
            changed = true;
        }
        if (Steady::now() >= nextCheck) {
            m_recorder.retryPending();
            m_recorder.checkHosts();
            nextCheck = Steady::now() + CheckPeriod;
            changed = true;
        }
        // Not part of the poll timeout: the minute's check wakes the loop often enough.
        if (Steady::now() >= nextRetention) {
            m_recorder.removeOld(UnixNow(), m_keepDays);
            nextRetention = Steady::now() + RetentionPeriod;
        }
        if (changed && onSpoolChanged)
            onSpoolChanged();
        else if (woken && Steady::now() >= *woken && onWake)
            onWake();
    }
}
