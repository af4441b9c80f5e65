#include "rwhoviews.h"

#include "celltext.h"
#include "platformerror.h"
#include "runreading.h"
#include "trwhoclient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>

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

// UnixToLocal refuses negative seconds other than whole days: a cell made
// from such a time stays empty. Knowing it from the number spares making the
// text just to see whether there is one.
bool renderable(int32_t seconds)
{
    return seconds >= 0 || seconds % int32_t(SecondsPerDay) == 0;
}

uint8_t emptyBit(int column, bool empty)
{
    return empty ? uint8_t(1u << column) : uint8_t(0);
}

// Whether sinceText takes the send time as sent since the start of
// yesterday. Below a day UnixToLocal puts a time on today's date, which is
// always later; from a day on it reads no clock.
bool sentSinceYesterday(int32_t sendtime, TDateTime startOfYesterday)
{
    return sendtime < SecondsPerDay || laterThan(UnixToLocal(sendtime), startOfYesterday);
}

bool sinceRenderable(int32_t sendtime, int32_t boottime, int32_t recvtime, bool up,
                     TDateTime startOfYesterday)
{
    if (!renderable(sendtime))
        return false;
    if (sentSinceYesterday(sendtime, startOfYesterday))
        return renderable(up ? boottime : recvtime);
    return up || renderable(recvtime);
}

std::string sinceOf(int32_t sendtime, int32_t boottime, int32_t recvtime, bool up, TDateTime now,
                    TDateTime startOfYesterday)
{
    const TDateTime sent = UnixToLocal(sendtime);
    if (laterThan(sent, startOfYesterday)) {
        if (up)
            return DurationRendering(UnixToLocal(boottime) - sent);
        return DurationRendering(now - UnixToLocal(recvtime));
    }
    if (!up)
        return DateRendering(UnixToLocal(recvtime));
    // Up for a day or more. Our own daemon sends its uptime with a boot time
    // of 0, which converts as a duration on today's date while a send time of
    // a day or more converts as a point in January 1970: their date-time
    // difference would mean nothing. In seconds the two conventions agree:
    // send time minus boot time is the uptime for our daemons and BSD's alike.
    return durationText(std::llabs(int64_t(sendtime) - int64_t(boottime)));
}

std::string loadOf(const std::array<int32_t, 3> &load)
{
    return std::to_string(load[0]) + "%, " + std::to_string(load[1]) + "%, " + std::to_string(load[2]) + "%";
}

ValueRow placeholderRow(const char *text)
{
    ValueRow row;
    row.name = text;
    row.emptyCells = 0x1E;
    return row;
}

// Reads the client's files, `take` turning each readable one into rows at
// the end of a list; a file that cannot be read is left out and named once
// afterwards. A large spool is read in runs side by side, each into rows of
// its own, joined in file order.
template<typename Take>
void readRows(const TRwhoClient &client, ValueFill &fill, Take take)
{
    const int runs = readRuns(client.FileCount);
    std::vector<ValueFill> later(std::size_t(runs - 1));
    const int64_t now = fill.time.unixNow;
    readInRuns(client.FileCount, runs, [&](int run, int32_t first, int32_t last) {
        ValueFill &part = run == 0 ? fill : later[std::size_t(run - 1)];
        for (int32_t i = first; i <= last; ++i) {
            try {
                const SpoolHost host = readSpoolHost(client.FileNames[std::size_t(i - 1)]);
                take(host, host.upAt(now), part.rows);
            } catch (const IoError &e) {
                part.unreadable.emplace_back(e.what());
            }
        }
    });
    for (ValueFill &part : later) {
        appendRun(fill.rows, part.rows);
        appendRun(fill.unreadable, part.unreadable);
    }
}

ValueRow userRow(const StatusEntry &entry, const std::string &host)
{
    ValueRow row;
    row.kind = ValueRow::Kind::User;
    row.name = shownText(fieldText(entry.out_name));
    row.host = host;
    row.terminal = shownText(fieldText(entry.out_line));
    row.times = {entry.out_time, entry.we_idle, 0};
    row.emptyCells = emptyBit(0, row.name.empty()) | emptyBit(1, host.empty())
                     | emptyBit(2, row.terminal.empty()) | emptyBit(3, !renderable(entry.out_time))
                     | emptyBit(4, !renderable(entry.we_idle));
    return row;
}

void appendUsers(const StatusRecord &record, int32_t entries, ValueRows &rows)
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

ValueRow uptimeRow(const StatusRecord &record, int32_t entries, bool up, const FillTime &time)
{
    ValueRow row;
    row.kind = ValueRow::Kind::Host;
    row.up = up;
    row.name = shownText(fieldText(record.wd_hostname));
    row.times = {record.wd_sendtime, record.wd_boottime, record.wd_recvtime};
    if (up) {
        row.users = countUsers(record, entries);
        row.load = record.wd_loadav;
    }
    const bool since = sinceRenderable(record.wd_sendtime, record.wd_boottime, record.wd_recvtime, up,
                                       time.startOfYesterday);
    row.emptyCells = emptyBit(0, row.name.empty()) | emptyBit(2, !since) | emptyBit(3, !up) | emptyBit(4, !up);
    return row;
}

FillTime fillTime()
{
    return {Now(), Date() - 1, UnixNow()};
}

std::string userCell(const ValueRow &row, int column)
{
    switch (column) {
    case 0:
        return row.name;
    case 1:
        return row.host;
    case 2:
        return row.terminal;
    case 3:
        return renderedOrEmpty([&] { return TimeRendering(UnixToLocal(row.times[0])); });
    default:
        return renderedOrEmpty([&] { return idleText(row.times[1]); });
    }
}

