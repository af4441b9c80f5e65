/*
 * Runs the session tracker on scripted records of one host, pc1, and compares the rows its changes
 * would leave in a database. A table entry is a list of steps; rowsAfter turns a step into a call
 * of observe or endOpen, hands the same HostHistory from call to call, and applies the returned
 * changes to Rows, which keeps them in maps. A restart step replaces that history with one rebuilt
 * from the rows, so whatever the tracker knew beyond them is gone. The later tests call observe
 * directly to check caps, notes and repeated records.
 */
#include "historyrows.h"
#include "sessiontracker.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

// The rows a database would hold after the tracker's changes: one per host,
// user, terminal and login, one per host and boot, the last write winning.
class Rows
{
public:
    // Writing a key again replaces the whole row, so a session that continues after an end loses
    // that end as well. The login is part of the key: if the tracker reported a continued session
    // with its login a second off, a second row would appear and the case would fail.
    void apply(const TrackerChanges &changes)
    {
        for (const HistorySession &s : changes.sessions)
            m_sessions[{s.host, s.user, s.terminal, s.login}] = s;
        for (std::size_t i = 0; i < changes.periods.size(); ++i) {
            const HostPeriod &p = changes.periods[i];
            // at() throws if the tracker returned fewer send times than periods, where plain
            // indexing would read past the end.
            m_periods[{p.host, p.boot}] = {p, changes.lastSends.at(i)};
        }
    }
    // What a database of these rows gives a recorder started again, as the
    // stores give it: the latest period, its open rows, and its ended ones.
    HostHistory reloaded() const
    {
        HostHistory history;
        history.host = "pc1";
        // The map goes by boot, not by last sighting, so the latest period has to be searched for.
        // With >= the later boot wins when two periods were last seen at the same moment.
        for (const auto &[key, period] : m_periods)
            if (!history.period || period.first.lastSeen >= history.period->lastSeen) {
                history.period = period.first;
                history.lastSend = period.second;
            }
        std::vector<HistorySession> ended;
        // Open and ended rows are taken from all boots, in the map's order of host, user, terminal
        // and login rather than by time.
        for (const auto &[key, s] : m_sessions)
            (s.end ? ended : history.open).push_back(s);
        // The period is set before this call, and the ended rows handed over are not filtered by
        // it. A case below expects an ended row of an earlier boot to have no effect on the new
        // one.
        recallEnded(history, ended);
        return history;
    }
    std::vector<std::string> text() const
    {
        std::vector<std::string> rows;
        for (const auto &[key, s] : m_sessions)
            rows.push_back(rowText(s));
        for (const auto &[key, p] : m_periods)
            rows.push_back(periodText(p.first));
        return rows;
    }
    // Counts ended rows as well as open ones, so a session that was written once stays in the
    // count.
    std::size_t sessionCount() const { return m_sessions.size(); }
    // "alice login=-100 idle=300 longest=200" each, "?" where unknown.
    std::vector<std::string> idles() const
    {
        // Keeps an unknown idle apart from a known idle of 0, which prints as "0".
        const auto text = [](const std::optional<int64_t> &value) {
            return value ? std::to_string(*value) : std::string("?");
        };
        std::vector<std::string> rows;
        for (const auto &[key, s] : m_sessions)
            rows.push_back(s.user + " login=" + offset(s.login) + " idle=" + text(s.idle) + " longest="
                           + text(s.idleLongest));
        return rows;
    }

private:
    // The login is compared as a number, so two sessions of one user on one terminal come out in
    // order of login: -1000 before +3600.
    std::map<std::tuple<std::string, std::string, std::string, int64_t>, HistorySession> m_sessions;
    std::map<std::pair<std::string, int64_t>, std::pair<HostPeriod, int64_t>> m_periods; // with its last send
};

// A value no step uses as an offset. Zero would not do, since a clock of 0 means Base itself,
// which the cases with a record ahead of the clock rely on.
constexpr int64_t SameAsReceived = INT64_MIN;
constexpr int64_t Year = 365 * 86400;

