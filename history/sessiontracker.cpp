#include "sessiontracker.h"

#include <algorithm>
#include <map>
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
    if (bootOf(record) > history.period->boot + BootSlackSeconds) {
        // From this system's daemons the boot is derived from the time the
        // record was read, and one read late (queued behind others, or on a
        // stalled machine) names a later boot. Its uptime tells: a host
        // started since the last record has been up no longer than the time
        // since then; one that has been up longer is the same boot, read late.
        return record.bootTime != 0
               || record.sendTime <= record.received - history.period->lastSeen + BootSlackSeconds;
    }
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

// Times further ahead of the recorder's clock than the slack are a wrong
// clock (the storing daemon's, or a file's): taken as the clock, so that one
// bad record cannot hold back every later one, now or after a restart.
HostObservation trustedClock(HostHistory &history, const HostObservation &given, int64_t now,
                             TrackerChanges &changes)
{
    HostObservation record = given;
    const int64_t latest = now + FutureSlackSeconds;
    bool ahead = false;
    if (record.received > latest) {
        record.received = now;
        ahead = true;
    }
    if (history.period && history.period->lastSeen > latest) {
        history.period->lastSeen = now;
        changes.periods.push_back(*history.period);
        changes.lastSends.push_back(history.lastSend);
        ahead = true;
    }
    for (HistorySession &session : history.open)
        if (session.lastSeen > latest) {
            session.lastSeen = now;
            changes.sessions.push_back(session);
            ahead = true;
        }
    if (ahead && !history.clockSaid) {
        history.clockSaid = true;
        changes.notes.push_back(record.host + ": received more than " + std::to_string(FutureSlackSeconds / 60)
                                + " minutes ahead of this machine's clock; taken as received now");
    }
    return record;
}

// Received before the period's last record, and not later by the host's own
// send time (its uptime, or its clock), is read late or again.
bool isOlder(const HostHistory &history, const HostObservation &record)
{
    return history.period && record.received < history.period->lastSeen && record.sendTime <= history.lastSend;
}

// A login before its host's boot, or after its record, is the sender's
// clock gone wrong. The replacement must be the same at every record, or one
// session would become many: the period's boot, or the login already held
// open for that user and terminal.
int64_t trustedLogin(HostHistory &history, const SeenSession &seen, const HostObservation &record,
                     TrackerChanges &changes)
{
    if (seen.login == 0)
        return 0; // unknown, and kept so
    int64_t login = seen.login;
    const int64_t boot = history.period ? history.period->boot : bootOf(record);
    if (login < boot - BootSlackSeconds) {
        login = boot;
    } else if (login > record.received + FutureSlackSeconds) {
        login = record.received;
        for (const HistorySession &open : history.open)
            if (open.user == seen.user && open.terminal == seen.terminal) {
                login = open.login;
                break;
            }
    } else {
        return login;
    }
    if (!history.loginSaid) {
        history.loginSaid = true;
        changes.notes.push_back(record.host + ": login times before the host's boot or after its record; "
                                "recorded as the boot or the record's time");
    }
    return login;
}

// Whether one more session may open: the host's open ones and its new ones
// of the day are bounded.
bool mayOpen(HostHistory &history, std::size_t open, int64_t now, TrackerChanges &changes)
{
    if (open >= MaxOpenSessions) {
        if (!history.openSaid) {
            history.openSaid = true;
            changes.notes.push_back(history.host + ": lists more than " + std::to_string(MaxOpenSessions)
                                    + " sessions open at once; the others are not recorded");
        }
        return false;
    }
    const int64_t day = now / 86400;
    if (history.budgetDay != day) {
        history.budgetDay = day;
        history.newToday = 0;
        history.budgetSaid = false;
    }
    if (history.newToday >= NewSessionsPerDay) {
        if (!history.budgetSaid) {
            history.budgetSaid = true;
            changes.notes.push_back(history.host + ": more than " + std::to_string(NewSessionsPerDay)
                                    + " new sessions today; the others are not recorded until tomorrow");
        }
        return false;
    }
    ++history.newToday;
    return true;
}

// The part of a record's idle span after `since` (the session's last
// sighting, or its login when new). The total stays within the session's
// length whatever the clocks say; a row of before idle was kept begins at
// nothing, its earlier idle unknown and so counted as use, as it was.
// The record's idle is the stretch without input so far: the longest is
// the most any record said, within the session.
void addIdle(HistorySession &session, int64_t since, const SeenSession &seen, int64_t received)
{
    const int64_t length = session.login != 0 ? std::max<int64_t>(0, received - session.login) : INT64_MAX;
    const int64_t added = std::max<int64_t>(0, std::min(seen.idle, received - since));
    const int64_t stretch = std::min(std::max<int64_t>(0, seen.idle), length);
    session.idleLongest = std::max(session.idleLongest.value_or(0), stretch);
    session.idle = std::min(std::max(session.idle.value_or(0) + added, *session.idleLongest), length);
}

} // namespace

