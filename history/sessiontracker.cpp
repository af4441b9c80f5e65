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

// This system's daemons announce the boot time as the login: nothing to tell
// two sessions of one boot apart by, nor the same one from record to record
// (the second it names moves with the rounding of the uptime).
bool fromOurDaemon(const HostObservation &record)
{
    return record.bootTime == 0;
}

bool sameSession(const HistorySession &held, const SeenSession &seen, bool ours)
{
    if (ours)
        return held.user == seen.user && held.terminal == seen.terminal;
    return keyOf(held) == keyOf(seen);
}

// One held per user and terminal: the latest is the one that may continue.
void remember(HostHistory &history, const HistorySession &session)
{
    std::erase_if(history.interrupted, [&](const HistorySession &s) {
        return s.user == session.user && s.terminal == session.terminal;
    });
    history.interrupted.push_back(session);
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
        history.interrupted.clear();
        history.loggedOut.clear();
    }
    advancePeriod(history, record, changes);

    const bool ours = fromOurDaemon(record);
    if (!ours) { // a BSD host's rows continue by their own key
        history.interrupted.clear();
        history.loggedOut.clear();
    }
    std::vector<HistorySession> stillOpen;
    std::vector<bool> matched(history.open.size(), false);
    std::set<std::pair<std::string, std::string>> listedOurs;
    std::set<Key> listed;
    for (const SeenSession &seen : record.sessions) {
        if (ours ? !listedOurs.insert({seen.user, seen.terminal}).second : !listed.insert(keyOf(seen)).second)
            continue;
        const auto open = std::find_if(history.open.begin(), history.open.end(),
                                       [&](const HistorySession &s) { return sameSession(s, seen, ours); });
        if (open != history.open.end()) {
            matched[std::size_t(open - history.open.begin())] = true;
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
        HistorySession session{record.host, seen.user, seen.terminal, seen.login, std::nullopt, std::nullopt,
                               record.received};
        if (ours) {
            const auto again = std::find_if(history.interrupted.begin(), history.interrupted.end(),
                                            [&](const HistorySession &s) { return sameSession(s, seen, true); });
            if (again != history.interrupted.end()) {
                session.login = again->login;
                history.interrupted.erase(again);
            } else if (history.loggedOut.count({seen.user, seen.terminal})) {
                session.login = seen.login + record.sendTime;
            }
        }
        changes.sessions.push_back(session);
        stillOpen.push_back(session);
    }
    for (std::size_t i = 0; i < history.open.size(); ++i) {
        if (matched[i])
            continue;
        HistorySession &session = history.open[i];
        if (kind == ReadKind::Start) {
            end(session, session.lastSeen, EndReason::Unknown, changes);
            remember(history, session);
        } else {
            end(session, record.received, EndReason::Logout, changes);
            if (ours)
                history.loggedOut.insert({session.user, session.terminal});
        }
    }
    history.open = std::move(stillOpen);
    if (!record.up)
        changes.append(endOpen(history, EndReason::HostDown));
    return changes;
}

TrackerChanges endOpen(HostHistory &history, EndReason reason)
{
    TrackerChanges changes;
    for (HistorySession &session : history.open) {
        end(session, session.lastSeen, reason, changes);
        if (reason != EndReason::Restart)
            remember(history, session);
    }
    history.open.clear();
    return changes;
}
