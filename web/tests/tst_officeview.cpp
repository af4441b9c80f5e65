// The page's present: hosts and users as values, the idle rule, and the
// windows /api/view answers (order, filters, slices, totals, versions).
#include "officeview.h"
#include "roomsfile.h"
#include "spoolexport.h"
#include "spoolfixture.h"
#include "trwhoclient.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t Now = int32_t(PinnedUnixNow); // 16:30 local

using Json = nlohmann::json;

std::shared_ptr<OfficeModel> readModel(int64_t idleAfter = 3600)
{
    TRwhoClient client = listedSpool();
    return officeModel(readSpoolExport(client), idleAfter);
}

Json ask(const OfficeModel &model, const std::map<std::string, std::string> &parameters)
{
    std::string problem;
    const std::optional<ViewQuery> query = parseViewQuery(parameters, problem);
    EXPECT_TRUE(query) << problem;
    return Json::parse(viewAnswer(model, query.value_or(ViewQuery{})));
}

std::vector<std::string> names(const Json &answer, const char *field = "name")
{
    std::vector<std::string> out;
    for (const Json &row : answer["rows"])
        out.push_back(row[field]);
    return out;
}

// The idle rule: a machine is idle when every session on it has been idle
// for the threshold or longer; one active session makes it in use.
TEST(OfficeView, IdleRule)
{
    struct Case
    {
        const char *what;
        bool up;
        std::vector<int32_t> idles;
        int64_t idleAfter;
        HostState expected;
    };
    const std::vector<Case> cases = {
        {"down, sessions or not", false, {0}, 3600, HostState::Down},
        {"down and empty", false, {}, 3600, HostState::Down},
        {"up, nobody", true, {}, 3600, HostState::Free},
        {"one active session", true, {0}, 3600, HostState::InUse},
        {"idle just under the line", true, {3599}, 3600, HostState::InUse},
        {"idle exactly the line", true, {3600}, 3600, HostState::Idle},
        {"idle two days", true, {2 * 86400}, 3600, HostState::Idle},
        {"one idle, one active", true, {7200, 10}, 3600, HostState::InUse},
        {"both idle", true, {7200, 3700}, 3600, HostState::Idle},
        {"a shorter threshold", true, {120}, 60, HostState::Idle},
    };
    for (const Case &c : cases) {
        ExportHost host;
        host.up = c.up;
        for (const int32_t idle : c.idles)
            host.sessions.push_back({"u", "tty", Now - 100, idle});
        EXPECT_EQ(hostState(host, c.idleAfter), c.expected) << c.what;
    }
}

class OfficeSpool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0, {{"win95", "alice", Now - 3 * Hour, 0}}), 1, true);
        writeHost(makeRecord("PC2", 2 * Hour, 0, {1, 2, 3}, 0), 0, true);
        writeHost(makeRecord("pc3", Hour, 0, {9, 9, 9}, 0, {{"win95", "bob", Now - 2 * Hour, 0}}), 1, false);
        writeHost(makeRecord("lab-b-4", Hour, 0, {50, 9, 9}, 0, {{"tty1", "carol", Now - 2 * Day, 2 * Day}}), 1,
                  true);
        model = readModel();
    }
    const SpoolDir spool;
    const PinnedTime time;
    std::shared_ptr<OfficeModel> model;
};

TEST_F(OfficeSpool, ValuesStatesAndCounts)
{
    const Json answer = ask(*model, {});
    EXPECT_EQ(answer["version"].get<std::string>().size(), 16u);
    EXPECT_EQ(answer["generated"], Now);
    EXPECT_EQ(answer["idle_after"], 3600);
    EXPECT_EQ(answer["summary"],
              Json::parse(R"({"hosts": 4, "up": 3, "in_use": 1, "idle": 1, "free": 1, "down": 1})"));
    EXPECT_EQ(answer["total"], 4);
    // The spool's order: its files by name.
    const Json &pc1 = answer["rows"][1];
    EXPECT_EQ(pc1, Json::parse(R"({"name": "pc1", "state": "in use", "up_since": 1773142200, "users": 1,
                                   "load": [37, 35, 0]})"));
    EXPECT_EQ(answer["rows"][2]["state"], "free");
    EXPECT_EQ(answer["rows"][3]["state"], "down");
    EXPECT_FALSE(answer["rows"][3].contains("users")); // a down host's count is stale
    EXPECT_FALSE(answer["rows"][3].contains("up_since"));
    EXPECT_EQ(answer["rows"][0]["state"], "idle");

    const Json users = ask(*model, {{"table", "users"}});
    // The down host's user is not shown, as in the users view.
    ASSERT_EQ(users["total"], 2);
    EXPECT_EQ(users["rows"][1], Json::parse(R"({"user": "alice", "host": "pc1", "terminal": "win95",
        "login": 1773142200, "idle": 0, "idle_long": false, "host_state": "in use"})"));
    EXPECT_EQ(users["rows"][0]["idle_long"], true);
    EXPECT_EQ(users["rows"][0]["idle"], 2 * Day);
}

