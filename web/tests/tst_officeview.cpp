// The page's present: the views' own cells, each column's sort places (empty
// cells -1), the hosts' states for the filters, and the summary.
#include "officeview.h"
#include "spoolfixture.h"
#include "trwhoclient.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t Now = int32_t(PinnedUnixNow); // 16:30 local

using Json = nlohmann::json;

Json readView()
{
    TRwhoClient client = listedSpool();
    return officeView(client);
}

std::vector<int64_t> column(const Json &rows, std::size_t c)
{
    std::vector<int64_t> places;
    for (const Json &row : rows)
        places.push_back(row["sort"][c].get<int64_t>());
    return places;
}

TEST(OfficeView, CellsStatesPlacesAndSummary)
{
    const SpoolDir spool;
    const PinnedTime time;
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0, {{"win95", "alice", Now - 3 * Hour, 0}}), 1, true);
    writeHost(makeRecord("pc2", 2 * Hour, 0, {1, 2, 3}, 0), 0, true);
    writeHost(makeRecord("pc3", Hour, 0, {9, 9, 9}, 0, {{"win95", "bob", Now - 2 * Hour, 0}}), 1, false);
    const Json view = readView();

    EXPECT_EQ(view["summary"], Json::parse(R"({"hosts": 3, "up": 2, "in_use": 1, "free": 1, "down": 1})"));
    EXPECT_EQ(view["generated"], "2026-03-10T14:30:00Z");
    const Json &uptime = view["uptime"]["rows"];
    ASSERT_EQ(uptime.size(), 3u);
    EXPECT_EQ(uptime[0]["cells"], Json::parse(R"(["pc1", "up", "03:00:00", "1", "37%, 35%, 0%"])"));
    EXPECT_EQ(uptime[1]["cells"], Json::parse(R"(["pc2", "up", "02:00:00", "0", "1%, 2%, 3%"])"));
    EXPECT_EQ(uptime[2]["cells"][0], "pc3");
    EXPECT_EQ(uptime[2]["cells"][1], "down");
    EXPECT_EQ(uptime[2]["cells"][3], "");
    EXPECT_EQ(uptime[0]["state"], "in use");
    EXPECT_EQ(uptime[1]["state"], "free");
    EXPECT_EQ(uptime[2]["state"], "down");
    EXPECT_EQ(column(uptime, 0), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(column(uptime, 1), (std::vector<int64_t>{0, 0, 1})); // equal keys, equal places
    EXPECT_EQ(column(uptime, 3), (std::vector<int64_t>{1, 0, -1})); // the down host's empty cell
    EXPECT_EQ(column(uptime, 4), (std::vector<int64_t>{1, 0, -1}));
    EXPECT_EQ(view["uptime"]["titles"], Json::parse(R"(["Computer", "Status", "since", "Users", "system load"])"));

    // The down host's user is not shown, as in the users view.
    const Json &users = view["users"]["rows"];
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["cells"], Json::parse(R"(["alice", "pc1", "win95", "13:30:00", "00:00:00"])"));
    EXPECT_EQ(users[0]["sort"], Json::parse("[0, 0, 0, 0, 0]"));
    EXPECT_FALSE(users[0].contains("note"));
}

TEST(OfficeView, EmptySpoolGivesTheViewsNotes)
{
    const SpoolDir spool;
    const PinnedTime time;
    const Json view = readView();
    EXPECT_EQ(view["summary"], Json::parse(R"({"hosts": 0, "up": 0, "in_use": 0, "free": 0, "down": 0})"));
    EXPECT_EQ(view["uptime"]["rows"], Json::parse(R"([{"cells": ["No uptimes available?!?", "", "", "", ""],
                                                      "sort": [0, -1, -1, -1, -1], "note": true}])"));
    EXPECT_EQ(view["users"]["rows"], Json::parse(R"([{"cells": ["No users", "", "", "", ""],
                                                     "sort": [0, -1, -1, -1, -1], "note": true}])"));
}

TEST(OfficeView, HostileNamesStayText)
{
    const SpoolDir spool;
    const PinnedTime time;
    writeHost(makeRecord("<img src=x onerror=alert(1)>", Hour, 0, {1, 1, 1}, 0,
                         {{"<i>", "<b>\"&'", Now - Hour, 0}}),
              1, true);
    const Json view = readView();
    EXPECT_EQ(view["uptime"]["rows"][0]["cells"][0], "<img src=x onerror=alert(1)>");
    EXPECT_EQ(view["users"]["rows"][0]["cells"][0], "<b>\"&'");
    EXPECT_EQ(view["users"]["rows"][0]["cells"][2], "<i>");
    // The document's text as it goes out: JSON escapes, nothing of HTML's.
    EXPECT_NE(view.dump().find(R"("<b>\"&'")"), std::string::npos);
}

} // namespace
