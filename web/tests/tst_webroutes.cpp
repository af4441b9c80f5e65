// What the server answers, as a table of requests: who asks (own network,
// own address, allowed, outside), with which key, under which name, which
// method, which path; and the headers every answer carries.
#include "webroutes.h"
#include "sitepresent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>

namespace {

constexpr const char *TheKey = "5f2a9c1e0b7d4836a1c0e9f27b3d5a6c8e1f0a2b4c6d8e0f1a3b5c7d9e1f2a3b";

class FixedOffice : public OfficeData
{
public:
    std::string now() override { return "{\"now\": 1}\n"; }
    std::string metrics() override { return "# metrics\n"; }
    std::shared_ptr<const OfficeModel> model() override
    {
        return std::make_shared<OfficeModel>();
    }
};

class FixedHistory : public HistoryData
{
public:
    int64_t eachSession(const SessionFilter &filter, int64_t, int64_t limit,
                        const std::function<void(const HistorySession &)> &each) override
    {
        asked = filter;
        if (fail)
            throw std::runtime_error("history.sqlite: database is locked");
        if (limit != 0)
            each(session());
        return limit != 0 ? 1 : 0;
    }
    static HistorySession session()
    {
        HistorySession s;
        s.host = "pc<1>";
        s.user = "al\"ice";
        s.terminal = "tty1";
        s.login = 1773136800;  // 2026-03-10T10:00:00Z
        s.end = 1773144000;    // 2026-03-10T12:00:00Z
        s.endReason = EndReason::Logout;
        s.lastSeen = 1773143900;
        return s;
    }
    HistoryKey key() override
    {
        if (!keyProblem.empty())
            return {"", keyProblem};
        return {currentKey, ""};
    }
    SessionFilter asked;
    bool fail = false;
    std::string currentKey = TheKey;
    std::string keyProblem;
};

// How a request brings the history's key.
enum class Key { None, Bearer, Cookie, Wrong };

struct Case
{
    const char *name;
    const char *method;
    const char *path;
    const char *client;
    int status;
    const char *contentType; // nullptr: not looked at
    const char *body;        // nullptr: not looked at
    Key key = Key::None;
};

// The machine: 10.0.0.5/24, named office-pc (office-pc.example.org in
// full). Allowed: 172.16.0.0/16 for the present, 172.16.1.2 for the history
// too, 198.51.100.7 for the history alone; the proxy's name
// tavrin.example.net.
WebAccess officeAccess()
{
    AccessLists lists;
    lists.allow = {{0xAC100000, 16}};
    lists.historyAllow = {{0xAC100102, 32}, {0xC6336407, 32}};
    lists.serverNames = {"tavrin.example.net"};
    return WebAccess(lists, {{0x0A000005, 24}, {0x7F000001, 8}}, {"office-pc", "office-pc.example.org"});
}

const Case Cases[] = {
    {"Page", "GET", "/", "127.0.0.1", 200, "text/html; charset=utf-8", nullptr},
    {"Script", "GET", "/office.js", "10.0.0.77", 200, "text/javascript; charset=utf-8", nullptr},
    {"Style", "GET", "/office.css", "10.0.0.77", 200, "text/css; charset=utf-8", nullptr},
    {"Now", "GET", "/api/now", "10.0.0.77", 200, "application/json", "{\"now\": 1}\n"},
    {"HeadNow", "HEAD", "/api/now", "10.0.0.77", 200, "application/json", nullptr},
    {"Metrics", "GET", "/metrics", "127.0.0.1", 200, "text/plain; version=0.0.4; charset=utf-8", "# metrics\n"},
    {"View", "GET", "/api/view?table=users", "::ffff:10.0.0.77", 200, "application/json", nullptr},
    {"ViewBoth", "GET", "/api/view?table=both&users_limit=5&filter=x", "::ffff:10.0.0.77", 200, "application/json",
     nullptr},
    {"ViewBothUnknown", "GET", "/api/view?table=both&users_colour=red", "::ffff:10.0.0.77", 400, nullptr,
     "unknown parameter \"colour\"; allowed: table, sort, order, filter, show, room, offset, limit, since\n"},
    {"ViewUnknownParameter", "GET", "/api/view?x=1", "::ffff:10.0.0.77", 400, "text/plain; charset=utf-8",
     "unknown parameter \"x\"; allowed: table, sort, order, filter, show, room, offset, limit, since\n"},
    {"Events", "GET", "/api/events", "10.0.0.77", 200, "text/event-stream", ""},
    {"Unknown", "GET", "/etc/passwd", "10.0.0.77", 404, nullptr, "no such page\n"},
    {"NoIndexName", "GET", "/index.html", "10.0.0.77", 404, nullptr, nullptr},
    {"Post", "POST", "/api/now", "10.0.0.77", 405, nullptr, "only GET and HEAD are answered here; POST only at /api/login\n"},
    {"PostHistory", "POST", "/api/sessions", "127.0.0.1", 405, nullptr, nullptr, Key::Bearer},
    {"PostPage", "POST", "/", "127.0.0.1", 405, nullptr, nullptr},
    {"GetLogin", "GET", "/api/login", "127.0.0.1", 405, nullptr, "the login takes the key by POST\n"},
    {"Put", "PUT", "/", "127.0.0.1", 405, nullptr, nullptr},
    {"Delete", "DELETE", "/api/sessions", "127.0.0.1", 405, nullptr, nullptr},
    {"Options", "OPTIONS", "/", "127.0.0.1", 405, nullptr, nullptr},
    {"Outside", "GET", "/", "192.168.9.9", 403, nullptr, nullptr},
    {"OutsideUnknownPath", "GET", "/nope", "192.168.9.9", 403, nullptr, nullptr},
    {"OutsidePost", "POST", "/", "192.168.9.9", 403, nullptr, nullptr},
    {"OtherIpv6", "GET", "/", "fe80::1", 403, nullptr, nullptr},
    {"Garbage", "GET", "/", "", 403, nullptr, nullptr},
    {"Allowed", "GET", "/api/now", "172.16.200.1", 200, nullptr, nullptr},
    {"AllowedNoHistory", "GET", "/api/sessions", "172.16.200.1", 403, nullptr, nullptr},
    {"AllowedNoHistoryWithKey", "GET", "/api/sessions", "172.16.200.1", 403, nullptr, nullptr, Key::Bearer},
    {"AllowedAccess", "GET", "/api/access", "172.16.200.1", 200, "application/json", "{\"history\":false}"},
    {"NeighbourNoHistory", "GET", "/api/sessions", "10.0.0.77", 403, nullptr, nullptr},
    {"NeighbourNoHistoryWithKey", "GET", "/api/sessions", "10.0.0.77", 403, nullptr,
     "the history answers only this machine and the clients allowed to see it\n", Key::Cookie},
    {"NeighbourNoUsage", "GET", "/api/usage?from=2026-03-01&to=2026-03-10", "10.0.0.77", 403, nullptr, nullptr},
    {"NeighbourNoCsv", "GET", "/api/usage.csv", "10.0.0.77", 403, nullptr, nullptr},
    {"OwnAddressHistory", "GET", "/api/sessions", "10.0.0.5", 200, "application/json",
     R"({"sessions":[{"end":"2026-03-10T12:00:00Z","end_reason":"logout","host":"pc<1>","idle_longest_seconds":null,"idle_seconds":null,"last_seen":"2026-03-10T11:58:20Z","login":"2026-03-10T10:00:00Z","site":"","terminal":"tty1","user":"al\"ice"}],"more":false})",
     Key::Bearer},
    {"OwnAddressHistoryNoKey", "GET", "/api/sessions", "10.0.0.5", 401, nullptr, nullptr},
    // Loopback is every user of the machine, not its administrator.
    {"LoopbackHistoryNoKey", "GET", "/api/sessions", "::1", 401, nullptr,
     "the history needs its key, as \"Authorization: Bearer KEY\" or by the page's login; `tavrin-web --key` on "
     "the server shows the key\n"},
    {"LoopbackUsageNoKey", "GET", "/api/usage?from=2026-03-01&to=2026-03-10", "127.0.0.1", 401, nullptr, nullptr},
    {"LoopbackCsvNoKey", "GET", "/api/usage.csv?from=2026-03-01&to=2026-03-10", "127.0.0.1", 401, nullptr, nullptr},
    {"LoopbackHistoryWrongKey", "GET", "/api/sessions", "127.0.0.1", 401, nullptr,
     "that is not the history's key; `tavrin-web --key` on the server shows the key\n", Key::Wrong},
    {"LoopbackHistoryBearer", "GET", "/api/sessions", "::1", 200, "application/json", nullptr, Key::Bearer},
    {"LoopbackHistoryCookie", "GET", "/api/sessions", "127.0.0.1", 200, "application/json", nullptr, Key::Cookie},
    {"LoopbackUsageCookie", "GET", "/api/usage?from=2026-03-01&to=2026-03-10", "127.0.0.1", 200, "application/json",
     nullptr, Key::Cookie},
    {"HistoryAllowed", "GET", "/api/sessions", "172.16.1.2", 200, nullptr, nullptr, Key::Bearer},
    {"HistoryAllowedNoKey", "GET", "/api/sessions", "172.16.1.2", 401, nullptr, nullptr},
    {"HistoryAccessNoKey", "GET", "/api/access", "172.16.1.2", 200, nullptr, R"({"history":true,"key":"needed"})"},
    {"HistoryAccessKey", "GET", "/api/access", "127.0.0.1", 200, nullptr, R"({"history":true,"key":"accepted"})",
     Key::Cookie},
    {"HistoryAccessWrongKey", "GET", "/api/access", "127.0.0.1", 200, nullptr, R"({"history":true,"key":"wrong"})",
     Key::Wrong},
    // --history-allow alone lets its clients see the present too.
    {"HistoryAllowOnlyPage", "GET", "/", "198.51.100.7", 200, nullptr, nullptr},
    {"HistoryAllowOnlyNow", "GET", "/api/now", "198.51.100.7", 200, nullptr, "{\"now\": 1}\n"},
    {"HistoryAllowOnlyNoKey", "GET", "/api/sessions", "198.51.100.7", 401, nullptr, nullptr},
    {"HistoryAllowOnlyKey", "GET", "/api/sessions", "198.51.100.7", 200, nullptr, nullptr, Key::Bearer},
    {"BadTime", "GET", "/api/sessions?from=yesterday", "127.0.0.1", 400, nullptr, nullptr, Key::Bearer},
    {"UsageWithoutRange", "GET", "/api/usage", "127.0.0.1", 400, nullptr, nullptr, Key::Bearer},
    {"UsageBackwards", "GET", "/api/usage?from=2026-03-10&to=2026-03-01", "127.0.0.1", 400, nullptr, nullptr,
     Key::Bearer},
    {"UsageUnparsable", "GET", "/api/usage?from=last%20week&to=2026-03-01", "127.0.0.1", 400, nullptr, nullptr,
     Key::Bearer},
    {"UsageOverLongRange", "GET", "/api/usage?from=2025-01-01&to=2026-03-01", "127.0.0.1", 400, nullptr, nullptr,
     Key::Bearer},
    {"UsageBadZone", "GET", "/api/usage?from=2026-03-01&to=2026-03-10&tz=Europe/Berlin", "127.0.0.1", 400, nullptr,
     nullptr, Key::Bearer},
    {"UsageUnknownTable", "GET", "/api/usage.csv?from=2026-03-01&to=2026-03-10&table=passwd", "127.0.0.1", 400,
     nullptr, nullptr, Key::Bearer},
    {"UsageYear", "GET", "/api/usage?from=2025-03-01&to=2026-03-01", "127.0.0.1", 200, "application/json", nullptr,
     Key::Bearer},
};

