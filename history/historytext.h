#pragma once

#include "historysession.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "2026-03-10 15:30:00" in the machine's zone: the form --from and --to take.
std::string localTimeText(int64_t unixSeconds);

// The --sessions table for a terminal: a title line, then one line per
// session; columns aligned by the width their text takes (wide characters
// twice), two spaces apart, no trailing blanks. An open session's end and
// how it ended are empty; a login the record did not give is "unknown".
// The names are a peer's: their control characters are shown as escapes
// (visibleText), and aligned as such.
std::string sessionsText(const std::vector<HistorySession> &sessions);

// The same table a row at a time, for as many rows as a database holds: one
// pass over the sessions widens the columns, a second prints the lines.
using SessionColumns = std::array<std::size_t, 7>;
SessionColumns titleWidths();
void widenColumns(SessionColumns &widths, const HistorySession &session);
std::string titleLine(const SessionColumns &widths);
std::string sessionLine(const HistorySession &session, const SessionColumns &widths);
// The table's last line: the zone its times are in, as at `now`
// ("Times in CET (UTC+01:00).").
std::string zoneLine(int64_t now);
