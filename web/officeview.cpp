#include "officeview.h"

#include "rwhoviews.h"
#include "spoolexport.h"
#include "spoollisting.h"
#include "trwhoclient.h"

#include <algorithm>
#include <functional>

namespace {

using Json = nlohmann::json;

// A /16 link's spool makes 65,536 rows of five cells: the document is written
// straight into one string, without a tree of small objects a cell.
void appendString(std::string &out, const std::string &text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

struct Table
{
    std::vector<GridRow> cells;
    std::vector<std::array<int64_t, GridColumns>> places;
};

// Places among the distinct keys, so that the page sorts as the viewers do
// without knowing what a key is made of. One key a row and column, made
// once, not two a comparison.
Table tableOf(const ValueFill &fill)
{
    Table table;
    const std::size_t count = fill.rows.size();
    table.cells.resize(count);
    table.places.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < GridColumns; ++c)
            table.cells[i][std::size_t(c)] = cellText(fill.rows[i], c, fill.time);
    std::vector<SortKey> keys(count);
    std::vector<int> order;
    order.reserve(count);
    for (int column = 0; column < GridColumns; ++column) {
        const std::size_t c = std::size_t(column);
        order.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (table.cells[i][c].empty()) {
                table.places[i][c] = -1;
            } else {
                keys[i] = sortKey(fill.rows[i], column, fill.time);
                order.push_back(int(i));
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; });
        int64_t place = -1;
        const SortKey *previous = nullptr;
        for (const int index : order) {
            const SortKey &key = keys[std::size_t(index)];
            if (!previous || !(*previous == key))
                ++place;
            previous = &key;
            table.places[std::size_t(index)][c] = place;
        }
    }
    return table;
}

const char *stateOf(const ExportHost &host)
{
    if (!host.up)
        return "down";
    return host.users.value_or(0) > 0 ? "in use" : "free";
}

// Keys in the order a JSON object of the library writes them (sorted), so
// the document reads as it did when it was one.
void appendTable(std::string &out, const GridRow &titles, const Table &table,
                 const std::function<void(std::string &, std::size_t)> &note,
                 const std::function<void(std::string &, std::size_t)> &state)
{
    out += "{\"rows\":[";
    for (std::size_t i = 0; i < table.cells.size(); ++i) {
        out += i ? ",{\"cells\":[" : "{\"cells\":[";
        for (int c = 0; c < GridColumns; ++c) {
            if (c)
                out += ',';
            appendString(out, table.cells[i][std::size_t(c)]);
        }
        out += ']';
        note(out, i);
        out += ",\"sort\":[";
        for (int c = 0; c < GridColumns; ++c) {
            if (c)
                out += ',';
            out += std::to_string(table.places[i][std::size_t(c)]);
        }
        out += ']';
        state(out, i);
        out += '}';
    }
    out += "],\"titles\":[";
    for (int c = 0; c < GridColumns; ++c) {
        if (c)
            out += ',';
        appendString(out, titles[std::size_t(c)]);
    }
    out += "]}";
}

} // namespace

TRwhoClient listedSpool()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    return client;
}

std::string officeViewText(TRwhoClient &client)
{
    const SpoolExport spool = readSpoolExport(client);
    ValueFill uptimeValues;
    readUptime(client, uptimeValues);
    ValueFill usersValues;
    readUsers(client, usersValues);

    int up = 0, inUse = 0, down = 0;
    for (const ExportHost &host : spool.hosts) {
        up += host.up ? 1 : 0;
        down += host.up ? 0 : 1;
        inUse += host.up && host.users.value_or(0) > 0 ? 1 : 0;
    }
    const Table uptime = tableOf(uptimeValues);
    uptimeValues.rows.clear();
    const Table users = tableOf(usersValues);
    usersValues.rows.clear();

    std::string out;
    out.reserve((uptime.cells.size() + users.cells.size()) * 120 + 1024);
    out += "{\"generated\":";
    appendString(out, rfc3339(spool.generated));
    out += ",\"summary\":{\"down\":" + std::to_string(down) + ",\"free\":" + std::to_string(up - inUse) +
           ",\"hosts\":" + std::to_string(spool.hosts.size()) + ",\"in_use\":" + std::to_string(inUse) +
           ",\"up\":" + std::to_string(up) + "},\"unreadable\":[";
    for (std::size_t i = 0; i < spool.unreadable.size(); ++i) {
        if (i)
            out += ',';
        appendString(out, spool.unreadable[i]);
    }
    out += "],\"uptime\":";
    // Both reads take the same files in the same order: a row per readable
    // file. A file changed between them shifts nothing; one that became
    // unreadable does, and then no row claims a state it may not have.
    const bool matched = uptime.cells.size() == spool.hosts.size();
    appendTable(
        out, UptimeTitles, uptime,
        [&](std::string &text, std::size_t) {
            if (!matched)
                text += ",\"note\":true";
        },
        [&](std::string &text, std::size_t i) {
            if (matched) {
                text += ",\"state\":\"";
                text += stateOf(spool.hosts[i]);
                text += '"';
            }
        });
    out += ",\"users\":";
    const bool noUsers = users.cells.size() == 1 && users.cells[0][1].empty();
    appendTable(
        out, UsersTitles, users,
        [&](std::string &text, std::size_t) {
            if (noUsers)
                text += ",\"note\":true";
        },
        [](std::string &, std::size_t) {});
    out += '}';
    return out;
}

Json officeView(TRwhoClient &client)
{
    return Json::parse(officeViewText(client));
}