class Routes : public testing::TestWithParam<Case>
{
};

// A request of the machine's own administrator: loopback, with the key.
WebRequest ask(const std::string &path, std::map<std::string, std::string> query = {},
               std::size_t headerCount = 3)
{
    WebRequest request;
    request.method = "GET";
    request.path = path;
    request.query = std::move(query);
    request.client = "127.0.0.1";
    request.headerCount = headerCount;
    request.authorization = std::string("Bearer ") + TheKey;
    return request;
}

WebRequest requestOf(const Case &c)
{
    WebRequest request;
    request.method = c.method;
    std::string path = c.path;
    const std::size_t mark = path.find('?');
    if (mark != std::string::npos) {
        std::string query = path.substr(mark + 1);
        path.resize(mark);
        std::size_t start = 0;
        while (start < query.size()) {
            const std::size_t amp = std::min(query.find('&', start), query.size());
            const std::string item = query.substr(start, amp - start);
            const std::size_t eq = item.find('=');
            request.query[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
            start = amp + 1;
        }
    }
    request.path = path;
    request.client = c.client;
    request.host = "office-pc:8513";
    if (c.key == Key::Bearer)
        request.authorization = std::string("Bearer ") + TheKey;
    else if (c.key == Key::Cookie)
        request.cookie = std::string("theme=dark; tavrin_key=") + TheKey + "; lang=en";
    else if (c.key == Key::Wrong)
        request.authorization = "Bearer 00000000000000000000000000000000000000000000000000000000000000ff";
    return request;
}

std::string header(const WebResponse &response, const std::string &name)
{
    for (const auto &[key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return "(none)";
}

TEST_P(Routes, Answer)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
    const WebResponse response = routes.answer(requestOf(GetParam()));
    EXPECT_EQ(response.status, GetParam().status);
    if (GetParam().contentType) {
        EXPECT_EQ(response.contentType, GetParam().contentType);
    }
    if (GetParam().body) {
        EXPECT_EQ(response.body, GetParam().body);
    }
    EXPECT_EQ(response.eventStream, std::string(GetParam().path) == "/api/events");
    // Every answer, refusals included, carries the policy.
    EXPECT_EQ(header(response, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(header(response, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
    if (response.status == 405) {
        EXPECT_EQ(header(response, "Allow"), std::string(GetParam().path) == "/api/login" ? "POST" : "GET, HEAD");
    }
    if (response.status == 401) {
        EXPECT_EQ(header(response, "WWW-Authenticate").rfind("Bearer realm=\"tavrin history\"", 0), 0u);
    }
    EXPECT_EQ(header(response, "Set-Cookie"), "(none)");
}

INSTANTIATE_TEST_SUITE_P(Requests, Routes, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

TEST(RoutesFilter, QueryReachesTheHistory)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    WebRequest request;
    request.method = "GET";
    request.path = "/api/sessions";
    request.client = "127.0.0.1";
    request.query = {{"user", "alice"}, {"host", "pc1"}, {"at", "2026-03-10T14:30:00Z"}, {"from", ""}, {"site", "lab"}};
    request.authorization = std::string("Bearer ") + TheKey;
    ASSERT_EQ(routes.answer(request).status, 200);
    EXPECT_EQ(history.asked.user, "alice");
    EXPECT_EQ(history.asked.host, "pc1");
    EXPECT_EQ(history.asked.at, 1773153000);
    EXPECT_EQ(history.asked.site, "lab");
    EXPECT_FALSE(history.asked.from); // an empty parameter is no filter
    // The page's search: parts of names, the latest first.
    EXPECT_TRUE(history.asked.partNames);
    EXPECT_TRUE(history.asked.newestFirst);
    request.query = {{"site", ""}, {"user", "  "}};
    ASSERT_EQ(routes.answer(request).status, 200);
    EXPECT_FALSE(history.asked.site);
    EXPECT_FALSE(history.asked.user); // blanks alone are no filter
}

// A room's plan and where its hosts stand, for the page's map; the picture
// read from beside the rooms file, as a picture that runs no script.
TEST(RoutesPlans, ARoomsPlanAndItsPlaces)
{
    class RoomsOffice : public FixedOffice
    {
    public:
        std::shared_ptr<const RoomsFile> roomsFile() override { return file; }
        std::shared_ptr<RoomsFile> file = std::make_shared<RoomsFile>();
    };
    const std::string folder = ::testing::TempDir() + "/plans-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/lab b.svg") << "<svg width=\"64\" height=\"48\"><script>alert(1)</script></svg>";
    RoomsOffice office;
    office.file->directory = folder;
    office.file->rooms = {{"Desk", {"desk-*"}, "", {}}, {"Lab B", {"lab-b-*"}, "lab b.svg", {{"lab-b-01", 12, 8}}, {64, 48}},
                          {"Gone", {"gone-*"}, "gone.png", {}, {10, 10}}};
    const WebRoutes routes(officeAccess, office, nullptr, [] { return int64_t(0); });
    WebResponse response = routes.answer(ask("/api/plans"));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"rooms":[{"height":48,"places":[{"host":"lab-b-01","x":12,"y":8}],)"
                             R"("plan":"/api/plan?room=Lab%20B","room":"Lab B","width":64},)"
                             R"({"height":10,"places":[],"plan":"/api/plan?room=Gone","room":"Gone","width":10}]})");
    struct PlanCase
    {
        const char *room;
        int status;
        const char *type;
    };
    for (const PlanCase &c : std::vector<PlanCase>{{"lab b", 200, "image/svg+xml"}, {"Desk", 404, nullptr},
                                           {"Nowhere", 404, nullptr}, {"Gone", 503, nullptr}}) {
        response = routes.answer(ask("/api/plan", {{"room", c.room}}));
        EXPECT_EQ(response.status, c.status) << c.room;
        if (c.type) {
            EXPECT_EQ(response.contentType, c.type);
            EXPECT_EQ(header(response, "Content-Security-Policy"),
                      "default-src 'none'; style-src 'unsafe-inline'; sandbox");
        }
    }
    std::filesystem::remove_all(folder);
}

// A host's boots, newest first, bounded; a name is asked for, never made up.
TEST(RoutesPeriods, AHostsBootsNewestFirst)
{
    class PeriodHistory : public FixedHistory
    {
    public:
        std::vector<HostPeriod> hostPeriods(const std::string &host, const std::string &site) override
        {
            asked = host;
            askedSite = site;
            std::vector<HostPeriod> periods;
            for (int64_t i = 0; i < count; ++i)
                periods.push_back({host, 1773136800 + 3600 * i, 1773136800 + 3600 * i + 600});
            return periods;
        }
        std::string asked, askedSite;
        int64_t count = 2;
    };
    FixedOffice office;
    PeriodHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    WebResponse response = routes.answer(ask("/api/periods", {{"host", "pc<1>"}}));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(history.asked, "pc<1>");
    EXPECT_EQ(history.askedSite, "");
    EXPECT_EQ(response.body, R"({"host":"pc<1>","more":false,"periods":[)"
                             R"({"boot":"2026-03-10T11:00:00Z","last_seen":"2026-03-10T11:10:00Z"},)"
                             R"({"boot":"2026-03-10T10:00:00Z","last_seen":"2026-03-10T10:10:00Z"}]})");
    history.count = 501;
    response = routes.answer(ask("/api/periods", {{"host", "pc1"}, {"site", "town"}}));
    EXPECT_EQ(history.askedSite, "town");
    const auto document = nlohmann::json::parse(response.body);
    EXPECT_EQ(document["periods"].size(), 500u);
    EXPECT_EQ(document["more"], true);
    EXPECT_EQ(document["periods"][0]["boot"], "2026-03-31T06:00:00Z");
    for (const auto &query : std::vector<std::map<std::string, std::string>>{{}, {{"host", ""}},
                                                                            {{"host", std::string(257, 'a')}}})
        EXPECT_EQ(routes.answer(ask("/api/periods", query)).status, 400) << ::testing::PrintToString(query);
}

// Usage is counted over one site's sessions when the page picks one.
TEST(RoutesFilter, UsageOfOneSite)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
    for (const char *path : {"/api/usage", "/api/usage.csv"}) {
        history.asked = {};
        const WebRequest request =
            ask(path, {{"from", "2026-03-10T00:00:00Z"}, {"to", "2026-03-10T23:59:59Z"}, {"site", "town"}});
        ASSERT_EQ(routes.answer(request).status, 200) << path;
        EXPECT_EQ(history.asked.site, "town") << path;
    }
}

TEST(RoutesFilter, UnreadableHistoryIs503WithTheReason)
{
    FixedOffice office;
    FixedHistory history;
    history.fail = true;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    const WebRequest request = ask("/api/sessions");
    const WebResponse response = routes.answer(request);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "history.sqlite: database is locked\n");
}

TEST(RoutesFilter, NoHistoryKeptIs404AndSaysSo)
{
    FixedOffice office;
    const WebRoutes routes(officeAccess, office, nullptr, [] { return int64_t(0); });
    EXPECT_EQ(routes.answer(ask("/api/sessions")).status, 404);
    EXPECT_EQ(routes.answer(ask("/api/access")).body, "{\"history\":false}");
}

// A site's /api/now document as its recorder wrote it: an up host in use, a
// host down, and one whose fields came in the wrong types (left out, as a
// record without them).
constexpr const char *HallDocument =
    R"({"generated":"2026-03-10T14:30:00Z","hosts":[)"
    R"({"host":"pc<1>","up":true,"uptime_seconds":3600,"load_percent":[5,10,15],"users":1,)"
    R"("sessions":[{"user":"alice","terminal":"pts/0","login":"2026-03-10T14:00:00Z","idle_seconds":7200}]},)"
    R"({"host":"old","up":false,"last_seen":"2026-03-10T10:00:00Z"},)"
    R"({"host":"odd","up":true,"uptime_seconds":"long","load_percent":[1,"x",3],"sessions":[7]}]})";

// The sites' present: no key asked (it is the present), a site the database
// never heard of is 404, a database away is 503 and says so.
class SitesHistory : public FixedHistory
{
public:
    std::optional<std::vector<SitePresent>> sites() override
    {
        if (away)
            throw std::runtime_error("PostgreSQL database tavrin on db: cannot connect: timeout");
        return std::vector<SitePresent>{{"lab", 3, 1, 2, 4, 1773153000}, {"town \"b\"", 0, 0, 0, 1, 1773152000}};
    }
    std::optional<std::string> present(const std::string &site) override
    {
        if (away)
            throw std::runtime_error("PostgreSQL database tavrin on db: cannot connect: timeout");
        if (site == "lab")
            return std::string("{\"hosts\":[]}");
        if (site == "hall")
            return std::string(HallDocument);
        if (site == "broken")
            return std::string("{\"hosts\": 3}");
        return std::nullopt;
    }
    bool away = false;
};

TEST(RoutesSites, SitesAndTheirPresent)
{
    struct SiteCase
    {
        const char *name;
        bool away;
        const char *path;
        std::map<std::string, std::string> query;
        int status;
        const char *body;
    };
    const std::vector<SiteCase> cases = {
        {"every site", false, "/api/sites", {}, 200,
         R"({"sites":[{"down":4,"free":2,"in_use":1,"site":"lab","up":3,"written":"2026-03-10T14:30:00Z"},)"
         R"({"down":1,"free":0,"in_use":0,"site":"town \"b\"","up":0,"written":"2026-03-10T14:13:20Z"}]})"},
        {"a site's present", false, "/api/now", {{"site", "lab"}}, 200, R"({"hosts":[]})"},
        {"this machine's own", false, "/api/now", {}, 200, "{\"now\": 1}\n"},
        {"an unknown site", false, "/api/now", {{"site", "moon"}}, 404,
         "no site of that name has written its present\n"},
        {"the database away", true, "/api/sites", {}, 503,
         R"({"error":"unreachable","message":"the database is unreachable: PostgreSQL database tavrin on db: )"
         R"(cannot connect: timeout"})"},
        {"the database away, a site", true, "/api/now", {{"site", "lab"}}, 503,
         R"({"error":"unreachable","message":"the database is unreachable: PostgreSQL database tavrin on db: )"
         R"(cannot connect: timeout"})"},
    };
    for (const SiteCase &c : cases) {
        FixedOffice office;
        SitesHistory history;
        history.away = c.away;
        const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
        WebRequest request = ask(c.path);
        request.authorization.clear();
        request.cookie.clear();
        request.query = c.query;
        const WebResponse response = routes.answer(request);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        // Asked again later, not hammered.
        const bool retry = std::find(response.headers.begin(), response.headers.end(),
                                     std::pair<std::string, std::string>{"Retry-After", "10"})
                        != response.headers.end();
        EXPECT_EQ(retry, c.status == 503) << c.name;
    }
    FixedOffice office;
    const WebRoutes routes(officeAccess, office, nullptr, [] { return int64_t(0); });
    EXPECT_EQ(routes.answer(ask("/api/sites")).status, 404);
}

