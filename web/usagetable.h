#pragma once

// Usage over a range of time, per host and per user: what a lab or office
// manager asks before buying, moving or retiring machines. Every session
// counts with the part of it that lies within the range; an open session
// reaches to `now`.

#include "historysession.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UsageRow
{
    std::string name; // the host, or the user
    int64_t sessions = 0;
    int64_t distinct = 0; // distinct users of a host, distinct hosts of a user
    // Time in use within the range: the union of the sessions' clipped spans,
    // so two users at once (or one on two terminals) count once.
    int64_t secondsInUse = 0;
    int64_t firstLogin = 0;
    int64_t lastLogin = 0;

    bool operator==(const UsageRow &) const = default;
};

struct Usage
{
    int64_t from = 0, to = 0; // the range, Unix seconds, `to` included
    std::vector<UsageRow> hosts; // by name
    std::vector<UsageRow> users; // by name
};

Usage usageOf(const std::vector<HistorySession> &sessions, int64_t from, int64_t to, int64_t now);

// {"from", "to", "hosts": [...], "users": [...]}; a row's "share" is its time
// in use over the range's length, 0 to 1.
std::string usageJson(const Usage &usage);

// One table of both: kind,name,sessions,distinct,hours_in_use,share,first_login,last_login
// with times in RFC 3339 UTC; names quoted where CSV needs it, and a leading
// =, +, - or @ made harmless for spreadsheets.
std::string usageCsv(const Usage &usage);
