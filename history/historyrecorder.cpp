#include "historyrecorder.h"

#include "celltext.h"
#include "platformerror.h"
#include "spoollisting.h"
#include "statusrecord.h"
#include "timebase.h"
#include "trwhoclient.h"
#include "widenedtime.h"

#include <algorithm>
#include <cerrno>

namespace {

// Entries named "LOGIN" stand for a terminal waiting for a login, not a
// user: the views leave them out, and so does the history.
bool isUser(const StatusEntry &entry)
{
    return fieldText(entry.out_name) != "LOGIN";
}

// A record's 32-bit time read as the export reads it: the time nearest `now`,
// so that it holds through 2106; 0 stays 0 (none given).
int64_t widened(int32_t field, int64_t now)
{
    return field == 0 ? 0 : widenedUnixTime(field, now);
}

HostObservation observationOf(const TRwhoClient &client, int32_t entries, int64_t now)
{
    const StatusRecord &record = client.HostRecord;
    HostObservation seen;
    seen.host = shownText(fieldText(record.wd_hostname));
    seen.bootTime = widened(record.wd_boottime, now);
    // This system's daemons (no boot time) send their uptime, no time: a
    // count of seconds, unsigned.
    seen.sendTime = record.wd_boottime == 0 ? int64_t(uint32_t(record.wd_sendtime))
                                            : widened(record.wd_sendtime, now);
    // A daemon's own record is never received: its file's time stands in,
    // as it does for the up rule.
    seen.received = record.wd_recvtime != 0 ? widenedUnixTime(record.wd_recvtime, now) : client.HostModified;
    seen.up = client.HostUp;
    for (int32_t j = 0; j < entries; ++j) {
        const StatusEntry &entry = record.wd_we[std::size_t(j)];
        if (isUser(entry))
            seen.sessions.push_back({shownText(fieldText(entry.out_name)), shownText(fieldText(entry.out_line)),
                                     widened(entry.out_time, now), std::max<int64_t>(0, entry.we_idle)});
    }
    return seen;
}

} // namespace

HistoryRecorder::HistoryRecorder(HistoryStore &database, Report report, PendingLimits limits)
    : m_database(database), m_report(std::move(report)), m_limits(limits)
{
}

HostHistory &HistoryRecorder::historyOf(const std::string &host)
{
    HostHistory &history = m_hosts[host];
    history.host = host;
    return history;
}

void HistoryRecorder::start()
{
    m_hosts.clear();
    for (HostHistory &history : m_database.liveHosts())
        m_hosts[history.host] = std::move(history);
    TrackerChanges changes;
    for (const std::string &name : listSpoolFiles("."))
        readFile(name, ReadKind::Start, changes);
    // What the recorder held open of a host without a file any more ended
    // while it was stopped, at a time nobody knows.
    std::set<std::string> withFile;
    for (const auto &[file, host] : m_fileHosts)
        withFile.insert(host);
    for (auto &[host, history] : m_hosts)
        if (!withFile.count(host))
            changes.append(endOpen(history, EndReason::Unknown));
    commit(changes);
}

void HistoryRecorder::spoolChanged(const std::vector<std::string> &names)
{
    TrackerChanges changes;
    for (const std::string &name : names)
        readFile(name, ReadKind::Following, changes);
    commit(changes);
}

void HistoryRecorder::checkHosts()
{
    TrackerChanges changes;
    std::map<std::string, std::string> hostFiles;
    for (const auto &[file, host] : m_fileHosts)
        hostFiles[host] = file;
    for (auto &[host, history] : m_hosts) {
        if (history.open.empty())
            continue;
        const auto file = hostFiles.find(host);
        if (file == hostFiles.end())
            changes.append(endOpen(history, EndReason::HostDown));
        else
            readFile(file->second, ReadKind::Following, changes);
    }
    commit(changes);
}

int64_t HistoryRecorder::removeOld(int64_t now, int keepDays)
{
    // While writes fail, the rows stay until the next day's turn.
    if (m_failing)
        return 0;
    try {
        m_database.begin();
        const int64_t removed = m_database.removeBefore(now - int64_t(keepDays) * 86400);
        m_database.commit();
        return removed;
    } catch (const HistoryError &e) {
        m_database.rollback();
        m_report(std::string(e.what()) + "; old sessions are removed the next day");
        return 0;
    }
}

std::chrono::seconds HistoryRecorder::retryPause() const
{
    // 2, 4, 8 ... seconds: a server's restart is caught up with at once, a
    // long outage is not hammered.
    return std::chrono::seconds(std::min(60, 2 << std::min(m_failedTries, 5)));
}

void HistoryRecorder::dropOldest()
{
    const auto [sessions, periods] = m_pending.dropOldest(m_limits.sessions, m_limits.periods);
    if (sessions == 0 && periods == 0)
        return;
    // Once an outage, not at every batch of a long one: the total comes
    // with the catching up.
    if (m_droppedSessions == 0 && m_droppedPeriods == 0)
        m_report(m_database.path() + ": still not written; the oldest " + std::to_string(sessions)
                 + " session rows and " + std::to_string(periods)
                 + " host periods kept meanwhile are dropped, and older ones go on being dropped while it lasts");
    m_droppedSessions += sessions;
    m_droppedPeriods += periods;
}

void HistoryRecorder::retryPending()
{
    if (m_failing)
        writePending();
}

void HistoryRecorder::readFile(const std::string &name, ReadKind kind, TrackerChanges &changes)
{
    TRwhoClient client;
    client.AddFile(name);
    int32_t entries = 0;
    try {
        entries = client.ReadHost(1);
    } catch (const IoError &e) {
        // A file removed is no fault: its host's sessions end when the
        // minute's check finds it gone.
        if (e.code() == ENOENT) {
            m_fileHosts.erase(name);
            m_reported.erase(name);
        } else if (m_reported.insert(name).second) {
            m_report(e.what());
        }
        return;
    }
    const int64_t now = UnixNow();
    HostObservation seen = observationOf(client, entries, now);
    if (seen.host.empty()) {
        if (m_reported.insert(name).second)
            m_report("./" + name + ": holds no host record; skipped");
        return;
    }
    m_reported.erase(name);
    m_fileHosts[name] = seen.host;
    changes.append(observe(historyOf(seen.host), seen, kind, now));
}

void HistoryRecorder::commit(const TrackerChanges &changes)
{
    for (const std::string &note : changes.notes)
        m_report(note);
    if (changes.empty())
        return;
    m_pending.absorb(changes);
    dropOldest();
    // A failing database is tried again once a minute, not at every record.
    if (!m_failing)
        writePending();
}

bool HistoryRecorder::writePending()
{
    try {
        m_database.begin();
        m_database.write(m_pending.rows());
        m_database.commit();
    } catch (const HistoryError &e) {
        m_database.rollback();
        if (!m_failing)
            m_report(std::string(e.what()) + "; recording goes on in memory, and what it records is written "
                                              "when the database takes it again (tried again and again, a minute apart at most)");
        m_failing = true;
        ++m_failedTries;
        return false;
    }
    if (m_failing) {
        std::string said = m_database.path() + ": written again; " + std::to_string(m_pending.rows().sessions.size())
                         + " session rows kept meanwhile are in it";
        if (m_droppedSessions > 0 || m_droppedPeriods > 0)
            said += "; " + std::to_string(m_droppedSessions) + " session rows and "
                  + std::to_string(m_droppedPeriods) + " host periods were dropped while it was away";
        m_report(said);
    }
    m_droppedSessions = 0;
    m_droppedPeriods = 0;
    m_failing = false;
    m_failedTries = 0;
    m_pending.clear();
    return true;
}