// /api/view of a site: its windows made from the document its recorder
// wrote, not from this machine's spool; a site unknown, away or unreadable
// said as such.
TEST(RoutesSites, ViewOfASite)
{
    struct ViewCase
    {
        const char *name;
        bool away;
        std::map<std::string, std::string> query;
        int status;
        const char *body; // nullptr: a window, looked at below
    };
    const std::vector<ViewCase> cases = {
        {"hosts", false, {{"site", "hall"}, {"table", "hosts"}, {"sort", "0"}}, 200, nullptr},
        {"both", false, {{"site", "hall"}, {"table", "both"}, {"sort", "0"}}, 200, nullptr},
        {"unknown", false, {{"site", "moon"}}, 404, "no site of that name has written its present\n"},
        {"unreadable", false, {{"site", "broken"}}, 503, "that site's present cannot be read\n"},
        {"away", true, {{"site", "hall"}}, 503,
         "the database is unreachable: PostgreSQL database tavrin on db: cannot connect: timeout\n"},
        {"a bad parameter", false, {{"site", "hall"}, {"sort", "9"}}, 400, nullptr},
    };
    for (const ViewCase &c : cases) {
        FixedOffice office;
        SitesHistory history;
        history.away = c.away;
        const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
        WebRequest request = ask("/api/view");
        request.authorization.clear();
        request.cookie.clear();
        request.query = c.query;
        const WebResponse response = routes.answer(request);
        ASSERT_EQ(response.status, c.status) << c.name << ": " << response.body;
        if (c.body) {
            EXPECT_EQ(response.body, c.body) << c.name;
        }
        if (c.status != 200)
            continue;
        const nlohmann::json answer = nlohmann::json::parse(response.body);
        const nlohmann::json hosts = answer.contains("hosts") ? answer["hosts"] : answer;
        std::vector<std::string> rows;
        for (const auto &row : hosts["rows"])
            rows.push_back(row["name"].get<std::string>() + " " + row["state"].get<std::string>());
        EXPECT_EQ(rows, std::vector<std::string>({"odd free", "old down", "pc<1> idle"})) << c.name;
        EXPECT_EQ(hosts["rows"][2]["load"], nlohmann::json::parse("[5,10,15]")) << c.name;
        EXPECT_FALSE(hosts["rows"][0].contains("load")) << c.name;
        if (!answer.contains("users"))
            continue;
        std::vector<std::string> users;
        for (const auto &row : answer["users"]["rows"])
            users.push_back(row["user"].get<std::string>() + "@" + row["host"].get<std::string>());
        EXPECT_EQ(users, std::vector<std::string>({"alice@pc<1>"})) << c.name;
    }
}

