#pragma once

// The two views as plain data: rows of five UTF-8 texts computed from the
// spool files, each with the values its cells stand for, so a window shows
// the texts and sorts by the values.

#include "statusrecord.h"
#include "timebase.h"

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

class TRwhoClient;

constexpr int GridColumns = 5;
using GridRow = std::array<std::string, GridColumns>;
using GridRows = std::vector<GridRow>;

extern const GridRow UsersTitles;  // "Username", "Computer", "Terminal", "since", "idle time"
extern const GridRow UptimeTitles; // "Computer", "Status", "since", "Users", "system load"

// What a cell is worth when its column is sorted: `rank` first (it keeps
// groups apart: up hosts before down ones), then the numbers, then the text.
// Names compare with ASCII case ignored. An empty cell's key is not looked
// at: such cells sort last in either direction.
struct SortKey
{
    int64_t rank = 0;
    std::array<int64_t, 3> numbers{};
    std::string text;

    auto operator<=>(const SortKey &) const = default;
};

struct ViewRow
{
    GridRow cells;
    std::array<SortKey, GridColumns> keys;
};
using ViewRows = std::vector<ViewRow>;

// One fill's outcome: the rows, and a line ("./whod.x: Permission denied")
// for each spool file that could not be read and was left out.
struct ViewFill
{
    ViewRows rows;
    std::vector<std::string> unreadable;
};

// A row as the values its cells stand for, before any text is made of them:
// a grid shows a screenful of a fill's rows, so it keeps the values, sorts
// on them and makes the texts of the rows it draws only.
struct ValueRow
{
    enum class Kind : uint8_t { User, Host, Placeholder };
    Kind kind = Kind::Placeholder;
    bool up = false;   // Host
    // Bit c set: cell c shows nothing (an empty name, a time that cannot be
    // rendered, a down host's users and load).
    uint8_t emptyCells = 0;
    int32_t users = 0; // Host, up only
    std::string name;  // the user (User), the host (Host) or the text (Placeholder)
    std::string host;  // User: the user's host
    std::string terminal;
    // User: out_time and we_idle. Host: wd_sendtime, wd_boottime, wd_recvtime.
    std::array<int32_t, 3> times{};
    std::array<int32_t, 3> load{}; // Host, up only

    bool cellEmpty(int column) const { return (emptyCells >> column) & 1; }
};
using ValueRows = std::vector<ValueRow>;

// The clock of one fill, read once: the texts made later from its rows say
// what they would have said at the fill.
struct FillTime
{
    TDateTime now = 0;
    TDateTime startOfYesterday = 0;
    int64_t unixNow = 0;
};

struct ValueFill
{
    ValueRows rows;
    std::vector<std::string> unreadable;
    FillTime time;
};

// Both fills read the files the client holds, 1 to FileCount, in order, and
// append one row per shown user or per host. A file that cannot be read is
// left out and named in `unreadable`; a time that cannot be rendered leaves
// its cell empty. Neither stops the fill.

// A row for every user of every up host except entries named "LOGIN";
// "No users" when there is none.
void fillUsers(TRwhoClient &client, ViewFill &fill);

// A row for every host, up or down; "No uptimes available?!?" when there is
// no readable file at all.
void fillUptime(TRwhoClient &client, ViewFill &fill);

// The same fills as values: the rows and cells fillUsers and fillUptime give,
// their texts made by cellText. Each reads the clock once, into `fill.time`.
void readUsers(TRwhoClient &client, ValueFill &fill);
void readUptime(TRwhoClient &client, ValueFill &fill);

// The text of a row's cell (column 0..4), as fillUsers and fillUptime show it.
std::string cellText(const ValueRow &row, int column, const FillTime &time);

// What a row's cell (column 0..4) is worth when its column is sorted.
SortKey sortKey(const ValueRow &row, int column, const FillTime &time);

// The texts alone, as a grid shows them.
GridRows cellsOf(const ViewRows &rows);

// Row indexes of `rows` in the order of `column`'s sort keys, ascending or
// descending; rows whose cell in `column` is empty come after all others in
// both directions. Rows whose keys are equal, and the rows with empty cells
// among themselves, keep their order. A column outside 0..4 gives the rows'
// own order.
std::vector<int> sortedOrder(const ViewRows &rows, int column, bool descending);
// The same order over a fill's values, without making their texts.
std::vector<int> sortedOrder(const ValueFill &fill, int column, bool descending);

// One line for all unreadable files of a fill: the first one's, and how many
// more there were.
std::string unreadableReport(const std::vector<std::string> &unreadable);

// Every duration cell reads the same in every locale; only the login time
// ("since" of the users view) and the date a host was last heard of follow
// the user's locale.

// "1 day 2:03:04", "3 days 4:05:06": whole days, then hours, minutes and
// seconds as a 24-hour duration whatever the locale. Below a day,
// DurationRendering alone: "03:00:00".
std::string durationText(int64_t seconds);

// The users view's idle time: a day or more is a duration in days, shorter
// times are the DurationRendering of UnixToLocal(we_idle).
std::string idleText(int32_t we_idle);

// The uptime view's "since" cell: a duration (an up host's uptime, the time
// since a down host was last heard of) or, for a down host silent since
// before yesterday, the date rendering of the day it was last heard of.
// `now` is the local date-time of the fill and `startOfYesterday` the local
// start of the day before it.
std::string sinceText(const StatusRecord &record, bool up, TDateTime now,
                      TDateTime startOfYesterday);

// "37%, 35%, 0%"
std::string loadText(const StatusRecord &record);