// One step: a record of pc1 read while following or at the recorder's start,
// its open sessions ended outright, or the recorder stopped and started again
// with what its database holds (a Start read follows).
struct Step
{
    // Follow and Start both read a record but end an unlisted session differently: Follow as a
    // logout at the new record's receive time, Start as unknown at the time it was last seen. Down
    // and Gone end what is open without reading a record, and Restart only reloads the history, so
    // for these three the remaining fields are not looked at.
    enum Kind { Follow, Start, Down, Gone, Restart } kind = Follow;
    int64_t received = 0; // from Base
    std::vector<std::string> users; // "alice@pts/0@-100@60": user, terminal, login from Base, idle (0 unless given)
    // Ignored when bootTime is set. Otherwise the boot follows from it: a record received at 180
    // with uptime 1180 gives a boot of -1000.
    int64_t uptime = 0;             // wd_sendtime of this system's daemons
    int64_t bootTime = 0;           // wd_boottime (BSD), absolute; 0 for none
    // False marks a record whose host already counts as down: the sessions it lists are expected
    // to end as "host down" at the record's time, even when it is the first record read.
    bool up = true;
    int64_t clock = SameAsReceived; // the recorder's clock, from Base
};

// Builds the observation a step describes, turning offsets from Base into absolute times. The
// uptime and the boot time are exceptions and are passed on as they are.
HostObservation recordOf(const Step &step)
{
    HostObservation record;
    record.host = "pc1";
    record.received = Base + step.received;
    // The send time has two meanings. With a boot time it is a clock reading, here the same as the
    // receive time; without one it is the uptime, from which the boot is derived.
    record.sendTime = step.bootTime ? Base + step.received : step.uptime;
    record.bootTime = step.bootTime;
    record.up = step.up;
    // The text is cut at its first three "@". For "alice@pts/0@-100@60" they stand at 5, 11 and
    // 16, giving "alice", "pts/0", "-100" and "60". A missing third one leaves npos, which as a
    // length takes the rest as the login. The first two must be present.
    for (const std::string &user : step.users) {
        const auto first = user.find('@');
        const auto second = user.find('@', first + 1);
        const auto third = user.find('@', second + 1);
        // "@0": the record gives no login time.
        const std::string login = user.substr(second + 1, third == std::string::npos ? third : third - second - 1);
        // Only the exact text "0" means no login time; "+0" is a login at Base. The sign in "+120"
        // needs no stripping, as stoll accepts it.
        record.sessions.push_back({user.substr(0, first), user.substr(first + 1, second - first - 1),
                                   login == "0" ? 0 : Base + std::stoll(login),
                                   third == std::string::npos ? 0 : std::stoll(user.substr(third + 1))});
    }
    return record;
}

// By default the clock stands at the record's own receive time, so a record is ahead of the clock
// only where a step says so. That is how one case first stores a record a year on as valid, then
// moves the clock back to 180 with its next step.
int64_t clockOf(const Step &step)
{
    return Base + (step.clock == SameAsReceived ? step.received : step.clock);
}

// The same struct serves both tables: Cases expects the lines of Rows::text(), IdleCases those of
// Rows::idles().
struct Case
{
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> expected; // sessions by user, terminal, login; then periods by boot
};