// An SQLite file is one site's, whose present is the spool: even one that
// cannot be opened has no sites (the page goes on showing the spool), where
// a PostgreSQL database away would be 503.
TEST(RoutesSites, AFileHasNoSitesEvenUnreadable)
{
    DatabaseHistory history("/nonexistent/folder/history.sqlite");
    EXPECT_FALSE(history.sites().has_value());
    FixedOffice office;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    EXPECT_EQ(routes.answer(ask("/api/sites")).status, 404);
}

// The hosts of a site's /api/now, counted as the page counts them.
TEST(RoutesSites, CountsOfADocument)
{
    const SitePresent counts = countPresent(
        "lab",
        R"({"hosts":[{"host":"a","up":true,"sessions":[{"user":"x"}]},{"host":"b","up":true,"sessions":[]},)"
        R"({"host":"c","up":false,"sessions":[{"user":"y"}]},{"host":"d","up":true}]})",
        1773153000);
    EXPECT_EQ(std::vector<int64_t>({counts.up, counts.inUse, counts.free, counts.down, counts.written}),
              std::vector<int64_t>({3, 1, 2, 1, 1773153000}));
    const SitePresent none = countPresent("lab", "not json", 5);
    EXPECT_EQ(std::vector<int64_t>({none.up, none.inUse, none.free, none.down}), std::vector<int64_t>({0, 0, 0, 0}));
}

