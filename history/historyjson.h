#pragma once

#include "historysession.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// One session object: host, user, terminal, login (null when the record did
// not give it), end and end_reason (both absent while open), last_seen;
// times in RFC 3339 UTC as the spool's document has them.
nlohmann::json sessionJson(const HistorySession &session);

// The --sessions --json document: {"sessions": [...]}, pretty-printed,
// ending in a newline.
std::string sessionsJson(const std::vector<HistorySession> &sessions);

// The same document a session at a time, the same bytes: the beginning, each
// session (`first` for the first one), and the end (`any` when a session was
// written).
std::string sessionsJsonBegin();
std::string sessionsJsonItem(const HistorySession &session, bool first);
std::string sessionsJsonEnd(bool any);