// A boot derived from an uptime may drift, and the period keeps the one derived first. Going from
// received 0, uptime 1000 to received 380, uptime 1180 moves the derived boot from -1000 to -800,
// yet counts as the same boot. Going from received 0, uptime 100 to received 600, uptime 300 moves
// it from -100 to +300, and a new period is expected with the old session ended as a restart.
const std::vector<Case> Cases = {
    {"listed twice stays open, seen at the later record",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Follow, 180, {"alice@pts/0@-100"}, 1180}},
     {"pc1 alice pts/0 login=-100 open seen=+180", "period pc1 boot=-1000 last=+180"}},
    {"no longer listed: logout at that record's receive time",
     {{Step::Follow, 0, {"alice@pts/0@-100", "bob@tty1@-50"}, 1000}, {Step::Follow, 180, {"bob@tty1@-50"}, 1180}},
     {"pc1 alice pts/0 login=-100 end=+180 logout seen=+0", "pc1 bob tty1 login=-50 open seen=+180",
      "period pc1 boot=-1000 last=+180"}},
    {"the same user again with a new login time is a new session",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 0, Base - 5000}, {Step::Follow, 180, {"alice@pts/0@+120"}, 0, Base - 5000}},
     {"pc1 alice pts/0 login=-100 end=+180 logout seen=+0", "pc1 alice pts/0 login=+120 open seen=+180",
      "period pc1 boot=-5000 last=+180"}},
    // This system's daemons list their user with the boot time as the login,
    // computed afresh at each record from the clock and the uptime.
    {"this system's daemon: the login a second apart is the same session",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {"alice@win95@-999"}, 1179},
      {Step::Follow, 360, {"alice@win95@-1000"}, 1360}},
     {"pc1 alice win95 login=-1000 open seen=+360", "period pc1 boot=-1000 last=+360"}},
    {"this system's daemon: logged out and in again in one boot is a second session",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {}, 1180},
      {Step::Follow, 3600, {"alice@win95@-1000"}, 4600}, {Step::Follow, 3780, {"alice@win95@-999"}, 4779}},
     {"pc1 alice win95 login=-1000 end=+180 logout seen=+0", "pc1 alice win95 login=+3600 open seen=+3780",
      "period pc1 boot=-1000 last=+3780"}},
    {"this system's daemon: host down, then listed again a second apart: it continues",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Down, 0, {}},
      {Step::Follow, 36000, {"alice@win95@-999"}, 36999}},
     {"pc1 alice win95 login=-1000 open seen=+36000", "period pc1 boot=-1000 last=+36000"}},
    {"this system's daemon: recorder started again, then listed a second apart: it continues",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Start, 1800, {}, 2800},
      {Step::Follow, 1980, {"alice@win95@-999"}, 2979}},
     {"pc1 alice win95 login=-1000 open seen=+1980", "period pc1 boot=-1000 last=+1980"}},
    // A recorder started again knows only what its database tells: the
    // period's ended rows say who logged out and what may continue.
    {"this system's daemon: logged out, recorder started again, logged in again: a second session",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {}, 1180}, {Step::Restart, 0, {}},
      {Step::Start, 1800, {}, 2800}, {Step::Follow, 3600, {"alice@win95@-1000"}, 4600},
      {Step::Follow, 3780, {"alice@win95@-999"}, 4779}},
     {"pc1 alice win95 login=-1000 end=+180 logout seen=+0", "pc1 alice win95 login=+3600 open seen=+3780",
      "period pc1 boot=-1000 last=+3780"}},
    {"this system's daemon: logged out, recorder started again while logged in again: a second session",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {}, 1180}, {Step::Restart, 0, {}},
      {Step::Start, 3600, {"alice@win95@-1000"}, 4600}, {Step::Follow, 3780, {"alice@win95@-999"}, 4779}},
     {"pc1 alice win95 login=-1000 end=+180 logout seen=+0", "pc1 alice win95 login=+3600 open seen=+3780",
      "period pc1 boot=-1000 last=+3780"}},
    {"this system's daemon: a second session down, recorder started again, listed again: the second continues",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {}, 1180},
      {Step::Follow, 3600, {"alice@win95@-1000"}, 4600}, {Step::Down, 0, {}}, {Step::Restart, 0, {}},
      {Step::Start, 36000, {"alice@win95@-999"}, 36999}},
     {"pc1 alice win95 login=-1000 end=+180 logout seen=+0", "pc1 alice win95 login=+3600 open seen=+36000",
      "period pc1 boot=-1000 last=+36000"}},
    {"ended rows of an earlier boot say nothing of the new one",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Follow, 180, {}, 1180},
      {Step::Follow, 360, {}, 60}, {Step::Restart, 0, {}}, {Step::Start, 3600, {"alice@win95@+300"}, 3300}},
     {"pc1 alice win95 login=-1000 end=+180 logout seen=+0", "pc1 alice win95 login=+300 open seen=+3600",
      "period pc1 boot=-1000 last=+180", "period pc1 boot=+300 last=+3600"}},
    {"this system's daemon: host down, logged out meanwhile, logged in again: a second session",
     {{Step::Follow, 0, {"alice@win95@-1000"}, 1000}, {Step::Down, 0, {}}, {Step::Follow, 900, {}, 1900},
      {Step::Follow, 3600, {"alice@win95@-1000"}, 4600}, {Step::Follow, 3780, {"alice@win95@-999"}, 4779}},
     {"pc1 alice win95 login=-1000 end=+0 host down seen=+0", "pc1 alice win95 login=+3600 open seen=+3780",
      "period pc1 boot=-1000 last=+3780"}},
    {"host down: open sessions end at the last record",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Follow, 0, {"alice@pts/0@-100"}, 1000, 0, false}},
     {"pc1 alice pts/0 login=-100 end=+0 host down seen=+0", "period pc1 boot=-1000 last=+0"}},
    {"host down, then listed again by the same boot: it continues",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Down, 0, {}},
      {Step::Follow, 900, {"alice@pts/0@-100"}, 1900}},
     {"pc1 alice pts/0 login=-100 open seen=+900", "period pc1 boot=-1000 last=+900"}},
    {"a record first read when its host is down: its sessions are over already",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000, 0, false}},
     {"pc1 alice pts/0 login=-100 end=+0 host down seen=+0", "period pc1 boot=-1000 last=+0"}},
    {"restart of this system's daemon's host: the uptime fell",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Follow, 180, {"bob@pts/0@+150"}, 40}},
     {"pc1 alice pts/0 login=-100 end=+0 restart seen=+0", "pc1 bob pts/0 login=+150 open seen=+180",
      "period pc1 boot=-1000 last=+0", "period pc1 boot=+140 last=+180"}},
    {"restart seen late: the uptime grew past the old one, the boot moved on",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 100}, {Step::Follow, 3600, {}, 500}},
     {"pc1 alice pts/0 login=-100 end=+0 restart seen=+0", "period pc1 boot=-100 last=+0",
      "period pc1 boot=+3100 last=+3600"}},
    {"this system's daemon read late: a boot derived minutes later, but the uptime grew with the time: the same boot",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Follow, 380, {"alice@pts/0@-100"}, 1180}},
     {"pc1 alice pts/0 login=-100 open seen=+380", "period pc1 boot=-1000 last=+380"}},
    {"restart seen late, a short uptime past the old one: the boot moved on",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 100}, {Step::Follow, 600, {}, 300}},
     {"pc1 alice pts/0 login=-100 end=+0 restart seen=+0", "period pc1 boot=-100 last=+0",
      "period pc1 boot=+300 last=+600"}},
    {"a boot derived a few seconds apart is the same boot",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Follow, 183, {"alice@pts/0@-100"}, 1180}},
     {"pc1 alice pts/0 login=-100 open seen=+183", "period pc1 boot=-1000 last=+183"}},
    {"restart of a BSD host: a later boot time",
     {{Step::Follow, 0, {"alice@ttyp0@-100"}, 0, Base - 5000}, {Step::Follow, 180, {}, 0, Base + 100}},
     {"pc1 alice ttyp0 login=-100 end=+0 restart seen=+0", "period pc1 boot=-5000 last=+0",
      "period pc1 boot=+100 last=+180"}},
    {"recorder started again: what the spool no longer lists ended at an unknown time",
     {{Step::Follow, 0, {"alice@pts/0@-100", "bob@tty1@-50"}, 1000}, {Step::Start, 1800, {"bob@tty1@-50"}, 2800}},
     {"pc1 alice pts/0 login=-100 end=+0 unknown seen=+0", "pc1 bob tty1 login=-50 open seen=+1800",
      "period pc1 boot=-1000 last=+1800"}},
    {"unknown, then listed again by the same boot: it continues",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Start, 1800, {}, 2800},
      {Step::Follow, 1980, {"alice@pts/0@-100"}, 2980}},
     {"pc1 alice pts/0 login=-100 open seen=+1980", "period pc1 boot=-1000 last=+1980"}},
    {"recorder started again without the host's file: unknown",
     {{Step::Follow, 0, {"alice@pts/0@-100"}, 1000}, {Step::Gone, 0, {}}},
     {"pc1 alice pts/0 login=-100 end=+0 unknown seen=+0", "period pc1 boot=-1000 last=+0"}},
    {"an older record read after a newer one changes nothing",
     {{Step::Follow, 180, {"bob@tty1@-50"}, 1180}, {Step::Follow, 0, {"alice@pts/0@-100"}, 1000}},
     {"pc1 bob tty1 login=-50 open seen=+180", "period pc1 boot=-1000 last=+180"}},
    {"one session listed twice in a record is one row",
     {{Step::Follow, 0, {"alice@pts/0@-100", "alice@pts/0@-100"}, 1000}},
     {"pc1 alice pts/0 login=-100 open seen=+0", "period pc1 boot=-1000 last=+0"}},
    {"received a year ahead of the clock: taken as received now, and later records go on",
     {{Step::Follow, Year, {"alice@pts/0@-100"}, 1000, 0, true, 0},
      {Step::Follow, 180, {"alice@pts/0@-100", "bob@tty1@+150"}, 1180},
      {Step::Follow, 360, {"bob@tty1@+150"}, 1360}},
     {"pc1 alice pts/0 login=-100 end=+360 logout seen=+180", "pc1 bob tty1 login=+150 open seen=+360",
      "period pc1 boot=-1000 last=+360"}},
    {"received nine minutes ahead is within the slack: kept as given",
     {{Step::Follow, 540, {"alice@pts/0@-100"}, 1000, 0, true, 0}},
     {"pc1 alice pts/0 login=-100 open seen=+540", "period pc1 boot=-460 last=+540"}},
    {"a record received before the last one but later by its own uptime is newer",
     {{Step::Follow, 300, {"alice@pts/0@-100"}, 1300}, {Step::Follow, 200, {}, 1480}},
     {"pc1 alice pts/0 login=-100 end=+200 logout seen=+300", "period pc1 boot=-1000 last=+200"}},
    {"a database holding a last record a year ahead (the clock was set back): taken as now, nothing is stuck",
     {{Step::Follow, Year, {"alice@ttyp0@-100"}, 0, Base - 5000},
      {Step::Start, 180, {"alice@ttyp0@-100", "bob@ttyp1@+150"}, 0, Base - 5000},
      {Step::Follow, 360, {"bob@ttyp1@+150"}, 0, Base - 5000}},
     {"pc1 alice ttyp0 login=-100 end=+360 logout seen=+180", "pc1 bob ttyp1 login=+150 open seen=+360",
      "period pc1 boot=-5000 last=+360"}},
    {"a login before the boot is the boot, the same at every record",
     {{Step::Follow, 0, {"alice@pts/0@-5000"}, 1000}, {Step::Follow, 181, {"alice@pts/0@-5000"}, 1183}},
     {"pc1 alice pts/0 login=-1000 open seen=+181", "period pc1 boot=-1000 last=+181"}},
    {"a login within the boot's slack is kept",
     {{Step::Follow, 0, {"alice@pts/0@-1100"}, 1000}},
     {"pc1 alice pts/0 login=-1100 open seen=+0", "period pc1 boot=-1000 last=+0"}},
    {"a login after its record is the record's time, and the same session at the next record",
     {{Step::Follow, 0, {"alice@pts/0@+" + std::to_string(Year)}, 1000},
      {Step::Follow, 180, {"alice@pts/0@+" + std::to_string(Year)}, 1180}},
     {"pc1 alice pts/0 login=+0 open seen=+180", "period pc1 boot=-1000 last=+180"}},
    {"login 0 is unknown: kept as 0, never the boot",
     {{Step::Follow, 0, {"alice@pts/0@0"}, 1000}, {Step::Follow, 180, {}, 1180}},
     {"pc1 alice pts/0 login=-1773153000 end=+180 logout seen=+0", "period pc1 boot=-1000 last=+180"}},
};