TEST(RoutesFilter, TooManyHeaderFields)
{
    FixedOffice office;
    const WebRoutes routes(officeAccess, office, nullptr, [] { return int64_t(0); });
    EXPECT_EQ(routes.answer(ask("/", {}, 64)).status, 200);
    EXPECT_EQ(routes.answer(ask("/", {}, 65)).status, 431);
}

TEST(RoutesFilter, UsageCsvIsAnAttachment)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
    // Seen at 14:30: 14.5 hours counted, two of them in use. Each table is
    // a file of its own, named after the range in the reader's zone.
    const struct
    {
        std::map<std::string, std::string> query;
        const char *file, *body;
    } cases[]{
        {{}, "tavrin-usage-hosts-2026-03-10-to-2026-03-10.csv",
         "host,room,sessions,users,hours_in_use,hours_active,hours_idle,hours_down,share,site\r\n"
         "pc<1>,All machines,1,1,2.00,2.00,0.00,,0.1379,\r\n"},
        {{{"table", "users"}}, "tavrin-usage-users-2026-03-10-to-2026-03-10.csv",
         "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login,site\r\n"
         "user,\"al\"\"ice\",1,1,2.00,0.0833,2026-03-10T10:00:00Z,2026-03-10T10:00:00Z,\r\n"},
        // Eleven hours east, the range's last second is already the 11th.
        {{{"table", "rooms"}, {"tz", "660"}}, "tavrin-usage-rooms-2026-03-10-to-2026-03-11.csv",
         "room,hosts,hours_in_use,hours_active,hours_idle,hours_down,share,peak,peak_at\r\n"
         "All machines,1,2.00,2.00,0.00,0.00,0.1379,1,2026-03-10T10:00:00Z\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::map<std::string, std::string> query{{"from", "2026-03-10T00:00:00Z"}, {"to", "2026-03-10T23:59:59Z"}};
        query.insert(c.query.begin(), c.query.end());
        const WebResponse response = routes.answer(ask("/api/usage.csv", query));
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "text/csv; charset=utf-8");
        EXPECT_EQ(header(response, "Content-Disposition"), std::string("attachment; filename=\"") + c.file + '"');
        EXPECT_EQ(response.body, c.body);
    }
}

