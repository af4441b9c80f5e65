#include "rwhoviews.h"

#include "celltext.h"
#include "platformerror.h"
#include "trwhoclient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const GridRow UsersTitles = {"Username", "Computer", "Terminal", "since", "idle time"};
const GridRow UptimeTitles = {"Computer", "Status", "since", "Users", "system load"};

namespace {

constexpr int64_t SecondsPerDay = 86400;
// Ranks of a sort key: what the cell stands for decides the group.
constexpr int64_t Shown = 0;
constexpr int64_t DownHost = 1;
constexpr int64_t NotRenderable = 2;

// Entries named "LOGIN" stand for a terminal waiting for a login, not a user.
bool isUser(const StatusEntry &entry)
{
    return fieldText(entry.out_name) != "LOGIN";
}

// Record times are whole seconds, but date-times carry rounding: a send time
// exactly at the start of yesterday can come out a hair later. Compared to
// the second, it stays at the start of yesterday.
bool laterThan(TDateTime a, TDateTime b)
{
    return std::llround((a - b) * double(SecondsPerDay)) > 0;
}

// A record stores what its sender sent, and a negative time cannot be
// rendered: that cell stays empty, and the rest of the row and of the fill
// still show.
template<typename Render>
std::string renderedOrEmpty(Render render)
{
    try {
        return render();
    } catch (const TimeEncodingError &) {
        return {};
    }
}

SortKey nameKey(const std::string &text)
{
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return {Shown, {}, folded};
}

SortKey valueKey(int64_t rank, int64_t a, int64_t b = 0, int64_t c = 0)
{
    return {rank, {a, b, c}, {}};
}

SortKey renderedKey(const std::string &cell, int64_t rank, int64_t value)
{
    return valueKey(cell.empty() ? NotRenderable : rank, value);
}

ViewRow placeholderRow(const char *text)
{
    return {{text, "", "", "", ""}, {nameKey(text), {}, {}, {}, {}}};
}

// The file's entry count, or false when it cannot be read: such a file is
// left out of the fill and named once afterwards.
bool readHost(TRwhoClient &client, int32_t i, ViewFill &fill, int32_t &entries)
{
    try {
        entries = client.ReadHost(i);
        return true;
    } catch (const IoError &e) {
        fill.unreadable.emplace_back(e.what());
        return false;
    }
}

ViewRow userRow(const StatusEntry &entry, const std::string &host)
{
    const std::string login = renderedOrEmpty([&] { return TimeRendering(UnixToLocal(entry.out_time)); });
    const std::string idle = renderedOrEmpty([&] { return idleText(entry.we_idle); });
    const std::string name = shownText(fieldText(entry.out_name));
    const std::string line = shownText(fieldText(entry.out_line));
    return {{name, host, line, login, idle},
            {nameKey(name), nameKey(host), nameKey(line), renderedKey(login, Shown, entry.out_time),
             renderedKey(idle, Shown, entry.we_idle)}};
}

void appendUsers(const StatusRecord &record, int32_t entries, ViewRows &rows)
{
    const std::string host = shownText(fieldText(record.wd_hostname));
    for (int32_t j = 0; j < entries; ++j) {
        const StatusEntry &entry = record.wd_we[std::size_t(j)];
        if (isUser(entry))
            rows.push_back(userRow(entry, host));
    }
}

int countUsers(const StatusRecord &record, int32_t entries)
{
    int users = 0;
    for (int32_t j = 0; j < entries; ++j)
        users += isUser(record.wd_we[std::size_t(j)]) ? 1 : 0;
    return users;
}

// The "since" cell's value: how long an up host has been up, how long ago a
// down host was last heard of.
SortKey sinceKey(const std::string &cell, const StatusRecord &record, bool up)
{
    if (up)
        return renderedKey(cell, Shown, std::llabs(int64_t(record.wd_sendtime) - int64_t(record.wd_boottime)));
    return renderedKey(cell, DownHost, UnixNow() - record.wd_recvtime);
}

ViewRow uptimeRow(const StatusRecord &record, int32_t entries, bool up, TDateTime now,
                  TDateTime startOfYesterday)
{
    const std::string host = shownText(fieldText(record.wd_hostname));
    const std::string since = renderedOrEmpty([&] { return sinceText(record, up, now, startOfYesterday); });
    ViewRow row{{host, up ? "up" : "down", since, "", ""},
                {nameKey(host), valueKey(Shown, up ? 0 : 1), sinceKey(since, record, up),
                 valueKey(DownHost, 0), valueKey(DownHost, 0)}};
    if (up) {
        const int users = countUsers(record, entries);
        const auto &load = record.wd_loadav;
        row.cells[3] = std::to_string(users);
        row.cells[4] = loadText(record);
        row.keys[3] = valueKey(Shown, users);
        row.keys[4] = valueKey(Shown, load[0], load[1], load[2]);
    }
    return row;
}

} // namespace

