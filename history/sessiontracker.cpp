#include "sessiontracker.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace {

using Key = std::tuple<std::string, std::string, int64_t>;

Key keyOf(const HistorySession &session)
{
    return {session.user, session.terminal, session.login};
}

Key keyOf(const SeenSession &session)
{
    return {session.user, session.terminal, session.login};
}

bool isNewBoot(const HostHistory &history, const HostObservation &record)
{
    if (!history.period)
        return false;
    if (bootOf(record) > history.period->boot + BootSlackSeconds)
        return true;
    // This system's daemons announce the uptime: less of it than last time
    // means a start in between, however soon after the last one.
    return record.bootTime == 0 && record.sendTime < history.lastSend;
}

void end(HistorySession &session, int64_t at, EndReason reason, TrackerChanges &changes)
{
    session.end = at;
    session.endReason = reason;
    changes.sessions.push_back(session);
}

// The period grows to this record, or begins with it.
void advancePeriod(HostHistory &history, const HostObservation &record, TrackerChanges &changes)
{
    const std::optional<HostPeriod> before = history.period;
    const int64_t lastSendBefore = history.lastSend;
    if (history.period)
        history.period->lastSeen = record.received;
    else
        history.period = HostPeriod{record.host, bootOf(record), record.received};
    history.lastSend = record.sendTime;
    if (history.period != before || history.lastSend != lastSendBefore) {
        changes.periods.push_back(*history.period);
        changes.lastSends.push_back(history.lastSend);
    }
}

} // namespace

void TrackerChanges::append(const TrackerChanges &more)
{
    sessions.insert(sessions.end(), more.sessions.begin(), more.sessions.end());
    periods.insert(periods.end(), more.periods.begin(), more.periods.end());
    lastSends.insert(lastSends.end(), more.lastSends.begin(), more.lastSends.end());
}

int64_t bootOf(const HostObservation &record)
{
    return record.bootTime != 0 ? record.bootTime : record.received - record.sendTime;
}

TrackerChanges observe(HostHistory &history, const HostObservation &record, ReadKind kind)
{
    TrackerChanges changes;
    if (history.host.empty())
        history.host = record.host;
    // An older record than the last one (read late, or again) tells nothing new.
    if (history.period && record.received < history.period->lastSeen)
        return changes;
    if (isNewBoot(history, record)) {
        changes.append(endOpen(history, EndReason::Restart));
        history.period.reset();
    }
    advancePeriod(history, record, changes);

    std::vector<HistorySession> stillOpen;
    std::set<Key> listed;
    for (const SeenSession &seen : record.sessions) {
        if (!listed.insert(keyOf(seen)).second)
            continue;
        const auto open = std::find_if(history.open.begin(), history.open.end(),
                                       [&](const HistorySession &s) { return keyOf(s) == keyOf(seen); });
        if (open != history.open.end()) {
            HistorySession session = *open;
            if (session.lastSeen != record.received) {
                session.lastSeen = record.received;
                changes.sessions.push_back(session);
            }
            stillOpen.push_back(session);
            continue;
        }
        // New, or one that ended "host down" or "unknown" and was never over:
        // the row of the same host, user, terminal and login gets its end
        // cleared.
        const HistorySession session{record.host, seen.user, seen.terminal, seen.login, std::nullopt, std::nullopt,
                                     record.received};
        changes.sessions.push_back(session);
        stillOpen.push_back(session);
    }
    for (HistorySession &session : history.open) {
        if (listed.count(keyOf(session)))
            continue;
        if (kind == ReadKind::Start)
            end(session, session.lastSeen, EndReason::Unknown, changes);
        else
            end(session, record.received, EndReason::Logout, changes);
    }
    history.open = std::move(stillOpen);
    if (!record.up)
        changes.append(endOpen(history, EndReason::HostDown));
    return changes;
}

TrackerChanges endOpen(HostHistory &history, EndReason reason)
{
    TrackerChanges changes;
    for (HistorySession &session : history.open)
        end(session, session.lastSeen, reason, changes);
    history.open.clear();
    return changes;
}
