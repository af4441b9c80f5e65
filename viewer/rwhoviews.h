#pragma once

// The two views as plain data: rows of five texts computed from the spool
// files, which the window only copies into its grid.

#include "statusrecord.h"
#include "timebase.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TRwhoClient;

constexpr int GridColumns = 5;
using GridRow = std::array<std::string, GridColumns>;
using GridRows = std::vector<GridRow>;

extern const GridRow UsersTitles;  // "Username", "Computer", "Terminal", "since", "idle time"
extern const GridRow UptimeTitles; // "Computer", "Status", "since", "Users", "system load"

// Both fills read the files the client holds, 1 to FileCount, in order, and
// append one row per shown user or per host to `rows`. An error while reading
// ends the fill: the rows written before it stay in `rows` and the error
// propagates to the caller.

// A row for every user of every up host except entries named "LOGIN";
// "No users" when there is none.
void fillUsers(TRwhoClient &client, GridRows &rows);

// A row for every host, up or down; "No uptimes available?!?" when there is
// no file at all.
void fillUptime(TRwhoClient &client, GridRows &rows);

// "1 day 2:03:04", "3 days 4:05:06": whole days, then the time rendering of
// the rest. Below a day, the time rendering alone.
std::string durationText(int64_t seconds);

// The users view's idle time: a day or more is a duration in days, shorter
// times are the time rendering of UnixToLocal(we_idle).
std::string idleText(int32_t we_idle);

// The uptime view's "since" cell. `now` is the local date-time of the fill and
// `startOfYesterday` the local start of the day before it.
std::string sinceText(const StatusRecord &record, bool up, TDateTime now,
                      TDateTime startOfYesterday);

// "37%, 35%, 0%"
std::string loadText(const StatusRecord &record);
