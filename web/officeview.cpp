#include "officeview.h"

#include "rwhoviews.h"
#include "spoolexport.h"
#include "spoollisting.h"
#include "trwhoclient.h"

namespace {

using Json = nlohmann::json;

// Places among the distinct keys, so that the page sorts as the viewers do
// without knowing what a key is made of.
std::vector<std::array<int64_t, GridColumns>> sortPlaces(const ViewRows &rows)
{
    std::vector<std::array<int64_t, GridColumns>> places(rows.size());
    for (int column = 0; column < GridColumns; ++column) {
        const std::size_t c = std::size_t(column);
        int64_t place = -1;
        const SortKey *previous = nullptr;
        for (const int index : sortedOrder(rows, column, false)) {
            const ViewRow &row = rows[std::size_t(index)];
            if (row.cells[c].empty()) {
                places[std::size_t(index)][c] = -1;
                continue;
            }
            if (!previous || !(*previous == row.keys[c]))
                ++place;
            previous = &row.keys[c];
            places[std::size_t(index)][c] = place;
        }
    }
    return places;
}

Json rowsJson(const ViewRows &rows)
{
    Json json = Json::array();
    const auto places = sortPlaces(rows);
    for (std::size_t i = 0; i < rows.size(); ++i)
        json.push_back({{"cells", rows[i].cells}, {"sort", places[i]}});
    return json;
}

Json tableJson(const GridRow &titles, const ViewRows &rows)
{
    return {{"titles", titles}, {"rows", rowsJson(rows)}};
}

const char *stateOf(const ExportHost &host)
{
    if (!host.up)
        return "down";
    return host.users.value_or(0) > 0 ? "in use" : "free";
}

} // namespace

TRwhoClient listedSpool()
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    return client;
}

Json officeView(TRwhoClient &client)
{
    const SpoolExport spool = readSpoolExport(client);
    ViewFill uptime;
    fillUptime(client, uptime);
    ViewFill users;
    fillUsers(client, users);

    int up = 0, inUse = 0, down = 0;
    for (const ExportHost &host : spool.hosts) {
        up += host.up ? 1 : 0;
        down += host.up ? 0 : 1;
        inUse += host.up && host.users.value_or(0) > 0 ? 1 : 0;
    }
    const Json summary{{"hosts", spool.hosts.size()}, {"up", up}, {"in_use", inUse}, {"free", up - inUse},
                       {"down", down}};

    Json view{{"generated", rfc3339(spool.generated)}, {"summary", summary},
              {"uptime", tableJson(UptimeTitles, uptime.rows)}, {"users", tableJson(UsersTitles, users.rows)},
              {"unreadable", spool.unreadable}};
    // Both reads take the same files in the same order: a row per readable
    // file. A file changed between them shifts nothing; one that became
    // unreadable does, and then no row claims a state it may not have.
    Json &uptimeRows = view["uptime"]["rows"];
    const bool matched = uptimeRows.size() == spool.hosts.size();
    for (std::size_t i = 0; i < uptimeRows.size(); ++i) {
        if (matched)
            uptimeRows[i]["state"] = stateOf(spool.hosts[i]);
        else
            uptimeRows[i]["note"] = true;
    }
    if (users.rows.size() == 1 && users.rows[0].cells[1].empty())
        view["users"]["rows"][0]["note"] = true;
    return view;
}