// The history is taken by value, so a caller's copy stays as it was and can be used for several
// runs. The rows start empty even when a history is given: what it already holds shows up only
// once a step makes the tracker write it.
Rows rowsAfter(const std::vector<Step> &steps, HostHistory history = {})
{
    Rows rows;
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Follow:
            // Changes are applied at once, because a later Restart step reads them back from the
            // rows.
            rows.apply(observe(history, recordOf(step), ReadKind::Following, clockOf(step)));
            break;
        case Step::Start: rows.apply(observe(history, recordOf(step), ReadKind::Start, clockOf(step))); break;
        case Step::Down: rows.apply(endOpen(history, EndReason::HostDown)); break;
        case Step::Gone: rows.apply(endOpen(history, EndReason::Unknown)); break;
        // Replaces the history outright. This is what makes the cases with a logout before a
        // restart meaningful: that the user logged out must be learnt again from the ended row, or
        // the next listing would reopen the first session instead of starting a second.
        case Step::Restart: history = rows.reloaded(); break;
        }
    }
    return rows;
}

TEST(SessionTracker, RowsAfterEachCase)
{
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        // All rows are compared, so a surplus session or period fails a case just as a wrong one
        // does. Take a user logged out at 180 and listed at 3600 with the boot, -1000, as login
        // again: that login belongs to the ended row, so the second session must carry the receive
        // time, +3600, and the listing of -999 at 3780 must continue it.
        EXPECT_EQ(rowsAfter(c.steps).text(), c.expected);
    }
}

