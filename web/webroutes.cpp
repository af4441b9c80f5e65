#include "webroutes.h"

#include "historydatabase.h"
#include "historytime.h"
#include "usagetable.h"
#include "webassets.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The key file is small; anything longer is not one.
constexpr std::size_t KeyFileLimit = 4096;

const char *const KeyHint = "`tavrin-web --key` on the server shows the key";

WebResponse keyRefusal(const std::string &body, bool wrong)
{
    WebResponse response = text(401, body);
    response.headers.emplace_back("WWW-Authenticate", wrong ? "Bearer realm=\"tavrin history\", error=\"invalid_token\""
                                                            : "Bearer realm=\"tavrin history\"");
    return response;
}

} // namespace

std::string historyKeyPath(const std::string &database)
{
    return database + ".key";
}

HistoryKey DatabaseHistory::key()
{
    const std::string path = historyKeyPath(m_path);
    HistoryKey read;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        read.problem = path + ": " + std::strerror(errno);
        if (errno == ENOENT)
            read.problem += " (the recorder makes the key at its first start)";
        return read;
    }
    std::string content(KeyFileLimit + 1, '\0');
    content.resize(std::fread(content.data(), 1, content.size(), file));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    std::string problem = "cannot be read";
    std::optional<std::string> key;
    if (!failed)
        key = keyOfFile(content, problem);
    if (key)
        read.key = *key;
    else
        read.problem = path + ": " + problem;
    return read;
}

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
    if (!access.mayAskPresent(request.client)) {
        response = text(403, "this server answers only its own networks and the clients it allows");
    } else if (request.headerCount > MaxHeaderFields) {
        response = text(431, "too many header fields");
    } else if (!access.answersName(request.host)) {
        // A name nobody gave it: most likely a stranger's name pointed at
        // this address, which a page of that stranger's site could read.
        response = text(421, "this server answers only under its own names, its addresses and localhost; "
                             "give others with --server-name");
    } else if (request.path == "/api/login") {
        response = login(request, access);
    } else if (request.method != "GET" && request.method != "HEAD") {
        response = text(405, "only GET and HEAD are answered here; POST only at /api/login");
        response.headers.emplace_back("Allow", "GET, HEAD");
    } else {
        response = route(request, access);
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

WebRoutes::Gate WebRoutes::gate(const WebRequest &request, const WebAccess &access, std::string &problem) const
{
    if (!access.mayAskHistory(request.client))
        return Gate::Refused;
    if (!m_history)
        return Gate::NotKept;
    const HistoryKey key = m_history->key();
    if (key.key.empty()) {
        problem = key.problem;
        return Gate::KeyUnreadable;
    }
    const std::string presented = presentedKey(request);
    if (presented.empty())
        return Gate::KeyNeeded;
    return sameKey(presented, key.key) ? Gate::Open : Gate::KeyWrong;
}

WebResponse WebRoutes::login(const WebRequest &request, const WebAccess &access) const
{
    if (request.method != "POST") {
        WebResponse response = text(405, "the login takes the key by POST");
        response.headers.emplace_back("Allow", "POST");
        return response;
    }
    if (!access.mayAskHistory(request.client))
        return text(403, "the history answers only this machine and the clients allowed to see it");
    if (!m_history)
        return text(404, "this server keeps no history");
    const HistoryKey key = m_history->key();
    if (key.key.empty())
        return text(503, "the history's key cannot be read: " + key.problem);
    const std::optional<std::string> given = loginKey(request);
    if (!given)
        return text(415, "the login takes the key as key=KEY (application/x-www-form-urlencoded) or "
                         "{\"key\": \"KEY\"} (application/json)");
    if (!sameKey(*given, key.key))
        return text(403, std::string("that is not the history's key; ") + KeyHint);
    WebResponse response = json(nlohmann::json{{"history", true}, {"key", "accepted"}}.dump());
    // The browser keeps it until it ends its session; no script of the page
    // reads it, and no other site's request carries it.
    response.headers.emplace_back("Set-Cookie",
                                  std::string(KeyCookie) + "=" + key.key + "; Path=/; HttpOnly; SameSite=Strict");
    return response;
}

WebResponse WebRoutes::route(const WebRequest &request, const WebAccess &access) const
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
    if (path == "/api/events") {
        WebResponse response;
        response.contentType = "text/event-stream";
        response.eventStream = true;
        return response;
    }
    const bool past = path == "/api/sessions" || path == "/api/usage" || path == "/api/usage.csv";
    if (!past && path != "/api/access")
        return text(404, "no such page");
    std::string problem;
    const Gate answer = gate(request, access, problem);
    if (path == "/api/access") {
        if (answer == Gate::Refused || answer == Gate::NotKept)
            return json(nlohmann::json{{"history", false}}.dump());
        const char *const key = answer == Gate::Open            ? "accepted"
                                : answer == Gate::KeyUnreadable ? "unreadable"
                                : answer == Gate::KeyNeeded     ? "needed"
                                                                : "wrong";
        return json(nlohmann::json{{"history", true}, {"key", key}}.dump());
    }
    switch (answer) {
    case Gate::Refused:
        return text(403, "the history answers only this machine and the clients allowed to see it");
    case Gate::NotKept:
        return text(404, "this server keeps no history");
    case Gate::KeyUnreadable:
        return text(503, "the history's key cannot be read: " + problem);
    case Gate::KeyNeeded:
        return keyRefusal(std::string("the history needs its key, as \"Authorization: Bearer KEY\" or by the "
                                      "page's login; ") + KeyHint, false);
    case Gate::KeyWrong:
        return keyRefusal(std::string("that is not the history's key; ") + KeyHint, true);
    case Gate::Open:
        break;
    }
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