// Windows over the same spool: order, filters, slices; the totals count
// every match, the rows only the window.
TEST_F(OfficeSpool, Windows)
{
    struct Case
    {
        std::map<std::string, std::string> parameters;
        int64_t total;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {{{"sort", "0"}}, 4, {"lab-b-4", "pc1", "PC2", "pc3"}}, // case ignored
        {{{"sort", "0"}, {"order", "desc"}}, 4, {"pc3", "PC2", "pc1", "lab-b-4"}},
        {{{"sort", "1"}}, 4, {"PC2", "lab-b-4", "pc1", "pc3"}}, // free, idle, in use, down
        {{{"sort", "3"}, {"order", "desc"}}, 4, {"lab-b-4", "pc1", "PC2", "pc3"}}, // down (empty) last
        {{{"sort", "3"}}, 4, {"PC2", "lab-b-4", "pc1", "pc3"}}, // equal keys in the spool's order
        {{{"sort", "4"}, {"order", "desc"}}, 4, {"lab-b-4", "pc1", "PC2", "pc3"}},
        {{{"sort", "2"}}, 4, {"pc1", "PC2", "lab-b-4", "pc3"}}, // up since, oldest first; down last
        {{{"show", "free"}}, 1, {"PC2"}},
        {{{"show", "idle"}}, 1, {"lab-b-4"}},
        {{{"show", "in-use"}}, 1, {"pc1"}},
        {{{"show", "down"}}, 1, {"pc3"}},
        {{{"filter", "  PC "}}, 3, {"pc1", "PC2", "pc3"}},
        {{{"filter", "CAROL"}}, 1, {"lab-b-4"}}, // a user's name finds the host
        {{{"filter", "b-4\npc"}}, 0, {}},       // never across two names
        {{{"sort", "0"}, {"offset", "1"}, {"limit", "2"}}, 4, {"pc1", "PC2"}},
        {{{"sort", "0"}, {"offset", "3"}, {"limit", "2"}}, 4, {"pc3"}},
        {{{"offset", "99"}}, 4, {}},
        {{{"limit", "100000"}}, 4, {"lab-b-4", "pc1", "PC2", "pc3"}}, // clamped, not refused
    };
    for (const Case &c : cases) {
        const Json answer = ask(*model, c.parameters);
        std::string label;
        for (const auto &[k, v] : c.parameters)
            label += k + "=" + v + " ";
        EXPECT_EQ(answer["total"], c.total) << label;
        EXPECT_EQ(names(answer), c.rows) << label;
    }
    // The summary stays the office's; "matched" follows the filter.
    const Json filtered = ask(*model, {{"filter", "lab"}});
    EXPECT_EQ(filtered["summary"]["hosts"], 4);
    EXPECT_EQ(filtered["matched"], Json::parse(R"({"hosts": 1, "up": 1, "in_use": 0, "idle": 1, "free": 0,
                                                   "down": 0})"));
    EXPECT_EQ(names(ask(*model, {{"table", "users"}, {"sort", "4"}, {"order", "desc"}}), "user"),
              (std::vector<std::string>{"carol", "alice"}));
    EXPECT_EQ(names(ask(*model, {{"table", "users"}, {"show", "idle"}}), "user"),
              (std::vector<std::string>{"carol"}));
}

// A window's version moves with what it shows, nothing else: a page that
// holds it is told "the same".
TEST_F(OfficeSpool, VersionsSayWhatChanged)
{
    const std::map<std::string, std::string> first{{"sort", "0"}, {"limit", "1"}};  // lab-b-4
    const std::map<std::string, std::string> second{{"sort", "0"}, {"offset", "2"}, {"limit", "1"}}; // PC2
    const std::string v1 = ask(*model, first)["version"], v2 = ask(*model, second)["version"];
    auto since = [](std::map<std::string, std::string> q, const std::string &v) {
        q["since"] = v;
        return q;
    };
    EXPECT_EQ(ask(*model, since(first, v1)), Json::parse(R"({"version": ")" + v1 + R"(", "same": true})"));
    EXPECT_EQ(ask(*model, since(first, v2))["total"], 4); // another window's version is not this one's
    EXPECT_EQ(readModel()->fingerprint, model->fingerprint);
    // A login on PC2: its window changes, and so do the counts every
    // window carries.
    writeHost(makeRecord("PC2", 2 * Hour, 0, {1, 2, 3}, 0, {{"tty1", "dave", Now - 5, 0}}), 1, true);
    const auto after = readModel();
    EXPECT_NE(after->fingerprint, model->fingerprint);
    EXPECT_EQ(ask(*after, since(second, v2))["rows"][0]["state"], "in use");
    EXPECT_FALSE(ask(*after, since(first, v1)).contains("same"));
    // A load that moves on a host out of view, the counts the same: the
    // window is the same.
    const std::string v3 = ask(*after, first)["version"];
    writeHost(makeRecord("pc3", Hour, 0, {1, 1, 1}, 0, {{"win95", "bob", Now - 2 * Hour, 0}}), 1, false);
    EXPECT_EQ(ask(*readModel(), since(first, v3))["same"], true);
}