// The idle each session's row holds: the union of the spans the records
// name, [received - idle, received], within the session.
const std::vector<Case> IdleCases = {
    {"active at every record: none",
     {{Step::Follow, 0, {"alice@pts/0@-100@0"}, 1000}, {Step::Follow, 180, {"alice@pts/0@-100@5"}, 1180}},
     {"alice login=-100 idle=5 longest=5"}},
    {"a new session idle longer than it lasted: its length",
     {{Step::Follow, 0, {"alice@pts/0@-100@5000"}, 1000}},
     {"alice login=-100 idle=100 longest=100"}},
    {"one stretch over three records: counted once",
     {{Step::Follow, 0, {"alice@pts/0@-1000@60"}, 1000}, {Step::Follow, 180, {"alice@pts/0@-1000@240"}, 1180},
      {Step::Follow, 360, {"alice@pts/0@-1000@420"}, 1360}},
     {"alice login=-1000 idle=420 longest=420"}},
    {"three stretches apart: their sum; the longest alone",
     {{Step::Follow, 0, {"alice@pts/0@-1000@300"}, 1000}, {Step::Follow, 180, {"alice@pts/0@-1000@10"}, 1180},
      {Step::Follow, 360, {"alice@pts/0@-1000@100"}, 1360}},
     {"alice login=-1000 idle=410 longest=300"}},
    {"ended by a logout: the idle stays",
     {{Step::Follow, 0, {"alice@pts/0@-1000@300"}, 1000}, {Step::Follow, 180, {}, 1180}},
     {"alice login=-1000 idle=300 longest=300"}},
    {"records a long way apart: the span before the last sighting is not counted again",
     {{Step::Follow, 0, {"alice@pts/0@-1000@600"}, 1000}, {Step::Follow, 3600, {"alice@pts/0@-1000@4200"}, 4600}},
     {"alice login=-1000 idle=4200 longest=4200"}},
    {"a negative span from a wrong clock adds nothing",
     {{Step::Follow, 0, {"alice@pts/0@+300@60"}, 1000}},
     {"alice login=+300 idle=0 longest=0"}},
    {"host down, then listed again: the idle goes on from the last sighting",
     {{Step::Follow, 0, {"alice@win95@-1000@600"}, 1000}, {Step::Down, 0, {}},
      {Step::Follow, 900, {"alice@win95@-999@1500"}, 1900}},
     {"alice login=-1000 idle=1500 longest=1500"}},
    {"a BSD host's session that continues keeps its idle too",
     {{Step::Follow, 0, {"alice@ttyp0@-1000@600"}, 0, Base - 5000}, {Step::Down, 0, {}},
      {Step::Follow, 900, {"alice@ttyp0@-1000@60"}, 0, Base - 5000}},
     {"alice login=-1000 idle=660 longest=600"}},
    {"logged out and in again in one boot: each its own",
     {{Step::Follow, 0, {"alice@win95@-1000@100"}, 1000}, {Step::Follow, 180, {}, 1180},
      {Step::Follow, 3600, {"alice@win95@-1000@7000"}, 4600}},
     {"alice login=-1000 idle=100 longest=100", "alice login=+3600 idle=0 longest=0"}},
};

