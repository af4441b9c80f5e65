#pragma once

// The recorder over the working directory's spool: reads records with the
// viewer's own reader (the same hosts, decoding and "LOGIN" rule as the
// views), keeps what the tracker makes of them in the database, and never
// writes into the spool.

#include "historystore.h"
#include "pendingchanges.h"
#include "sessiontracker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Kept while the database is away: a day of a large site at its busiest
// (254 hosts, each at the tracker's daily budget of new sessions) and
// more. Beyond, the oldest rows go: said when it starts, with its count,
// and the whole count said again on catching up.
struct PendingLimits
{
    std::size_t sessions = 600000;
    std::size_t periods = 100000;
};

class HistoryRecorder
{
public:
    // `report` gets each problem worth a line in the log: a spool file that
    // cannot be read (once, until it reads again), what the tracker says of
    // a peer, the database failing and catching up.
    using Report = std::function<void(const std::string &)>;

    HistoryRecorder(HistoryStore &database, Report report, PendingLimits limits = {});

    // Reads every spool file; sessions the database holds open that no file
    // lists any more end "unknown". One transaction.
    void start();
    // Reads the named spool files again (written, renamed into place or
    // removed). One transaction.
    void spoolChanged(const std::vector<std::string> &names);
    // Ends the sessions of hosts whose record stopped coming ("host down").
    void checkHosts();
    // Removes what ended more than `keepDays` days before `now`; returns the
    // sessions removed (0 when the database cannot be written: said).
    int64_t removeOld(int64_t now, int keepDays);

    // A database that cannot be written (a full disk, a failed write, a
    // server away) stops nothing: the changes are kept in memory, in order,
    // one row each, and written when it takes them again. Said once when it
    // starts failing and once when it has caught up. The loop calls this
    // after retryPause(): a pause that grows with each failed try, to a
    // minute at most.
    void retryPending();
    bool failing() const { return m_failing; }
    std::chrono::seconds retryPause() const;

private:
    void readFile(const std::string &name, ReadKind kind, TrackerChanges &changes);
    void commit(const TrackerChanges &changes);
    bool writePending();
    HostHistory &historyOf(const std::string &host);
    void dropOldest();

    HistoryStore &m_database;
    Report m_report;
    PendingLimits m_limits;
    std::map<std::string, HostHistory> m_hosts; // by host name
    std::map<std::string, std::string> m_fileHosts; // spool file name -> host it named last
    std::set<std::string> m_reported; // files whose failure was said already
    PendingChanges m_pending;         // not written yet
    bool m_failing = false;
    int m_failedTries = 0;
    std::size_t m_droppedSessions = 0; // since the database last took a write
    std::size_t m_droppedPeriods = 0;
};
