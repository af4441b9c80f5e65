/*
 * Checks how PendingChanges merges batches of session and host period rows and sheds the oldest
 * beyond given limits. One object is carried through a table of steps: absorb takes a batch in,
 * dropOldest trims what is held, and the rows left are turned into text and compared whole, so
 * order counts as well as content. The steps build on one another and cannot be reordered or run
 * alone.
 */
#include "pendingchanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One session row: its key and when it was last seen, enough to tell which
// change of it is held.
HistorySession session(const std::string &user, int64_t login, int64_t seen)
{
    HistorySession s;
    s.host = "pc1";
    s.user = user;
    s.terminal = "pts/0";
    s.login = login;
    s.lastSeen = seen;
    return s;
}

TrackerChanges batch(const std::vector<HistorySession> &sessions, const std::vector<HostPeriod> &periods = {})
{
    TrackerChanges changes;
    changes.sessions = sessions;
    changes.periods = periods;
    // lastSends runs parallel to periods, one entry for each at the same index. The added 1 makes
    // a send time differ from its period's lastSeen, so a mixed-up pair shows: a period last seen
    // at 11 gets send 12.
    for (const HostPeriod &period : periods)
        changes.lastSends.push_back(period.lastSeen + 1);
    return changes;
}

std::vector<std::string> held(const PendingChanges &pending)
{
    std::vector<std::string> text;
    for (const HistorySession &s : pending.rows().sessions)
        text.push_back(s.user + "@" + std::to_string(s.login) + " seen " + std::to_string(s.lastSeen));
    const TrackerChanges &rows = pending.rows();
    for (std::size_t i = 0; i < rows.periods.size(); ++i)
        text.push_back(rows.periods[i].host + " boot " + std::to_string(rows.periods[i].boot) + " last "
                       + std::to_string(rows.periods[i].lastSeen) + " send "
                       + std::to_string(rows.lastSends[i]));
    return text;
}

// Each step: a batch taken in, then what is kept beyond the limits dropped.
struct Step
{
    const char *what;
    TrackerChanges changes;
    std::size_t maxSessions, maxPeriods;
    // Sessions, then periods, dropped by this step alone, not since the start. In the third step
    // alice, bob, carol and dave against a limit of 2 give 2, and boots 1 and 2 against a limit of
    // 1 give 1.
    std::pair<std::size_t, std::size_t> dropped;
    std::vector<std::string> held;
};

TEST(PendingChanges, OneRowEachInOrderTheOldestDroppedFirst)
{
    const std::vector<Step> steps = {
        {"new rows in order",
         batch({session("alice", 10, 11), session("bob", 20, 21)}, {{"pc1", 1, 11}}), 10, 10, {0, 0},
         {"alice@10 seen 11", "bob@20 seen 21", "pc1 boot 1 last 11 send 12"}},
        {"a later change of a row replaces it in place",
         batch({session("carol", 30, 31), session("alice", 10, 40)}, {{"pc1", 1, 40}}), 10, 10, {0, 0},
         {"alice@10 seen 40", "bob@20 seen 21", "carol@30 seen 31", "pc1 boot 1 last 40 send 41"}},
        {"beyond the limits, the oldest go",
         batch({session("dave", 50, 51)}, {{"pc1", 2, 51}}), 2, 1, {2, 1},
         {"carol@30 seen 31", "dave@50 seen 51", "pc1 boot 2 last 51 send 52"}},
        // After a drop the index still finds each row kept: carol is
        // changed where she is, not in dave's place.
        {"a row kept after a drop is still found",
         batch({session("carol", 30, 60)}, {{"pc1", 2, 60}}), 2, 1, {0, 0},
         {"carol@30 seen 60", "dave@50 seen 51", "pc1 boot 2 last 60 send 61"}},
        {"a dropped row changed again comes back as the newest",
         batch({session("alice", 10, 70)}), 3, 1, {0, 0},
         {"carol@30 seen 60", "dave@50 seen 51", "alice@10 seen 70", "pc1 boot 2 last 60 send 61"}},
    };
    PendingChanges pending;
    for (const Step &step : steps) {
        pending.absorb(step.changes);
        EXPECT_EQ(pending.dropOldest(step.maxSessions, step.maxPeriods), step.dropped) << step.what;
        EXPECT_EQ(held(pending), step.held) << step.what;
    }
    // Emptying must also forget where rows stood: bob, absorbed next, has to land as the first row
    // of an empty store.
    pending.clear();
    EXPECT_TRUE(pending.empty());
    pending.absorb(batch({session("bob", 20, 80)}));
    EXPECT_EQ(held(pending), std::vector<std::string>{"bob@20 seen 80"});
}

} // namespace