std::string hostCell(const ValueRow &row, int column, const FillTime &time)
{
    switch (column) {
    case 0:
        return row.name;
    case 1:
        return row.up ? "up" : "down";
    case 2:
        return renderedOrEmpty([&] {
            return sinceOf(row.times[0], row.times[1], row.times[2], row.up, time.now, time.startOfYesterday);
        });
    case 3:
        return std::to_string(row.users);
    default:
        return loadOf(row.load);
    }
}

} // namespace

// The "since" of a down host is how long ago it was last heard of, at the
// fill's clock.
SortKey sortKey(const ValueRow &row, int column, const FillTime &time)
{
    const bool empty = row.cellEmpty(column);
    switch (row.kind) {
    case ValueRow::Kind::Placeholder:
        return column == 0 ? nameKey(row.name) : SortKey{};
    case ValueRow::Kind::User:
        if (column < 3)
            return nameKey(column == 0 ? row.name : column == 1 ? row.host : row.terminal);
        return valueKey(empty ? NotRenderable : Shown, row.times[std::size_t(column - 3)]);
    case ValueRow::Kind::Host:
        break;
    }
    switch (column) {
    case 0:
        return nameKey(row.name);
    case 1:
        return valueKey(Shown, row.up ? 0 : 1);
    case 2:
        if (row.up)
            return valueKey(empty ? NotRenderable : Shown, std::llabs(int64_t(row.times[0]) - int64_t(row.times[1])));
        return valueKey(empty ? NotRenderable : DownHost, time.unixNow - row.times[2]);
    case 3:
        return row.up ? valueKey(Shown, row.users) : valueKey(DownHost, 0);
    default:
        return row.up ? valueKey(Shown, row.load[0], row.load[1], row.load[2]) : valueKey(DownHost, 0);
    }
}

namespace {

// The texts and keys of every cell: what the text views and the tests take.
ViewFill viewFill(ValueFill values)
{
    ViewFill fill;
    fill.rows.reserve(values.rows.size());
    for (const ValueRow &value : values.rows) {
        ViewRow &row = fill.rows.emplace_back();
        for (int c = 0; c < GridColumns; ++c) {
            row.cells[std::size_t(c)] = cellText(value, c, values.time);
            row.keys[std::size_t(c)] = sortKey(value, c, values.time);
        }
    }
    fill.unreadable = std::move(values.unreadable);
    return fill;
}

void appendFill(ViewFill &fill, ValueFill values)
{
    ViewFill made = viewFill(std::move(values));
    fill.rows.insert(fill.rows.end(), std::make_move_iterator(made.rows.begin()),
                     std::make_move_iterator(made.rows.end()));
    fill.unreadable.insert(fill.unreadable.end(), std::make_move_iterator(made.unreadable.begin()),
                           std::make_move_iterator(made.unreadable.end()));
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
    return sinceOf(record.wd_sendtime, record.wd_boottime, record.wd_recvtime, up, now, startOfYesterday);
}

std::string loadText(const StatusRecord &record)
{
    return loadOf(record.wd_loadav);
}

void readUsers(TRwhoClient &client, ValueFill &fill)
{
    fill.time = fillTime();
    const std::size_t first = fill.rows.size();
    readRows(client, fill, [](const SpoolHost &host, bool up, ValueRows &rows) {
        if (up)
            appendUsers(host.record, host.entries, rows);
    });
    if (fill.rows.size() == first)
        fill.rows.push_back(placeholderRow("No users"));
}

void readUptime(TRwhoClient &client, ValueFill &fill)
{
    fill.time = fillTime();
    const std::size_t first = fill.rows.size();
    const FillTime &time = fill.time;
    readRows(client, fill, [&time](const SpoolHost &host, bool up, ValueRows &rows) {
        rows.push_back(uptimeRow(host.record, host.entries, up, time));
    });
    if (fill.rows.size() == first)
        fill.rows.push_back(placeholderRow("No uptimes available?!?"));
}

std::string cellText(const ValueRow &row, int column, const FillTime &time)
{
    if (column < 0 || column >= GridColumns || row.cellEmpty(column))
        return {};
    switch (row.kind) {
    case ValueRow::Kind::Placeholder:
        return row.name;
    case ValueRow::Kind::User:
        return userCell(row, column);
    case ValueRow::Kind::Host:
        break;
    }
    return hostCell(row, column, time);
}

void fillUsers(TRwhoClient &client, ViewFill &fill)
{
    ValueFill values;
    readUsers(client, values);
    appendFill(fill, std::move(values));
}

void fillUptime(TRwhoClient &client, ViewFill &fill)
{
    ValueFill values;
    readUptime(client, values);
    appendFill(fill, std::move(values));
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

std::vector<int> sortedOrder(const ValueFill &fill, int column, bool descending)
{
    std::vector<int> order(fill.rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (column < 0 || column >= GridColumns)
        return order;
    // Empty cells last, in file order, whichever way: as for the texts.
    const auto shown = std::stable_partition(order.begin(), order.end(), [&](int i) {
        return !fill.rows[std::size_t(i)].cellEmpty(column);
    });
    // One key a row, made before sorting, not two a comparison.
    std::vector<SortKey> keys(fill.rows.size());
    for (auto i = order.begin(); i != shown; ++i)
        keys[std::size_t(*i)] = sortKey(fill.rows[std::size_t(*i)], column, fill.time);
    std::stable_sort(order.begin(), shown, [&](int a, int b) {
        return descending ? keys[std::size_t(b)] < keys[std::size_t(a)] : keys[std::size_t(a)] < keys[std::size_t(b)];
    });
    return order;
}