void TrackerChanges::append(const TrackerChanges &more)
{
    sessions.insert(sessions.end(), more.sessions.begin(), more.sessions.end());
    periods.insert(periods.end(), more.periods.begin(), more.periods.end());
    lastSends.insert(lastSends.end(), more.lastSends.begin(), more.lastSends.end());
    notes.insert(notes.end(), more.notes.begin(), more.notes.end());
}

int64_t bootOf(const HostObservation &record)
{
    return record.bootTime != 0 ? record.bootTime : record.received - record.sendTime;
}

TrackerChanges observe(HostHistory &history, const HostObservation &given, ReadKind kind, int64_t now)
{
    TrackerChanges changes;
    if (history.host.empty())
        history.host = given.host;
    const HostObservation record = trustedClock(history, given, now, changes);
    if (isOlder(history, record))
        return changes;
    if (isNewBoot(history, record)) {
        changes.append(endOpen(history, EndReason::Restart));
        history.period.reset();
        history.interrupted.clear();
        history.loggedOut.clear();
    }
    advancePeriod(history, record, changes);

    const bool ours = fromOurDaemon(record);
    if (!ours) // a BSD host's rows continue by their own key
        history.loggedOut.clear();
    std::vector<HistorySession> stillOpen;
    std::vector<bool> matched(history.open.size(), false);
    std::set<std::pair<std::string, std::string>> listedOurs;
    std::set<Key> listed;
    for (const SeenSession &listedSession : record.sessions) {
        SeenSession seen = listedSession;
        seen.login = trustedLogin(history, seen, record, changes);
        if (ours ? !listedOurs.insert({seen.user, seen.terminal}).second : !listed.insert(keyOf(seen)).second)
            continue;
        const auto open = std::find_if(history.open.begin(), history.open.end(),
                                       [&](const HistorySession &s) { return sameSession(s, seen, ours); });
        if (open != history.open.end()) {
            matched[std::size_t(open - history.open.begin())] = true;
            HistorySession session = *open;
            const auto idleBefore = std::pair(session.idle, session.idleLongest);
            addIdle(session, session.lastSeen, seen, record.received);
            if (session.lastSeen != record.received || std::pair(session.idle, session.idleLongest) != idleBefore) {
                session.lastSeen = record.received;
                changes.sessions.push_back(session);
            }
            stillOpen.push_back(session);
            continue;
        }
        if (!mayOpen(history, stillOpen.size(), now, changes)) {
            if (ours)
                listedOurs.erase({seen.user, seen.terminal});
            else
                listed.erase(keyOf(seen));
            continue;
        }
        // New, or one that ended "host down" or "unknown" and was never over:
        // the row of the same host, user, terminal and login gets its end
        // cleared.
        HistorySession session{record.host, seen.user, seen.terminal, seen.login, std::nullopt, std::nullopt,
                               record.received};
        // A BSD host's continues by its key anyway: what was held of it is
        // its idle so far.
        int64_t idleSince = seen.login;
        const auto again = std::find_if(history.interrupted.begin(), history.interrupted.end(),
                                        [&](const HistorySession &s) { return sameSession(s, seen, ours); });
        if (again != history.interrupted.end()) {
            session.login = again->login;
            session.idle = again->idle;
            session.idleLongest = again->idleLongest;
            idleSince = again->lastSeen;
            history.interrupted.erase(again);
        } else if (ours && history.loggedOut.count({seen.user, seen.terminal})) {
            session.login = idleSince = seen.login + record.sendTime;
        }
        addIdle(session, idleSince, seen, record.received);
        changes.sessions.push_back(session);
        stillOpen.push_back(session);
    }
    // One of this system's daemons' sessions that ended "host down" or
    // "unknown" and is no longer listed was logged out meanwhile: its user
    // listed again later logged in anew, and must not continue it.
    if (ours) {
        for (const HistorySession &over : history.interrupted)
            history.loggedOut.insert({over.user, over.terminal});
        history.interrupted.clear();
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

void recallEnded(HostHistory &history, std::vector<HistorySession> ended)
{
    // In the order they were last seen, as the tracker met them.
    std::ranges::sort(ended, {}, &HistorySession::lastSeen);
    for (const HistorySession &session : ended) {
        if (!session.endReason || (history.period && session.lastSeen < history.period->boot))
            continue; // open, or of an earlier boot
        switch (*session.endReason) {
        case EndReason::Logout:
            std::erase_if(history.interrupted, [&](const HistorySession &s) {
                return s.user == session.user && s.terminal == session.terminal;
            });
            history.loggedOut.insert({session.user, session.terminal});
            break;
        case EndReason::HostDown:
        case EndReason::Unknown: remember(history, session); break;
        case EndReason::Restart: break;
        }
    }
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