// Only the names the server knows are answered: a page of another site whose
// name was pointed at this address (DNS rebinding) gets 421, the security
// headers included.
TEST(RoutesHost, OnlyKnownNames)
{
    const std::pair<const char *, int> cases[] = {
        {"", 200}, // HTTP/1.0 sends none
        {"localhost", 200},
        {"LocalHost:8513", 200},
        {"localhost.", 200},
        {"127.0.0.1:8513", 200},
        {"10.0.0.5", 200},
        {"[::1]:8513", 200},
        {"[::1]", 200},
        {"[FE80::1%25eth0]:8513", 421},
        {"[2001:DB8::5]", 200},
        {"office-pc", 200},
        {"OFFICE-PC.EXAMPLE.ORG.", 200},
        {"office-pc.example.org:8513", 200},
        {"tavrin.example.net", 200},
        {"Tavrin.Example.Net.:443", 200},
        {"evil.example.com", 421},
        {"evil.example.com:8513", 421},
        {"office-pc.evil.example.com", 421},
        {"127.0.0.1.evil.example.com", 421},
        {"localhost.evil", 421},
        {"office-pc..", 421},
        {"office-pc:85x3", 421},
        {"office-pc:8513:1", 421},
        {"[::1", 421},
        {"[evil.com]", 421},
        {"[::1]x", 421},
        {"office pc", 421},
    };
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    for (const auto &[host, status] : cases) {
        WebRequest request{"GET", "/api/now", {}, "127.0.0.1", 3};
        request.host = host;
        const WebResponse response = routes.answer(request);
        EXPECT_EQ(response.status, status) << host;
        EXPECT_EQ(header(response, "X-Frame-Options"), "DENY") << host;
        if (status == 421) {
            EXPECT_EQ(response.body, "this server answers only under its own names, its addresses and localhost; "
                                     "give others with --server-name\n");
        }
    }
}

// A stranger's name is refused before its key is looked at.
TEST(RoutesHost, AStrangersNameGetsNoHistory)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    WebRequest request{"GET", "/api/sessions", {}, "127.0.0.1", 3, "rebound.example.com:8513"};
    request.cookie = std::string("tavrin_key=") + TheKey;
    EXPECT_EQ(routes.answer(request).status, 421);
}

struct LoginCase
{
    const char *name;
    const char *client;
    const char *contentType;
    std::string body;
    int status;
    const char *answer; // nullptr: not looked at
};

