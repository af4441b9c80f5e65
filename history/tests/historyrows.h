#pragma once

// Shared by the history's tests: sessions and periods as one line of text
// each, times as seconds from a base, so expected rows read as a table.

#include "historysession.h"

#include <cstdint>
#include <string>

// 2026-03-10 14:30:00 UTC.
constexpr int64_t Base = 1773153000;

inline std::string offset(int64_t t)
{
    const int64_t d = t - Base;
    return (d >= 0 ? "+" : "") + std::to_string(d);
}

// "pc1 alice pts/0 login=-100 end=+180 logout seen=+0"; an open session
// ends in "open seen=...".
inline std::string rowText(const HistorySession &s)
{
    std::string row = s.host + ' ' + s.user + ' ' + s.terminal + " login=" + offset(s.login);
    if (s.end)
        row += " end=" + offset(*s.end) + ' ' + endReasonText(s.endReason.value_or(EndReason::Unknown));
    else
        row += " open";
    return row + " seen=" + offset(s.lastSeen);
}

inline std::string periodText(const HostPeriod &p)
{
    return "period " + p.host + " boot=" + offset(p.boot) + " last=" + offset(p.lastSeen);
}
