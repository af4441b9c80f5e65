#pragma once

#include "historysession.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// One session object: host, user, terminal, login, end and end_reason (both
// absent while open), last_seen; times in RFC 3339 UTC as the spool's
// document has them.
nlohmann::json sessionJson(const HistorySession &session);

// The --sessions --json document: {"sessions": [...]}, pretty-printed,
// ending in a newline.
std::string sessionsJson(const std::vector<HistorySession> &sessions);