// POST /api/login: the right key sets the page's cookie, for the browser's
// session only; anything else sets nothing.
TEST(RoutesLogin, Table)
{
    const std::string key = TheKey;
    const LoginCase cases[] = {
        {"Form", "127.0.0.1", "application/x-www-form-urlencoded", "key=" + key, 200,
         R"({"history":true,"key":"accepted"})"},
        {"FormAmongOthers", "10.0.0.5", "application/x-www-form-urlencoded; charset=UTF-8",
         "remember=on&key=%35" + key.substr(1), 200, nullptr},
        {"Json", "::1", "application/json", R"({"key": ")" + key + "\"}", 200, nullptr},
        {"JsonCharset", "172.16.1.2", "Application/JSON; charset=utf-8", R"({"key":")" + key + "\"}", 200, nullptr},
        {"FormWrong", "127.0.0.1", "application/x-www-form-urlencoded", "key=" + key.substr(0, 63) + "c", 403,
         "that is not the history's key; `tavrin-web --key` on the server shows the key\n"},
        {"JsonWrong", "127.0.0.1", "application/json", R"({"key": "guess"})", 403, nullptr},
        {"FormEmpty", "127.0.0.1", "application/x-www-form-urlencoded", "key=", 403, nullptr},
        {"FormNoKey", "127.0.0.1", "application/x-www-form-urlencoded", "password=" + key, 415, nullptr},
        {"FormBadEscape", "127.0.0.1", "application/x-www-form-urlencoded", "key=%G" + key, 415, nullptr},
        {"FormCutEscape", "127.0.0.1", "application/x-www-form-urlencoded", "key=%4", 415, nullptr},
        {"JsonNotAString", "127.0.0.1", "application/json", R"({"key": 5})", 415, nullptr},
        {"JsonBroken", "127.0.0.1", "application/json", R"({"key": ")" + key, 415, nullptr},
        {"JsonList", "127.0.0.1", "application/json", "[\"" + key + "\"]", 415, nullptr},
        {"PlainText", "127.0.0.1", "text/plain", key, 415, nullptr},
        {"NoType", "127.0.0.1", "", "key=" + key, 415, nullptr},
        // The present's neighbours may not log in to the past.
        {"Neighbour", "10.0.0.77", "application/x-www-form-urlencoded", "key=" + key, 403,
         "the history answers only this machine and the clients allowed to see it\n"},
        {"Outside", "192.168.9.9", "application/x-www-form-urlencoded", "key=" + key, 403, nullptr},
    };
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    for (const LoginCase &c : cases) {
        WebRequest request{"POST", "/api/login", {}, c.client, 4, "localhost:8513"};
        request.contentType = c.contentType;
        request.body = c.body;
        const WebResponse response = routes.answer(request);
        EXPECT_EQ(response.status, c.status) << c.name;
        if (c.answer) {
            EXPECT_EQ(response.body, c.answer) << c.name;
        }
        EXPECT_EQ(header(response, "Set-Cookie"),
                  c.status == 200 ? "tavrin_key=" + key + "; Path=/; HttpOnly; SameSite=Strict" : "(none)")
            << c.name;
        EXPECT_EQ(header(response, "X-Frame-Options"), "DENY") << c.name;
    }
}

// The key is read per request: a replaced key shuts out the old one's
// cookies at once, and an unreadable one shuts the history with the reason.
TEST(RoutesLogin, TheKeyAsItIsNow)
{
    FixedOffice office;
    FixedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(0); });
    WebRequest request{"GET", "/api/sessions", {}, "127.0.0.1", 3};
    request.cookie = std::string("tavrin_key=") + TheKey;
    EXPECT_EQ(routes.answer(request).status, 200);
    history.currentKey = "a-key-of-the-administrators-own-choice-0123456789";
    EXPECT_EQ(routes.answer(request).status, 401);
    request.cookie = "tavrin_key=a-key-of-the-administrators-own-choice-0123456789";
    EXPECT_EQ(routes.answer(request).status, 200);

    history.keyProblem = "/var/lib/tavrin-web/history.sqlite.key: Permission denied";
    const WebResponse refused = routes.answer(request);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body,
              "the history's key cannot be read: /var/lib/tavrin-web/history.sqlite.key: Permission denied\n");
    request.path = "/api/access";
    EXPECT_EQ(routes.answer(request).body, R"({"history":true,"key":"unreadable"})");
    WebRequest login{"POST", "/api/login", {}, "127.0.0.1", 3};
    login.contentType = "application/json";
    login.body = R"({"key": ""})";
    EXPECT_EQ(routes.answer(login).status, 503);
}

// An interface of a very short prefix makes nobody a neighbour, as it
// vouches for no record in the daemon: only what the lists name comes in.
TEST(Access, AShortPrefixVouchesForNobody)
{
    AccessLists lists;
    lists.allow = {{0xAC100000, 16}};
    const WebAccess access(lists, {{0x0A000005, 24}, {0x0B000001, 0}, {0x0C000001, 7}, {0x7F000001, 8}});
    const std::pair<const char *, bool> cases[] = {
        {"10.0.0.77", true},   // the /24's
        {"127.0.0.1", true},   // loopback
        {"172.16.9.9", true},  // allowed
        {"11.2.3.4", false},   // only within the /0
        {"12.0.0.9", false},   // only within the /7
        {"203.0.113.5", false},
    };
    for (const auto &[client, answered] : cases)
        EXPECT_EQ(access.mayAskPresent(client), answered) << client;
}

struct ListCase
{
    const char *text;
    std::vector<Ipv4Network> networks; // empty with `bad`
    bool bad;
};

