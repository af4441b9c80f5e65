#pragma once

// A session: one user on one terminal of one host with one login time, as the
// records that listed it told it. Login times are the sending host's clock,
// ends and sightings the recording host's: both are kept as given.

#include <cstdint>
#include <optional>
#include <string>

enum class EndReason { Logout, HostDown, Restart, Unknown };

// "logout", "host down", "restart", "unknown"
std::string endReasonText(EndReason reason);
std::optional<EndReason> endReasonFromText(const std::string &text);

struct HistorySession
{
    std::string host, user, terminal;   // UTF-8, decoded as the views decode record texts
    int64_t login = 0;                  // out_time (sender's clock), Unix seconds
    std::optional<int64_t> end;         // receive time (recording host's clock); absent while open
    std::optional<EndReason> endReason; // absent while open
    int64_t lastSeen = 0;               // receive time of the last record that listed it
    std::string site{};                 // the recorder's site; the store sets it
    // Seconds the records showed it idle: the union of the spans each record
    // names (idle t seconds at its receive time T: idle over [T - t, T]),
    // never more than the session lasted. Absent: unknown, a row written
    // before the history kept idle time.
    std::optional<int64_t> idle{};
    // The longest of those spans that were one stretch without input: what
    // a rule of "idle past a threshold" can count soundly, where the total
    // may be many short pauses. Absent likewise.
    std::optional<int64_t> idleLongest{};

    friend bool operator==(const HistorySession &, const HistorySession &) = default;
};

// All optional; a session counts when it overlaps [from, to] (an open one
// reaches to the present), and with `at` when it was open at that instant.
struct SessionFilter
{
    std::optional<std::string> user{}, host{};
    std::optional<int64_t> from{}, to{}, at{}; // Unix seconds
    std::optional<std::string> site{};
    // The page's search: `user` and `host` as parts of the names, ASCII case
    // ignored (as the present's filter finds them), instead of whole names.
    bool partNames = false;
    // Newest login first, so that a search's first page is what happened
    // last; oldest first otherwise (what a script walking the past expects).
    bool newestFirst = false;
};

// `text` as a search's needle: leading and trailing blanks gone, ASCII
// letters lower-cased, as the present's filter takes what was typed.
std::string searchNeedle(const std::string &text);

// One boot of one host: from its boot time (the record's, or the receive time
// less the announced uptime where the record has none) to the last record of
// that boot.
struct HostPeriod
{
    std::string host;
    int64_t boot = 0;
    int64_t lastSeen = 0;

    friend bool operator==(const HostPeriod &, const HostPeriod &) = default;
};
