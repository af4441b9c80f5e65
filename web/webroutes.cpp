#include "webroutes.h"

#include "historydatabase.h"
#include "historytime.h"
#include "usagetable.h"
#include "webassets.h"

#include <nlohmann/json.hpp>

namespace {

WebResponse text(int status, const std::string &body)
{
    WebResponse response;
    response.status = status;
    response.body = body + '\n';
    return response;
}

WebResponse json(const std::string &body)
{
    WebResponse response;
    response.contentType = "application/json";
    response.body = body;
    return response;
}

// A bad parameter's answer names it and what is allowed.
WebResponse badTime(const std::string &name)
{
    return text(400, "the parameter \"" + name
                         + "\" is not a time; allowed: RFC 3339 (2026-03-10T14:30:00Z), YYYY-MM-DD or "
                           "YYYY-MM-DD HH:MM");
}

std::optional<std::string> parameter(const WebRequest &request, const std::string &name)
{
    const auto found = request.query.find(name);
    if (found == request.query.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

bool readTime(const WebRequest &request, const std::string &name, bool end, std::optional<int64_t> &time)
{
    const std::optional<std::string> value = parameter(request, name);
    if (!value)
        return true;
    time = end ? parseHistoryTimeEnd(*value) : parseHistoryTime(*value);
    return time.has_value();
}

// A whole number from `least` to `most`, or the parameter's absence.
bool readCount(const WebRequest &request, const std::string &name, int64_t least, int64_t most, int64_t &count)
{
    const std::optional<std::string> value = parameter(request, name);
    if (!value)
        return true;
    if (value->empty() || value->size() > 18 || value->find_first_not_of("0123456789") != std::string::npos)
        return false;
    count = std::stoll(*value);
    return count >= least && count <= most;
}

WebResponse badCount(const std::string &name, int64_t least, int64_t most)
{
    return text(400, "the parameter \"" + name + "\" is not a whole number from " + std::to_string(least) + " to "
                         + std::to_string(most));
}

// An offset past any history there is; bounds the arithmetic, nothing else.
constexpr int64_t MaxOffset = 1'000'000'000'000;

// {"sessions": [...], "more": true, "next_offset": N}: the page's sessions,
// and where the next page begins while there is one.
class SessionsPage
{
public:
    SessionsPage(int64_t offset, int64_t limit) : m_offset(offset), m_limit(limit) { m_body = "{\"sessions\":["; }
    void add(const HistorySession &session)
    {
        // One more than the page asks for, only to tell that more follow.
        if (m_count++ == m_limit)
            return;
        if (m_count > 1)
            m_body += ',';
        m_body += sessionJson(session).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string document() const
    {
        const bool more = m_count > m_limit;
        std::string body = m_body + "],\"more\":" + (more ? "true" : "false");
        if (more)
            body += ",\"next_offset\":" + std::to_string(m_offset + m_limit);
        return body + '}';
    }

private:
    int64_t m_offset, m_limit;
    int64_t m_count = 0;
    std::string m_body;
};

} // namespace

int64_t DatabaseHistory::eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                                     const std::function<void(const HistorySession &)> &each)
{
    HistoryDatabase database(m_path, HistoryDatabase::Mode::ReadOnly);
    database.setTimeBudget(m_budget);
    return database.eachSession(filter, each, offset, limit);
}

const std::vector<std::pair<std::string, std::string>> &securityHeaders()
{
    static const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

WebRoutes::WebRoutes(std::function<WebAccess()> access, OfficeData &office, HistoryData *history,
                     std::function<int64_t()> clock)
    : m_access(std::move(access)), m_office(office), m_history(history), m_clock(std::move(clock))
{
}

WebResponse WebRoutes::answer(const WebRequest &request) const
{
    const WebAccess access = m_access();
    WebResponse response;
    if (!access.mayAskPresent(request.client))
        response = text(403, "this server answers only its own networks and the clients it allows");
    else if (request.headerCount > MaxHeaderFields)
        response = text(431, "too many header fields");
    else if (request.method != "GET" && request.method != "HEAD") {
        response = text(405, "only GET and HEAD are answered");
        response.headers.emplace_back("Allow", "GET, HEAD");
    } else {
        response = route(request, access.mayAskHistory(request.client));
    }
    for (const auto &header : securityHeaders())
        response.headers.push_back(header);
    return response;
}

bool WebRoutes::admits(const std::string &client) const
{
    const WebAccess access = m_access();
    return access.mayAskPresent(client) || access.mayAskHistory(client);
}

WebResponse WebRoutes::route(const WebRequest &request, bool historyAllowed) const
{
    const std::string &path = request.path;
    if (const WebAsset *asset = webAsset(path)) {
        WebResponse response;
        response.contentType = asset->contentType;
        response.body.assign(asset->bytes, asset->size);
        return response;
    }
    if (path == "/api/now")
        return json(m_office.now());
    if (path == "/api/view")
        return json(m_office.view());
    if (path == "/metrics") {
        WebResponse response;
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        response.body = m_office.metrics();
        return response;
    }
    if (path == "/api/access")
        return json(nlohmann::json{{"history", historyAllowed && m_history}}.dump());
    if (path == "/api/events") {
        WebResponse response;
        response.contentType = "text/event-stream";
        response.eventStream = true;
        return response;
    }
    const bool past = path == "/api/sessions" || path == "/api/usage" || path == "/api/usage.csv";
    if (!past)
        return text(404, "no such page");
    if (!historyAllowed)
        return text(403, "the history answers only this machine and the clients allowed to see it");
    if (!m_history)
        return text(404, "this server keeps no history");
    if (path == "/api/sessions")
        return sessions(request);
    return usage(request, path == "/api/usage.csv");
}

WebResponse WebRoutes::sessions(const WebRequest &request) const
{
    SessionFilter filter;
    filter.user = parameter(request, "user");
    filter.host = parameter(request, "host");
    for (const auto &[name, end, time] : {std::tuple{"from", false, &filter.from}, std::tuple{"to", true, &filter.to},
                                          std::tuple{"at", false, &filter.at}}) {
        if (!readTime(request, name, end, *time))
            return badTime(name);
    }
    int64_t limit = DefaultPageSessions, offset = 0;
    if (!readCount(request, "limit", 1, MaxPageSessions, limit))
        return badCount("limit", 1, MaxPageSessions);
    if (!readCount(request, "offset", 0, MaxOffset, offset))
        return badCount("offset", 0, MaxOffset);
    SessionsPage page(offset, limit);
    try {
        m_history->eachSession(filter, offset, limit + 1, [&page](const HistorySession &s) { page.add(s); });
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    return json(page.document());
}

WebResponse WebRoutes::usage(const WebRequest &request, bool csv) const
{
    std::optional<int64_t> from, to;
    if (!readTime(request, "from", false, from))
        return badTime("from");
    if (!readTime(request, "to", true, to))
        return badTime("to");
    if (!from || !to || *to < *from)
        return text(400, "usage needs a range: from=TIME and to=TIME, from before to");
    SessionFilter filter;
    filter.from = from;
    filter.to = to;
    // Counted as the rows come: memory grows with hosts and users, not with
    // sessions.
    UsageCounter counter(*from, *to, m_clock());
    try {
        m_history->eachSession(filter, 0, -1, [&counter](const HistorySession &s) { counter.add(s); });
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    const Usage table = counter.usage();
    if (!csv)
        return json(usageJson(table));
    WebResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.body = usageCsv(table);
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"tavrin-usage.csv\"");
    return response;
}
