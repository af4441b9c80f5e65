#pragma once

// What a host's records say about its sessions, as plain values: the state
// the recorder holds of each host, what one read of its spool file saw, and
// the rules that turn one into the next. No file and no database here.

#include "historysession.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A user the record lists ("LOGIN" entries left out), as the views decode it.
struct SeenSession
{
    std::string user, terminal;
    int64_t login = 0;
    int64_t idle = 0; // seconds without input by the record's account
};

// One read of one host's spool file.
struct HostObservation
{
    std::string host;
    int64_t bootTime = 0; // wd_boottime: BSD peers' start; 0 from this system's daemons
    int64_t sendTime = 0; // wd_sendtime: this system's daemons send their uptime here
    int64_t received = 0; // wd_recvtime, or the file's modification time for the own host's
    bool up = true;       // the viewers' rule: the file younger than 9 minutes
    std::vector<SeenSession> sessions;
};

// What the recorder holds of one host between records.
struct HostHistory
{
    std::string host;
    std::optional<HostPeriod> period; // the latest boot seen
    int64_t lastSend = 0;             // wd_sendtime of the period's last record
    std::vector<HistorySession> open;

    // What was said of the host already, so each is said once: times ahead
    // of the recorder's clock, logins outside their boot, too many open.
    bool clockSaid = false, loginSaid = false, openSaid = false;
    // The day (Unix days) the new sessions are counted for, their count, and
    // whether the budget's end was said that day.
    int64_t budgetDay = -1;
    int64_t newToday = 0;
    bool budgetSaid = false;
    // Sessions of this period that ended "host down" or "unknown", while the
    // recorder runs: this system's daemons list them again under a login
    // that says nothing (below), so they are found here to continue.
    std::vector<HistorySession> interrupted;
    // Users and terminals whose session of this period ended "logout": the
    // same again from this system's daemons is a new login (below).
    std::set<std::pair<std::string, std::string>> loggedOut;
};

// Rows to write after a step: sessions (matched by host, user, terminal and
// login: one row each, ever) and periods (matched by host and boot).
struct TrackerChanges
{
    std::vector<HistorySession> sessions;
    std::vector<HostPeriod> periods;
    std::vector<int64_t> lastSends; // beside periods, one each
    std::vector<std::string> notes;  // for the recorder's report, each once

    bool empty() const { return sessions.empty() && periods.empty(); }
    void append(const TrackerChanges &more);
};

enum class ReadKind {
    Following, // a change of the spool while recording
    Start      // the first read after the recorder started
};

// A boot time apart from the period's by no more than this is the same boot:
// a boot time derived from a receive time moves with the network's delay,
// and a BSD host's moves when its clock is set.
constexpr int64_t BootSlackSeconds = 120;

// The peers are trusted no further than this: a receive time further ahead
// of the recorder's clock is taken as that clock, and a login later than its
// record by more is no login time at all.
constexpr int64_t FutureSlackSeconds = 600;

// A host lists at most 42 users a record; far more open at once, or far more
// new sessions a day than an office makes, is a peer filling the database.
constexpr std::size_t MaxOpenSessions = 1000;
constexpr int64_t NewSessionsPerDay = 2000;

// The boot a record belongs to: its boot time, or, from this system's
// daemons (boot time 0), the receive time less the uptime they announce.
int64_t bootOf(const HostObservation &record);

// Applies one record of a host, `now` being the recorder's clock:
// - a receive time more than FutureSlackSeconds ahead of `now` is taken as
//   `now`, and so are the held ones (a database of an earlier run); said once;
// - a record older than the period's last one (received before it, and not
//   later by its own send time) changes nothing;
// - this system's daemons (boot time 0) list their user with the boot time
//   as the login, computed afresh each time and so a second apart now and
//   then, and the same again after a logout and a new login: their session
//   is the open one of the same user and terminal whatever the login (they
//   list one user, and a new boot ended every session already); one that
//   ended "host down" or "unknown" continues the same way; and a user who
//   logged out in this period and is listed again logged in anew: its login
//   is the sender's clock at that record (within a period after the real
//   login), a row of its own instead of the first one's opened again;
// - a new boot (a later boot time, or a lower uptime from this system's
//   daemons) ends the open sessions at their last sighting, "restart";
// - every listed session is open with this record as its last sighting
//   (one that ended "host down" or "unknown" continues);
// - an open session the record no longer lists ends at the record's receive
//   time, "logout"; at the Start read its end is unknown: "unknown" at its
//   last sighting;
// - a record of a host that is down then ends all open ones, "host down";
// - each listed session's idle grows by the part of the record's idle span
//   after its last sighting (a new one's: after its login): within one idle
//   stretch the spans overlap up to the last sighting, and a stretch begun
//   later began after it, so the sum is the spans' union; its longest
//   stretch is the most any record's idle said (within the session);
// - a login before the boot (by more than BootSlackSeconds) is the boot; one
//   more than FutureSlackSeconds after the record is the open session's of
//   that user and terminal, or the record's receive time; said once; a
//   login of 0 is unknown and stays 0;
// - new sessions beyond MaxOpenSessions open, or beyond NewSessionsPerDay
//   (days of `now`), are dropped, said once (the budget once a day).
TrackerChanges observe(HostHistory &history, const HostObservation &record, ReadKind kind, int64_t now);

// A recorder started again gets back from its database, beside each host's
// latest period and open rows, the rows of that period that ended (seen at
// or after its boot, in any order): with them it knows again who logged out
// ("logout") and what may continue ("host down", "unknown"), as it knew
// before it stopped. Without them, this system's daemons, listing a user
// again under the boot as the login, would name the period's first row: a
// user who logged out before the stop and in again after it would open
// that row again and the new session would be written over it.
void recallEnded(HostHistory &history, std::vector<HistorySession> ended);

// Ends every open session at its last sighting with `reason` (the host went
// down, or the recorder started without its file).
TrackerChanges endOpen(HostHistory &history, EndReason reason);