// Overlapping spans count once, separate ones add up. In the case of three stretches the spans are
// [-300, 0], [170, 180] and [260, 360]: 300 + 10 + 100 gives 410, with 300 the longest. In the
// case of one stretch all three spans begin at -60, so the last one, [-60, 360], covers the others
// and the result is 420, not 60 + 240 + 420.
TEST(SessionTracker, IdleOfEachCase)
{
    for (const Case &c : IdleCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsAfter(c.steps).idles(), c.expected);
    }
}

// A row of before idle was kept, open still: its idle so far is unknown;
// what the records show from now on is counted, the stretch going on whole.
TEST(SessionTracker, AnOpenRowOfUnknownIdleCountsFromNowOn)
{
    HostHistory history;
    history.host = "pc1";
    history.period = HostPeriod{"pc1", Base - 1000, Base};
    // The uptime that goes with a boot of Base - 1000 seen at Base. The step below, 180 s later
    // with uptime 1180, therefore belongs to the same boot and continues the open row.
    history.lastSend = 1000;
    history.open.push_back({"pc1", "alice", "pts/0", Base - 100, std::nullopt, std::nullopt, Base});
    // The claimed 5000 s are cut at the login: from -100 to +180 is 280. The part before the last
    // sighting at Base counts too, since no earlier idle is known that could already contain it;
    // counting from that sighting alone would give 180.
    EXPECT_EQ(rowsAfter({{Step::Follow, 180, {"alice@pts/0@-100@5000"}, 1180}}, history).idles(),
              std::vector<std::string>{"alice login=-100 idle=280 longest=280"});
    // Ending the row without a new record must leave its idle unknown rather than turn it into 0.
    EXPECT_EQ(rowsAfter({{Step::Gone, 0, {}}}, history).idles(),
              std::vector<std::string>{"alice login=-100 idle=? longest=?"});
}

