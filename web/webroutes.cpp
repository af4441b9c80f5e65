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

std::string sessionsDocument(const std::vector<HistorySession> &sessions)
{
    nlohmann::json list = nlohmann::json::array();
    for (const HistorySession &session : sessions)
        list.push_back(sessionJson(session));
    return nlohmann::json{{"sessions", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::vector<HistorySession> DatabaseHistory::sessions(const SessionFilter &filter)
{
    const HistoryDatabase database(m_path, HistoryDatabase::Mode::ReadOnly);
    return database.sessions(filter);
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
    try {
        return json(sessionsDocument(m_history->sessions(filter)));
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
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
    Usage table;
    try {
        table = usageOf(m_history->sessions(filter), *from, *to, m_clock());
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    if (!csv)
        return json(usageJson(table));
    WebResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.body = usageCsv(table);
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"tavrin-usage.csv\"");
    return response;
}