TEST(AccessList, Items)
{
    const ListCase cases[] = {
        {"", {}, false},
        {"  ", {}, false},
        {"10.1.2.3", {{0x0A010203, 32}}, false},
        {"10.1.0.0/16, 192.168.5.9", {{0x0A010000, 16}, {0xC0A80509, 32}}, false},
        {"10.0.0.0/8", {{0x0A000000, 8}}, false},
        {"10.0.0.0/7", {}, true},
        {"10.0.0.0/33", {}, true},
        {"10.1.2", {}, true},
        {"010.1.2.3", {}, true},
        {"10.1.2.3,", {}, true},
        {"broadcast", {}, true},
        {"from:10.0.0.0/8", {}, true},
    };
    for (const ListCase &c : cases) {
        std::string report;
        const auto parsed = parseAccessList(c.text, report);
        EXPECT_EQ(!parsed, c.bad) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, c.networks) << c.text;
        } else {
            EXPECT_NE(report.find("allowed: A.B.C.D or A.B.C.D/N (N from 8 to 32)"), std::string::npos) << report;
        }
    }
}

TEST(AccessList, BadItemIsNamed)
{
    std::string report;
    EXPECT_FALSE(parseAccessList("10.0.0.1, 10.0.0.300", report));
    EXPECT_EQ(report, "\"10.0.0.300\" is not a client address; allowed: A.B.C.D or A.B.C.D/N (N from 8 to 32), "
                      "joined by commas");
}

} // namespace

namespace {

// 25 sessions, u0 to u24, as a database would page them.
class PagedHistory : public HistoryData
{
public:
    int64_t eachSession(const SessionFilter &, int64_t offset, int64_t limit,
                        const std::function<void(const HistorySession &)> &each) override
    {
        askedLimit = limit;
        int64_t given = 0;
        for (int64_t i = offset; i < 25 && (limit < 0 || given < limit); ++i, ++given)
            each({"pc1", "u" + std::to_string(i), "tty1", 1773136800 + i, std::nullopt, std::nullopt, 1773140000});
        return given;
    }
    HistoryKey key() override { return {TheKey, ""}; }
    int64_t askedLimit = 0;
};

TEST(RoutesSessions, PagesAndWhereTheNextBegins)
{
    struct Page
    {
        std::map<std::string, std::string> query;
        int status;
        std::string first, last; // users; "" for none
        std::size_t count;
        std::string tail; // the document's end after the sessions
    };
    const std::vector<Page> pages = {
        {{}, 200, "u0", "u24", 25, "],\"more\":false}"},
        {{{"limit", "10"}}, 200, "u0", "u9", 10, "],\"more\":true,\"next_offset\":10}"},
        {{{"limit", "10"}, {"offset", "10"}}, 200, "u10", "u19", 10, "],\"more\":true,\"next_offset\":20}"},
        {{{"limit", "10"}, {"offset", "20"}}, 200, "u20", "u24", 5, "],\"more\":false}"},
        {{{"limit", "25"}}, 200, "u0", "u24", 25, "],\"more\":false}"},
        {{{"limit", "24"}}, 200, "u0", "u23", 24, "],\"more\":true,\"next_offset\":24}"},
        {{{"offset", "25"}}, 200, "", "", 0, "],\"more\":false}"},
        {{{"offset", "999999"}}, 200, "", "", 0, "],\"more\":false}"},
        {{{"limit", "10000"}}, 200, "u0", "u24", 25, "],\"more\":false}"},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(::testing::PrintToString(page.query));
        FixedOffice office;
        PagedHistory history;
        const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
        const WebResponse response = routes.answer(ask("/api/sessions", page.query));
        ASSERT_EQ(response.status, page.status) << response.body;
        const auto document = nlohmann::json::parse(response.body);
        ASSERT_EQ(document["sessions"].size(), page.count);
        if (page.count) {
            EXPECT_EQ(document["sessions"].front()["user"], page.first);
            EXPECT_EQ(document["sessions"].back()["user"], page.last);
        }
        EXPECT_EQ(response.body.substr(response.body.rfind(']')), page.tail);
    }
}

TEST(RoutesSessions, ABadPageIs400NamingIt)
{
    const std::string limit = "the parameter \"limit\" is not a whole number from 1 to 10000\n";
    const std::string offset = "the parameter \"offset\" is not a whole number from 0 to 1000000000000\n";
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"limit", "0"}}, limit},
        {{{"limit", "10001"}}, limit},
        {{{"limit", "-1"}}, limit},
        {{{"limit", "ten"}}, limit},
        {{{"limit", "1.5"}}, limit},
        {{{"limit", "+5"}}, limit},
        {{{"limit", "99999999999999999999999"}}, limit},
        {{{"offset", "-1"}}, offset},
        {{{"offset", "x"}}, offset},
        {{{"offset", "1000000000001"}}, offset},
        {{{"limit", "10"}, {"offset", " 1"}}, offset},
    };
    for (const auto &[query, body] : cases) {
        SCOPED_TRACE(::testing::PrintToString(query));
        FixedOffice office;
        PagedHistory history;
        const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
        const WebResponse response = routes.answer(ask("/api/sessions", query));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, body);
    }
}

// The usage reads every matching session, however many: no page there.
TEST(RoutesSessions, UsageAsksForEverySession)
{
    FixedOffice office;
    PagedHistory history;
    const WebRoutes routes(officeAccess, office, &history, [] { return int64_t(1773153000); });
    const WebResponse response =
        routes.answer(ask("/api/usage", {{"from", "2026-03-10T00:00:00Z"}, {"to", "2026-03-10T23:59:59Z"}}));
    ASSERT_EQ(response.status, 200);
    EXPECT_LT(history.askedLimit, 0);
    EXPECT_NE(response.body.find("\"name\":\"u24\""), std::string::npos);
}

} // namespace