// Reading the same record again, while following or at a start of the
// recorder, writes nothing at all.
TEST(SessionTracker, TheSameRecordAgainChangesNothing)
{
    const Step step{Step::Follow, 0, {"alice@pts/0@-100", "bob@tty1@-50"}, 1000};
    // Each kind of second read gets a history of its own, so the second round does not start from
    // what the first left behind.
    for (const ReadKind again : {ReadKind::Following, ReadKind::Start}) {
        HostHistory history;
        // The first read has to write something, or the empty result of the second would prove
        // nothing.
        EXPECT_FALSE(observe(history, recordOf(step), ReadKind::Following, Base).empty());
        EXPECT_TRUE(observe(history, recordOf(step), again, Base).empty());
    }
}

// pc1 from this system's daemon (boot Base - 1000) listing the users
// u<first>.. u<first + count - 1>, each on its own terminal.
HostObservation crowd(int64_t received, int first, int count)
{
    HostObservation record;
    record.host = "pc1";
    record.received = received;
    // Chosen so that received minus uptime is Base - 1000 for any receive time. Records made at
    // different times thus share one boot, and no restart ends the sessions in between.
    record.sendTime = received - (Base - 1000);
    // The login does not depend on the receive time, so the same user numbers in a later record
    // are the same sessions, while other numbers are new ones.
    for (int i = first; i < first + count; ++i)
        record.sessions.push_back({"u" + std::to_string(i), "t" + std::to_string(i), Base - 100});
    return record;
}

// One user more than the limit is listed. The surplus one must be missing from the rows as well as
// from the open list, so that nothing is stored that the tracker does not follow.
TEST(SessionTracker, AtMostAThousandOpenSaidOnce)
{
    HostHistory history;
    Rows rows;
    const TrackerChanges first = observe(history, crowd(Base, 0, 1001), ReadKind::Following, Base);
    rows.apply(first);
    EXPECT_EQ(history.open.size(), 1000u);
    EXPECT_EQ(rows.sessionCount(), 1000u);
    EXPECT_EQ(first.notes,
              std::vector<std::string>{"pc1: lists more than 1000 sessions open at once; the others are not recorded"});
    // The same 1001 users three minutes later: the one left out must not slip in now, and the note
    // must not come again although the limit is still exceeded.
    const TrackerChanges again = observe(history, crowd(Base + 180, 0, 1001), ReadKind::Following, Base + 180);
    rows.apply(again);
    EXPECT_EQ(history.open.size(), 1000u);
    EXPECT_EQ(rows.sessionCount(), 1000u);
    EXPECT_TRUE(again.notes.empty());
}

