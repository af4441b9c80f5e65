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
    void apply(const TrackerChanges &changes)
    {
        for (const HistorySession &s : changes.sessions)
            m_sessions[{s.host, s.user, s.terminal, s.login}] = s;
        for (const HostPeriod &p : changes.periods)
            m_periods[{p.host, p.boot}] = p;
    }
    std::vector<std::string> text() const
    {
        std::vector<std::string> rows;
        for (const auto &[key, s] : m_sessions)
            rows.push_back(rowText(s));
        for (const auto &[key, p] : m_periods)
            rows.push_back(periodText(p));
        return rows;
    }

private:
    std::map<std::tuple<std::string, std::string, std::string, int64_t>, HistorySession> m_sessions;
    std::map<std::pair<std::string, int64_t>, HostPeriod> m_periods;
};

// One step: a record of pc1 read while following or at the recorder's start,
// or its open sessions ended outright.
struct Step
{
    enum Kind { Follow, Start, Down, Gone } kind = Follow;
    int64_t received = 0; // from Base
    std::vector<std::string> users; // "alice@pts/0@-100": user, terminal, login from Base
    int64_t uptime = 0;             // wd_sendtime of this system's daemons
    int64_t bootTime = 0;           // wd_boottime (BSD), absolute; 0 for none
    bool up = true;
};

HostObservation recordOf(const Step &step)
{
    HostObservation record;
    record.host = "pc1";
    record.received = Base + step.received;
    record.sendTime = step.bootTime ? Base + step.received : step.uptime;
    record.bootTime = step.bootTime;
    record.up = step.up;
    for (const std::string &user : step.users) {
        const auto first = user.find('@');
        const auto second = user.find('@', first + 1);
        record.sessions.push_back({user.substr(0, first), user.substr(first + 1, second - first - 1),
                                   Base + std::stoll(user.substr(second + 1))});
    }
    return record;
}

struct Case
{
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> expected; // sessions by user, terminal, login; then periods by boot
};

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
};

TEST(SessionTracker, RowsAfterEachCase)
{
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.name);
        HostHistory history;
        Rows rows;
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::Follow: rows.apply(observe(history, recordOf(step), ReadKind::Following)); break;
            case Step::Start: rows.apply(observe(history, recordOf(step), ReadKind::Start)); break;
            case Step::Down: rows.apply(endOpen(history, EndReason::HostDown)); break;
            case Step::Gone: rows.apply(endOpen(history, EndReason::Unknown)); break;
            }
        }
        EXPECT_EQ(rows.text(), c.expected);
    }
}

// Reading the same record again, while following or at a start of the
// recorder, writes nothing at all.
TEST(SessionTracker, TheSameRecordAgainChangesNothing)
{
    const Step step{Step::Follow, 0, {"alice@pts/0@-100", "bob@tty1@-50"}, 1000};
    for (const ReadKind again : {ReadKind::Following, ReadKind::Start}) {
        HostHistory history;
        EXPECT_FALSE(observe(history, recordOf(step), ReadKind::Following).empty());
        EXPECT_TRUE(observe(history, recordOf(step), again).empty());
    }
}

TEST(SessionTracker, BootOfARecord)
{
    HostObservation ours;
    ours.received = Base;
    ours.sendTime = 7200; // uptime
    EXPECT_EQ(bootOf(ours), Base - 7200);
    HostObservation bsd;
    bsd.received = Base;
    bsd.sendTime = Base - 3;
    bsd.bootTime = Base - 86400;
    EXPECT_EQ(bootOf(bsd), Base - 86400);
}

} // namespace