// With a rooms file: each room's counts, the rooms with free seats first,
// Other last; a room's window holds its hosts and their users alone.
TEST_F(OfficeSpool, Rooms)
{
    std::string problem;
    const auto rooms = parseRoomsFile("[Lab A]\npc1\npc3\n[Lab B]\nlab-b-*\npc?\n", problem);
    ASSERT_TRUE(rooms) << problem;
    TRwhoClient client = listedSpool();
    const auto withRooms = officeModel(readSpoolExport(client), 3600, &*rooms);
    const Json answer = ask(*withRooms, {});
    EXPECT_EQ(answer["rooms"], Json::parse(R"([
        {"name": "Lab B", "hosts": 2, "up": 2, "in_use": 0, "idle": 1, "free": 1, "down": 0},
        {"name": "Lab A", "hosts": 2, "up": 1, "in_use": 1, "idle": 0, "free": 0, "down": 1}])"));
    EXPECT_EQ(names(ask(*withRooms, {{"room", "lab b"}, {"sort", "0"}})),
              (std::vector<std::string>{"lab-b-4", "PC2"})); // pc1 is Lab A's: the first room wins
    EXPECT_EQ(names(ask(*withRooms, {{"room", "Lab A"}, {"table", "users"}}), "user"),
              (std::vector<std::string>{"alice"}));
    EXPECT_EQ(ask(*withRooms, {{"room", "Lab A"}})["matched"]["hosts"], 2);
    EXPECT_EQ(ask(*withRooms, {{"room", "Nowhere"}})["total"], 0);
    // Hosts in no room are Other.
    const auto partial = parseRoomsFile("[Lab A]\npc1\n", problem);
    const auto some = officeModel(readSpoolExport(client), 3600, &*partial);
    EXPECT_EQ(ask(*some, {})["rooms"][1]["name"], "Other");
    EXPECT_EQ(ask(*some, {})["rooms"][1]["hosts"], 3);
    EXPECT_EQ(names(ask(*some, {{"room", "other"}, {"sort", "0"}})),
              (std::vector<std::string>{"lab-b-4", "PC2", "pc3"}));
    // Without a rooms file, no rooms.
    EXPECT_FALSE(ask(*model, {}).contains("rooms"));
}

TEST(OfficeView, RefusedParameters)
{
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"table", "rooms"}}, "the parameter \"table\" takes hosts or users"},
        {{{"sort", "5"}}, "the parameter \"sort\" takes a column from 0 to 4, or -1"},
        {{{"sort", "x"}}, "the parameter \"sort\" takes a column from 0 to 4, or -1"},
        {{{"order", "up"}}, "the parameter \"order\" takes asc or desc"},
        {{{"show", "in use"}}, "the parameter \"show\" takes all, free, in-use, idle or down"},
        {{{"offset", "-1"}}, "the parameter \"offset\" takes a whole number from 0"},
        {{{"limit", "0"}}, "the parameter \"limit\" takes a whole number from 1"},
        {{{"limit", std::string(40, '9')}}, "the parameter \"limit\" takes a whole number from 1"},
        {{{"since", "12"}}, "the parameter \"since\" takes a version the page was given"},
        {{{"filter", std::string(257, 'a')}}, "the parameter \"filter\" takes a text of 256 characters at most"},
        {{{"colour", "red"}},
         "unknown parameter \"colour\"; allowed: table, sort, order, filter, show, room, offset, limit, since"},
    };
    for (const auto &[parameters, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(parseViewQuery(parameters, problem)) << expected;
        EXPECT_EQ(problem, expected);
    }
}

TEST(OfficeView, HostileNamesStayText)
{
    const SpoolDir spool;
    const PinnedTime time;
    writeHost(makeRecord("<img src=x onerror=alert(1)>", Hour, 0, {1, 1, 1}, 0,
                         {{"<i>", "<b>\"&'", Now - Hour, 0}}),
              1, true);
    const auto model = readModel();
    const std::string text = viewAnswer(*model, [] {
        ViewQuery q;
        q.users = true;
        return q;
    }());
    EXPECT_EQ(Json::parse(text)["rows"][0]["user"], "<b>\"&'");
    EXPECT_EQ(Json::parse(text)["rows"][0]["terminal"], "<i>");
    // The document's text as it goes out: JSON escapes, nothing of HTML's.
    EXPECT_NE(text.find(R"("<b>\"&'")"), std::string::npos);
    EXPECT_EQ(Json::parse(viewAnswer(*model, ViewQuery{}))["rows"][0]["name"], "<img src=x onerror=alert(1)>");
}

TEST(OfficeView, EmptySpool)
{
    const SpoolDir spool;
    const PinnedTime time;
    const Json answer = Json::parse(viewAnswer(*readModel(), ViewQuery{}));
    EXPECT_EQ(answer["summary"], Json::parse(R"({"hosts": 0, "up": 0, "in_use": 0, "idle": 0, "free": 0,
                                                 "down": 0})"));
    EXPECT_EQ(answer["rows"], Json::array());
    EXPECT_EQ(answer["total"], 0);
}

} // namespace
