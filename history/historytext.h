#pragma once

#include "historysession.h"

#include <cstdint>
#include <string>
#include <vector>

// "2026-03-10 15:30:00" in the machine's zone: the form --from and --to take.
std::string localTimeText(int64_t unixSeconds);

// The --sessions table for a terminal: a title line, then one line per
// session; columns aligned by the width their text takes (wide characters
// twice), two spaces apart, no trailing blanks. An open session's end and
// how it ended are empty. The names are a peer's: their control characters
// are shown as escapes (visibleText), and aligned as such.
std::string sessionsText(const std::vector<HistorySession> &sessions);
