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

    friend bool operator==(const HistorySession &, const HistorySession &) = default;
};

// All optional; a session counts when it overlaps [from, to] (an open one
// reaches to the present), and with `at` when it was open at that instant.
struct SessionFilter
{
    std::optional<std::string> user, host;
    std::optional<int64_t> from, to, at; // Unix seconds
    std::optional<std::string> site{};
};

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