// A record lists 42 users not seen before and none of the earlier ones, so the previous 42 log out
// and the limit on open sessions is not reached. After 47 records there are 1974 sessions; the
// 48th would make 2016, so the budget of 2000 runs out within it and the last two add nothing.
TEST(SessionTracker, ADaysBudgetOfNewSessionsSaidOnceADay)
{
    // Records of 42 new users each, every 3 minutes: 50 of them make 2,100.
    HostHistory history;
    Rows rows;
    std::vector<std::string> notes;
    // All 50 records have to fall on one day for the budget to run out. The last comes 49 * 180 =
    // 8820 s after Base, so a different Base must leave at least that much time before midnight
    // UTC.
    for (int i = 0; i < 50; ++i) {
        const int64_t at = Base + 180 * i;
        const TrackerChanges changes = observe(history, crowd(at, 42 * i, 42), ReadKind::Following, at);
        rows.apply(changes);
        notes.insert(notes.end(), changes.notes.begin(), changes.notes.end());
    }
    EXPECT_EQ(rows.sessionCount(), 2000u);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "pc1: more than 2000 new sessions today; the others are not recorded until tomorrow"});
    // The next day counts anew.
    const int64_t tomorrow = (Base / 86400 + 1) * 86400 + 60;
    // Sent 60 s into the next UTC day. User numbers from 5000 on lie beyond the 2099 reached
    // above, so all 42 are new and the count goes from 2000 to 2042.
    const TrackerChanges next = observe(history, crowd(tomorrow, 5000, 42), ReadKind::Following, tomorrow);
    rows.apply(next);
    EXPECT_EQ(rows.sessionCount(), 2042u);
    EXPECT_TRUE(next.notes.empty());
}

// Each of the peer's faults is said once for its host, however often it
// comes.
TEST(SessionTracker, WhatIsSaidOfAPeer)
{
    // One fault and the single note expected for it. The login is turned into text for recordOf,
    // so a login of exactly 0 would be read as no login time rather than as Base.
    struct Fault
    {
        const char *name;
        int64_t received, login; // from Base
        std::string note;
    };
    // The uptime starts at 1000, so the boot is at -1000: a login of -100 is ordinary and one of
    // -5000 lies before the boot. Both login faults share one note text.
    const std::vector<Fault> cases = {
        {"ahead", Year, -100, "pc1: received more than 10 minutes ahead of this machine's clock; taken as received now"},
        {"login before boot", 0, -5000,
         "pc1: login times before the host's boot or after its record; recorded as the boot or the record's time"},
        {"login after record", 0, Year,
         "pc1: login times before the host's boot or after its record; recorded as the boot or the record's time"},
    };
    for (const Fault &c : cases) {
        SCOPED_TRACE(c.name);
        HostHistory history;
        std::vector<std::string> notes;
        // Receive time, uptime and clock advance together by 180 s, so the three records are of
        // one boot, are each newer than the last, and each show the fault again.
        for (int i = 0; i < 3; ++i) {
            const Step step{Step::Follow, c.received + 180 * i, {"alice@pts/0@" + std::to_string(c.login)}, 1000 + 180 * i};
            // The clock is given here directly instead of through clockOf, which would put it at
            // the receive time and hide the record that is a year ahead.
            const TrackerChanges changes = observe(history, recordOf(step), ReadKind::Following, Base + 180 * i);
            notes.insert(notes.end(), changes.notes.begin(), changes.notes.end());
        }
        // Three faulty records must leave exactly one note, and no note about anything else.
        EXPECT_EQ(notes, std::vector<std::string>{c.note});
    }
}

// Checks both ways to a boot time: without a boot time in the record it is the receive time less
// the uptime, and with one it is that time unchanged.
TEST(SessionTracker, BootOfARecord)
{
    HostObservation ours;
    ours.received = Base;
    ours.sendTime = 7200; // uptime
    EXPECT_EQ(bootOf(ours), Base - 7200);
    HostObservation bsd;
    bsd.received = Base;
    // A clock reading, not an uptime. Were it subtracted from the receive time, the result would
    // be 3 instead of the boot a day before Base.
    bsd.sendTime = Base - 3;
    bsd.bootTime = Base - 86400;
    EXPECT_EQ(bootOf(bsd), Base - 86400);
}

} // namespace
