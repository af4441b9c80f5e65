#pragma once

// Usage over a range of time, per host and per user: what a lab or office
// manager asks before buying, moving or retiring machines. Every session
// counts with the part of it that lies within the range; an open session
// reaches to `now`.

#include "historysession.h"

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct UsageRow
{
    std::string name; // the host, or the user
    int64_t sessions = 0;
    int64_t distinct = 0; // distinct users of a host, distinct hosts of a user
    // Time in use within the range: the union of the sessions' clipped spans,
    // so two users at once (or one on two terminals) count once.
    int64_t secondsInUse = 0;
    int64_t firstLogin = 0; // 0 when no session of it gave its login
    int64_t lastLogin = 0;
    // Hosts of one name at two sites are two machines, and a user's time
    // at each site is that site's: a row is one site's.
    std::string site{};

    bool operator==(const UsageRow &) const = default;
};

struct Usage
{
    int64_t from = 0, to = 0; // the range, Unix seconds, `to` included
    std::vector<UsageRow> hosts; // by name, then site
    std::vector<UsageRow> users; // by name, then site
};

// One tally of a host's or a user's sessions, kept as they come: the time in
// use is summed as it goes, which needs the spans in the order they begin.
struct UsageTally
{
    int64_t sessions = 0;
    std::set<std::string> others;
    int64_t inUse = 0;
    int64_t reach = INT64_MIN; // the end of the spans counted so far
    int64_t first = 0, last = 0; // known logins only
};

// The usage of sessions given one at a time, oldest login first (the
// history's own order), so that its memory grows with the hosts and users
// and never with the sessions.
class UsageCounter
{
public:
    UsageCounter(int64_t from, int64_t to, int64_t now) : m_from(from), m_to(to), m_now(now) {}
    void add(const HistorySession &session);
    Usage usage() const;

private:
    int64_t m_from, m_to, m_now;
    // By name, then site.
    std::map<std::pair<std::string, std::string>, UsageTally> m_hosts, m_users;
};

// The same for sessions in any order.
Usage usageOf(const std::vector<HistorySession> &sessions, int64_t from, int64_t to, int64_t now);

// {"from", "to", "hosts": [...], "users": [...]}; a row's "share" is its time
// in use over the range's length, 0 to 1, and "site" the sessions' site.
std::string usageJson(const Usage &usage);

// One table of both: kind,name,sessions,distinct,hours_in_use,share,first_login,last_login,site
// with times in RFC 3339 UTC; names quoted where CSV needs it, and a leading
// =, +, - or @ made harmless for spreadsheets.
std::string usageCsv(const Usage &usage);

// A CSV field: quoted where CSV needs it, and a leading =, +, - or @ made
// harmless for spreadsheets.
std::string csvField(std::string text);