std::string durationText(int64_t seconds)
{
    const int64_t days = seconds / SecondsPerDay;
    const int64_t rest = seconds % SecondsPerDay;
    if (days == 0)
        return DurationRendering(UnixToLocal(static_cast<int32_t>(rest)));
    // Like DurationRendering, no AM/PM and no 12-hour clock.
    char clock[16];
    std::snprintf(clock, sizeof clock, "%d:%02d:%02d", int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return std::to_string(days) + (days == 1 ? " day " : " days ") + clock;
}

std::string idleText(int32_t we_idle)
{
    if (we_idle < SecondsPerDay)
        return DurationRendering(UnixToLocal(we_idle));
    return durationText(we_idle);
}

std::string sinceText(const StatusRecord &record, bool up, TDateTime now,
                      TDateTime startOfYesterday)
{
    const TDateTime sent = UnixToLocal(record.wd_sendtime);
    if (laterThan(sent, startOfYesterday)) {
        if (up)
            return DurationRendering(UnixToLocal(record.wd_boottime) - sent);
        return DurationRendering(now - UnixToLocal(record.wd_recvtime));
    }
    if (!up)
        return DateRendering(UnixToLocal(record.wd_recvtime));
    // Up for a day or more. Our own daemon sends its uptime with a boot time
    // of 0, which converts as a duration on today's date while a send time of
    // a day or more converts as a point in January 1970: their date-time
    // difference would mean nothing. In seconds the two conventions agree:
    // send time minus boot time is the uptime for our daemons and BSD's alike.
    return durationText(std::llabs(int64_t(record.wd_sendtime) - int64_t(record.wd_boottime)));
}

std::string loadText(const StatusRecord &record)
{
    return std::to_string(record.wd_loadav[0]) + "%, " + std::to_string(record.wd_loadav[1])
           + "%, " + std::to_string(record.wd_loadav[2]) + "%";
}

void fillUsers(TRwhoClient &client, ViewFill &fill)
{
    const std::size_t first = fill.rows.size();
    for (int32_t i = 1; i <= client.FileCount; ++i) {
        int32_t entries = 0;
        if (readHost(client, i, fill, entries) && client.HostUp)
            appendUsers(client.HostRecord, entries, fill.rows);
    }
    if (fill.rows.size() == first)
        fill.rows.push_back(placeholderRow("No users"));
}

void fillUptime(TRwhoClient &client, ViewFill &fill)
{
    const TDateTime now = Now();
    const TDateTime startOfYesterday = Date() - 1;
    const std::size_t first = fill.rows.size();
    for (int32_t i = 1; i <= client.FileCount; ++i) {
        int32_t entries = 0;
        if (readHost(client, i, fill, entries))
            fill.rows.push_back(uptimeRow(client.HostRecord, entries, client.HostUp, now, startOfYesterday));
    }
    if (fill.rows.size() == first)
        fill.rows.push_back(placeholderRow("No uptimes available?!?"));
}

GridRows cellsOf(const ViewRows &rows)
{
    GridRows cells;
    cells.reserve(rows.size());
    for (const ViewRow &row : rows)
        cells.push_back(row.cells);
    return cells;
}

std::vector<int> sortedOrder(const ViewRows &rows, int column, bool descending)
{
    std::vector<int> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    if (column < 0 || column >= GridColumns)
        return order;
    const auto c = std::size_t(column);
    // An empty cell has no value to rank, so it goes last whichever way the
    // column is sorted, as in a spreadsheet: sorting load descending shows
    // the busiest host first, not the down ones.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const ViewRow &ra = rows[std::size_t(a)];
        const ViewRow &rb = rows[std::size_t(b)];
        const bool emptyA = ra.cells[c].empty();
        const bool emptyB = rb.cells[c].empty();
        if (emptyA || emptyB)
            return !emptyA;
        return descending ? rb.keys[c] < ra.keys[c] : ra.keys[c] < rb.keys[c];
    });
    return order;
}

std::string unreadableReport(const std::vector<std::string> &unreadable)
{
    if (unreadable.empty())
        return {};
    std::string text = unreadable.front();
    if (unreadable.size() > 1) {
        const std::size_t more = unreadable.size() - 1;
        text += " (and " + std::to_string(more) + " more spool file" + (more == 1 ? "" : "s")
                + " that cannot be read)";
    }
    return text;
}
