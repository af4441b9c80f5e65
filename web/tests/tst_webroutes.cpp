// What the server answers, as a table of requests: who asks (own network,
// own address, allowed, outside), which method, which path; and the headers
// every answer carries.
#include "webroutes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

class FixedOffice : public OfficeData
{
public:
    std::string now() override { return "{\"now\": 1}\n"; }
    std::string metrics() override { return "# metrics\n"; }
    std::string view() override { return "{\"view\":1}"; }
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
    SessionFilter asked;
    bool fail = false;
};

struct Case
{
    const char *name;
    const char *method;
    const char *path;
    const char *client;
    int status;
    const char *contentType; // nullptr: not looked at
    const char *body;        // nullptr: not looked at
};

// The machine: 10.0.0.5/24. Allowed: 172.16.0.0/16 for the present,
// 172.16.1.2 for the history too.
WebAccess officeAccess()
{
    AccessLists lists;
    lists.allow = {{0xAC100000, 16}};
    lists.historyAllow = {{0xAC100102, 32}};
    return WebAccess(lists, {{0x0A000005, 24}, {0x7F000001, 8}});
}

const Case Cases[] = {
    {"Page", "GET", "/", "127.0.0.1", 200, "text/html; charset=utf-8", nullptr},
    {"Script", "GET", "/office.js", "10.0.0.77", 200, "text/javascript; charset=utf-8", nullptr},
    {"Style", "GET", "/office.css", "10.0.0.77", 200, "text/css; charset=utf-8", nullptr},
    {"Now", "GET", "/api/now", "10.0.0.77", 200, "application/json", "{\"now\": 1}\n"},
    {"HeadNow", "HEAD", "/api/now", "10.0.0.77", 200, "application/json", nullptr},
    {"Metrics", "GET", "/metrics", "127.0.0.1", 200, "text/plain; version=0.0.4; charset=utf-8", "# metrics\n"},
    {"View", "GET", "/api/view", "::ffff:10.0.0.77", 200, "application/json", "{\"view\":1}"},
    {"Events", "GET", "/api/events", "10.0.0.77", 200, "text/event-stream", ""},
    {"Unknown", "GET", "/etc/passwd", "10.0.0.77", 404, nullptr, "no such page\n"},
    {"NoIndexName", "GET", "/index.html", "10.0.0.77", 404, nullptr, nullptr},
    {"Post", "POST", "/api/now", "10.0.0.77", 405, nullptr, "only GET and HEAD are answered\n"},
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
    {"AllowedAccess", "GET", "/api/access", "172.16.200.1", 200, "application/json", "{\"history\":false}"},
    {"NeighbourNoHistory", "GET", "/api/sessions", "10.0.0.77", 403, nullptr, nullptr},
    {"NeighbourNoUsage", "GET", "/api/usage?from=2026-03-01&to=2026-03-10", "10.0.0.77", 403, nullptr, nullptr},
    {"NeighbourNoCsv", "GET", "/api/usage.csv", "10.0.0.77", 403, nullptr, nullptr},
    {"OwnAddressHistory", "GET", "/api/sessions", "10.0.0.5", 200, "application/json",
     R"({"sessions":[{"end":"2026-03-10T12:00:00Z","end_reason":"logout","host":"pc<1>","last_seen":"2026-03-10T11:58:20Z","login":"2026-03-10T10:00:00Z","terminal":"tty1","user":"al\"ice"}],"more":false})"},
    {"LoopbackHistory", "GET", "/api/sessions", "::1", 200, nullptr, nullptr},
    {"HistoryAllowed", "GET", "/api/sessions", "172.16.1.2", 200, nullptr, nullptr},
    {"HistoryAccess", "GET", "/api/access", "172.16.1.2", 200, nullptr, "{\"history\":true}"},
    {"BadTime", "GET", "/api/sessions?from=yesterday", "127.0.0.1", 400, nullptr, nullptr},
    {"UsageWithoutRange", "GET", "/api/usage", "127.0.0.1", 400, nullptr, nullptr},
    {"UsageBackwards", "GET", "/api/usage?from=2026-03-10&to=2026-03-01", "127.0.0.1", 400, nullptr, nullptr},
};

class Routes : public testing::TestWithParam<Case>
{
};

WebRequest ask(const std::string &path, std::map<std::string, std::string> query = {},
               std::size_t headerCount = 3)
{
    WebRequest request;
    request.method = "GET";
    request.path = path;
    request.query = std::move(query);
    request.client = "127.0.0.1";
    request.headerCount = headerCount;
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
        EXPECT_EQ(header(response, "Allow"), "GET, HEAD");
    }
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
    request.query = {{"user", "alice"}, {"host", "pc1"}, {"at", "2026-03-10T14:30:00Z"}, {"from", ""}};
    ASSERT_EQ(routes.answer(request).status, 200);
    EXPECT_EQ(history.asked.user, "alice");
    EXPECT_EQ(history.asked.host, "pc1");
    EXPECT_EQ(history.asked.at, 1773153000);
    EXPECT_FALSE(history.asked.from); // an empty parameter is no filter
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
    const WebRequest request = ask("/api/usage.csv", {{"from", "2026-03-10T00:00:00Z"}, {"to", "2026-03-10T23:59:59Z"}});
    const WebResponse response = routes.answer(request);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "text/csv; charset=utf-8");
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"tavrin-usage.csv\"");
    EXPECT_EQ(response.body, "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login\r\n"
                             "host,pc<1>,1,1,2.00,0.0833,2026-03-10T10:00:00Z,2026-03-10T10:00:00Z\r\n"
                             "user,\"al\"\"ice\",1,1,2.00,0.0833,2026-03-10T10:00:00Z,2026-03-10T10:00:00Z\r\n");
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
