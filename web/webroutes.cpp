/*
 * Turns a WebRequest into a WebResponse without touching a socket, and reads the history those
 * answers rest on. WebRoutes::answer checks the client's address, the header count and the asked
 * name, then hands over to login or route. Files of the page and the present are answered from
 * there without a key, while sessions, periods and usage first pass gate, which compares the
 * presented key with the stored one. DatabaseHistory opens a store for each call and lets its
 * errors through as exceptions, which the routes turn into 503 answers; only its key methods
 * report trouble in the returned HistoryKey. The helpers read query parameters and shape the text
 * and JSON answers.
 */
#include "webroutes.h"

#include "historydatabase.h"
#include "historytime.h"
#include "roomssource.h"
#include "sitepresent.h"
#include "spoolexport.h"
#include "usagereport.h"
#include "usagetable.h"
#include "webassets.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>

namespace {

// The content type stays the struct's default, plain text, and the newline is added here, so
// callers pass the message without one.
WebResponse text(int status, const std::string &body)
{
    WebResponse response;
    response.status = status;
    response.body = body + '\n';
    return response;
}

// The body is taken as finished JSON: no newline is added and nothing is checked, so the caller
// must have serialised it whole.
WebResponse json(const std::string &body)
{
    WebResponse response;
    response.contentType = "application/json";
    response.body = body;
    return response;
}

// The sites' database away: said to the page as a state of its own (never
// an office without hosts), in JSON it reads like the rest, and asked again
// after a while.
WebResponse unreachable(const std::string &reason)
{
    WebResponse response;
    response.status = 503;
    response.contentType = "application/json";
    // The reason may carry bytes that are not UTF-8, on which dump() throws by default; the
    // replace handler puts a substitution character there, so the error answer can still be made.
    response.body = nlohmann::json{{"error", "unreachable"}, {"message", "the database is unreachable: " + reason}}
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.headers.emplace_back("Retry-After", "10");
    return response;
}

// A bad parameter's answer names it and what is allowed.
WebResponse badTime(const std::string &name)
{
    return text(400, "the parameter \"" + name
                         + "\" is not a time; allowed: RFC 3339 (2026-03-10T14:30:00Z), YYYY-MM-DD or "
                           "YYYY-MM-DD HH:MM");
}

// An empty value counts as an absent one: "?user=" and no user at all both give nothing, so a form
// may send its blank fields.
std::optional<std::string> parameter(const WebRequest &request, const std::string &name)
{
    const auto found = request.query.find(name);
    if (found == request.query.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

// False only for a value that is present and cannot be parsed; an absent parameter returns true
// and leaves `time` as it was, so a caller that needs the time must check for it as well. `end`
// picks the parser for a time that closes a range.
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
    // Digits only, so a sign or a blank is refused. Eighteen digits always fit in an int64_t,
    // whose largest value has nineteen, so the std::stoll below cannot throw.
    if (value->empty() || value->size() > 18 || value->find_first_not_of("0123456789") != std::string::npos)
        return false;
    // `count` is overwritten even when the number is then found out of range; callers must not use
    // it after a false.
    count = std::stoll(*value);
    return count >= least && count <= most;
}

// The key file is small; anything longer is not one.
constexpr std::size_t KeyFileLimit = 4096;

const char *const KeyHint = "`tavrin-web --key` on the server shows the key";

// A 401 has to name its scheme in WWW-Authenticate. `wrong` tells a key that was presented and
// refused, marked invalid_token, from a request that brought no key, which gets the bare
// challenge.
WebResponse keyRefusal(const std::string &body, bool wrong)
{
    WebResponse response = text(401, body);
    response.headers.emplace_back("WWW-Authenticate", wrong ? "Bearer realm=\"tavrin history\", error=\"invalid_token\""
                                                            : "Bearer realm=\"tavrin history\"");
    return response;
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
    // The document is opened here and closed only in document(), so the sessions can be appended
    // as they arrive without being kept.
    SessionsPage(int64_t offset, int64_t limit) : m_offset(offset), m_limit(limit) { m_body = "{\"sessions\":["; }
    // Takes at most limit + 1 sessions. With a limit of 2 the third call finds m_count at 2,
    // writes nothing and leaves m_count at 3; a fourth would no longer match the test and would be
    // written, so the query must be bounded by the caller.
    void add(const HistorySession &session)
    {
        // One more than the page asks for, only to tell that more follow.
        if (m_count++ == m_limit)
            return;
        // m_count already includes this session, so the first one, at 1, gets no comma before it.
        if (m_count > 1)
            m_body += ',';
        m_body += sessionJson(session).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // With offset 100 and limit 50, a 51st session makes "more" true and next_offset 150; with 50
    // or fewer "more" is false and next_offset is left out. The members are not changed, so it may
    // be called again.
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
    // Sessions handed to add(), the unwritten extra one included.
    int64_t m_count = 0;
    std::string m_body;
};

// Encodes byte by byte whatever is not an unreserved URL character: a blank, 0x20, becomes "%20",
// and a letter of two UTF-8 bytes such as C3 9C becomes "%C3%9C".
std::string percentEncoded(const std::string &text)
{
    static const char *const Hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Without the cast a byte above 127 could be negative where char is signed, and the shift
        // below would index outside Hex.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~')
            out += c;
        else
            out += std::string{'%', Hex[u >> 4], Hex[u & 15]};
    }
    return out;
}

// Folds A to Z only and compares other bytes as they are: "Lab" equals "LAB", but an accented
// capital does not equal its small letter. Comparing the sizes first keeps b[i] within bounds.
bool sameNameIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

} // namespace

// The key lies beside the database file: "history.db" has its key in "history.db.key". Used for
// file databases only; a PostgreSQL one holds the key itself.
std::string historyKeyPath(const std::string &database)
{
    return database + ".key";
}

// The key as the database holds it. Either `key` or `problem` is filled in, and a HistoryError
// ends as a problem, so that gate and login can answer 503 with the reason instead of failing.
HistoryKey DatabaseHistory::storedKey()
{
    HistoryKey read;
    try {
        const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, m_site);
        const std::string stored = store->storedKey().value_or(std::string());
        std::string problem;
        if (stored.empty())
            read.problem = store->path() + ": holds no key yet (the recorder makes it at its first start)";
        else if (const auto key = keyOfFile(stored, problem))
            read.key = *key;
        else
            read.problem = store->path() + ": its key " + problem;
    } catch (const HistoryError &e) {
        read.problem = e.what();
    }
    return read;
}

// Read anew at each call, so a key replaced on disk counts from the next request on. Like
// storedKey, it returns an empty `key` with a `problem` when there is none to use.
HistoryKey DatabaseHistory::key()
{
    if (isPostgresDatabase(m_path))
        return storedKey();
    const std::string path = historyKeyPath(m_path);
    HistoryKey read;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        read.problem = path + ": " + std::strerror(errno);
        if (errno == ENOENT)
            read.problem += " (the recorder makes the key at its first start)";
        return read;
    }
    // One byte more than the limit is asked for, so that a longer file comes out as 4097
    // characters and cannot pass for one of exactly 4096.
    std::string content(KeyFileLimit + 1, '\0');
    content.resize(std::fread(content.data(), 1, content.size(), file));
    // The stream's error flag has to be read before fclose, after which the stream may no longer
    // be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // This wording stands when the read itself failed; otherwise keyOfFile is given the string to
    // say what is wrong with the content.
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


// A store is opened for this one call and given the time budget before the query starts. What
// opening or reading throws goes to the caller, possibly after `each` has already run for some
// sessions, so a partial result must be thrown away.
int64_t DatabaseHistory::eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                                     const std::function<void(const HistorySession &)> &each)
{
    const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, m_site);
    store->setTimeBudget(m_budget);
    return store->eachSession(filter, each, offset, limit);
}

// With a site, that one alone; without, each site the store lists, or the store's own name when it
// lists none, so that there is always at least one entry to read. Each site's periods are read
// through a store opened under its name.
std::vector<SitePeriods> DatabaseHistory::sitePeriods(const std::optional<std::string> &site)
{
    std::vector<std::string> names;
    if (site) {
        names.push_back(*site);
    } else {
        const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, m_site);
        names = store->sites();
        if (names.empty())
            names.push_back(store->site());
    }
    std::vector<SitePeriods> found;
    for (const std::string &name : names) {
        // The store's periods are read whole, with no query budget of their
        // own: one row a boot, far fewer than sessions.
        const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, name);
        found.push_back({name, store->hostPeriods()});
    }
    return found;
}

// An empty `site` means the site this history was set up with. Unlike sitePeriods, this query runs
// under the time budget.
std::vector<HostPeriod> DatabaseHistory::hostPeriods(const std::string &host, const std::string &site)
{
    const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, site.empty() ? m_site : site);
    store->setTimeBudget(m_budget);
    return store->hostPeriods(host);
}

// Nothing means that this kind of history has no sites' present, which the route answers with 404;
// a database that cannot be reached throws instead and becomes a 503. The two must stay apart.
std::optional<std::vector<SitePresent>> DatabaseHistory::sites()
{
    // A file is one site's, whose present is the spool: a file that cannot
    // be opened is the history's fault, never the present's.
    if (!isPostgresDatabase(m_path))
        return std::nullopt;
    const auto store = openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, m_site);
    if (!store->sharesPresent())
        return std::nullopt;
    return store->presentSites();
}

// Nothing when no present is stored for the site. The store lives only until the end of this
// statement, and a failure to open it is thrown to the caller.
std::optional<std::string> DatabaseHistory::present(const std::string &site)
{
    return openHistoryStore(m_path, HistoryStore::Mode::ReadOnly, m_site)->present(site);
}

// Built once and appended by answer() to each response, refusals included. The policy lets the
// page load scripts, styles and pictures and make connections only to its own origin, so an inline
// script or a file from elsewhere would not work in it; no-store keeps records of people out of
// browser and proxy caches.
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

// `history` may be null: /api/access then says there is none, and the routes that need it answer
// 404. `access` and `clock` are called again as requests come, so changed lists take effect
// without building the routes anew.
WebRoutes::WebRoutes(std::function<WebAccess()> access, OfficeData &office, HistoryData *history,
                     std::function<int64_t()> clock)
    : m_access(std::move(access)), m_office(office), m_history(history), m_clock(std::move(clock))
{
}

// What usage reckons against. Both may be missing: without hours the report's "opening_hours" is
// null, and without a `rooms` function the reckoning gets no rooms.
void WebRoutes::setUsageFrame(std::optional<OpeningHours> hours,
                              std::function<std::shared_ptr<const RoomsFile>()> rooms)
{
    m_hours = hours;
    m_rooms = std::move(rooms);
}

// The order of the checks matters: a foreign address learns nothing but the 403, and the name is
// checked before the login, so neither key nor record is reached under a stranger's name. The
// login comes before the method check because it is the one path that takes POST.
WebResponse WebRoutes::answer(const WebRequest &request) const
{
    // Fetched once and passed on, so that one request is judged by the same lists from its first
    // check to its last.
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

// By the address alone, with no look at name, method or key: true for a client that at least one
// of the two lists lets in.
bool WebRoutes::admits(const std::string &client) const
{
    const WebAccess access = m_access();
    return access.mayAskPresent(client) || access.mayAskHistory(client);
}

// Goes from the address to the key, and the first failing step decides: a client outside the
// history's list is Refused before the key is even read, so it cannot tell whether a key exists.
// `problem` is set only with KeyUnreadable.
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

// Makes the same checks as gate in the same order, but takes the key from the body and hands it
// back as a cookie, which later requests present. A wrong key gets 403 here, not the 401 with a
// challenge that the history's routes give.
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
    // The answer has the shape that /api/access gives for an open gate, so the page can read both
    // alike.
    WebResponse response = json(nlohmann::json{{"history", true}, {"key", "accepted"}}.dump());
    // The browser keeps it until it ends its session; no script of the page
    // reads it, and no other site's request carries it.
    response.headers.emplace_back("Set-Cookie",
                                  std::string(KeyCookie) + "=" + key.key + "; Path=/; HttpOnly; SameSite=Strict");
    return response;
}

// Called for GET and HEAD only, after the address and the name have passed. All that is answered
// above the gate is the present and needs no key; a new route that shows the past must be added to
// `past`, or it never gets beyond the 404.
WebResponse WebRoutes::route(const WebRequest &request, const WebAccess &access) const
{
    const std::string &path = request.path;
    if (const WebAsset *asset = webAsset(path)) {
        WebResponse response;
        response.contentType = asset->contentType;
        response.body.assign(asset->bytes, asset->size);
        return response;
    }
    if (path == "/api/now") {
        const auto site = request.query.find("site");
        // The query is searched directly, not through parameter(): a "site=" without a value still
        // asks for a site, one with an empty name, and not for this machine's present.
        return site == request.query.end() ? json(m_office.now()) : present(site->second);
    }
    if (path == "/api/sites")
        return sites();
    if (path == "/api/view")
        return view(request);
    if (path == "/api/plans")
        return plans();
    if (path == "/api/plan")
        return plan(request);
    if (path == "/metrics") {
        WebResponse response;
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        response.body = m_office.metrics();
        return response;
    }
    if (path == "/api/events") {
        WebResponse response;
        response.contentType = "text/event-stream";
        // The body stays empty: the flag tells the server to keep the connection and send the
        // changes itself.
        response.eventStream = true;
        return response;
    }
    const bool past = path == "/api/sessions" || path == "/api/periods" || path == "/api/usage"
                      || path == "/api/usage.csv";
    if (!past && path != "/api/access")
        return text(404, "no such page");
    std::string problem;
    const Gate answer = gate(request, access, problem);
    // Asks the same gate but reports its result with status 200 instead of refusing, so the page
    // can decide whether to show a login. A refused client and a server without history get the
    // same answer.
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
    if (path == "/api/periods")
        return periods(request);
    return usage(request, path == "/api/usage.csv");
}

// One table's window, or with table=both the two windows of the page in one
// answer ({"hosts": ..., "users": ...}): an open page re-asks once a change.
// The users' window takes its own users_offset, users_limit, users_sort,
// users_order and users_since; filter, show and room are the two tables'.
// site=NAME: the windows of that site's present instead of this machine's.
WebResponse WebRoutes::view(const WebRequest &request) const
{
    std::map<std::string, std::string> asked = request.query;
    std::optional<std::string> site;
    if (const auto found = asked.find("site"); found != asked.end()) {
        site = found->second;
        // Taken out before the parameters are parsed, since the site picks the model and is no
        // part of the window's query.
        asked.erase(found);
    }
    WebResponse refusal;
    const std::shared_ptr<const OfficeModel> model = viewModel(site ? &*site : nullptr, refusal);
    if (!model)
        return refusal;
    const auto table = asked.find("table");
    std::string problem;
    if (table == asked.end() || table->second != "both") {
        const std::optional<ViewQuery> query = parseViewQuery(asked, problem);
        if (!query)
            return text(400, problem);
        return json(viewAnswer(*model, *query));
    }
    // For "table=both&filter=x&offset=20&users_offset=40" the hosts get filter=x and offset=20,
    // the users filter=x and offset=40. The shared names are copied to the users first and then
    // fall through to the hosts as well.
    std::map<std::string, std::string> hosts{{"table", "hosts"}}, users{{"table", "users"}};
    for (const auto &[name, value] : asked) {
        if (name == "table")
            continue;
        if (name == "filter" || name == "show" || name == "room")
            users[name] = value;
        if (name.rfind("users_", 0) == 0)
            users[name.substr(6)] = value;
        else
            hosts[name] = value;
    }
    const std::optional<ViewQuery> hostsQuery = parseViewQuery(hosts, problem);
    // The users' query is parsed only when the hosts' was good, so `problem` keeps the first
    // error, and an absent usersQuery stands for a failure of either.
    const std::optional<ViewQuery> usersQuery = hostsQuery ? parseViewQuery(users, problem) : std::nullopt;
    if (!usersQuery)
        return text(400, problem);
    return json("{\"hosts\":" + viewAnswer(*model, *hostsQuery) + ",\"users\":" + viewAnswer(*model, *usersQuery)
                + "}");
}

// Without a site, this machine's own model; with one, a model made from the document the site has
// stored. When a site's model cannot be had, the result is null and `refusal` holds the answer to
// send.
std::shared_ptr<const OfficeModel> WebRoutes::viewModel(const std::string *site, WebResponse &refusal) const
{
    const std::shared_ptr<const OfficeModel> own = m_office.model();
    if (!site)
        return own;
    if (!m_history) {
        refusal = text(404, "this tavrin-web keeps no history, and so no sites");
        return nullptr;
    }
    std::optional<std::string> document;
    try {
        document = m_history->present(*site);
    } catch (const std::exception &e) {
        refusal = text(503, std::string("the database is unreachable: ") + e.what());
        return nullptr;
    }
    if (!document) {
        refusal = text(404, "no site of that name has written its present");
        return nullptr;
    }
    const auto model = m_siteModels->model(*site, *document, own->idleAfter);
    if (!model)
        refusal = text(503, "that site's present cannot be read");
    return model;
}

WebResponse WebRoutes::sessions(const WebRequest &request) const
{
    // The page's search: what was typed finds the names as the present's
    // filter does, and the first page is the latest.
    SessionFilter filter;
    filter.user = parameter(request, "user");
    filter.host = parameter(request, "host");
    filter.site = parameter(request, "site");
    filter.partNames = true;
    filter.newestFirst = true;
    // Text that searchNeedle reduces to nothing is dropped, so the search runs as if that field
    // had been left blank. The site is not a typed search and is left alone.
    for (auto *name : {&filter.user, &filter.host})
        if (*name && searchNeedle(**name).empty())
            name->reset();
    // Only "to" closes a range and is parsed as an end; "from" and "at" are taken as plain
    // instants.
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
        // One session beyond the page is asked for, which is how SessionsPage learns that more
        // follow. If the query fails midway, the half-built page is dropped and a 503 sent.
        m_history->eachSession(filter, offset, limit + 1, [&page](const HistorySession &s) { page.add(s); });
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    return json(page.document());
}

// {"host": NAME, "periods": [{"boot": TIME, "last_seen": TIME}, ...],
// "more": false}: the host's latest boots, newest first; site=NAME: at that
// site (a session's own, as /api/sessions names it).
WebResponse WebRoutes::periods(const WebRequest &request) const
{
    const std::optional<std::string> host = parameter(request, "host");
    if (!host || host->empty() || host->size() > 256)
        return text(400, "periods need a host: host=NAME (256 characters at most)");
    std::vector<HostPeriod> found;
    try {
        found = m_history->hostPeriods(*host, parameter(request, "site").value_or(std::string()));
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    nlohmann::json list = nlohmann::json::array();
    // Walks from the back because the list is expected oldest first, and stops at MaxHostPeriods;
    // "more" below compares the full number found with that limit.
    for (auto p = found.rbegin(); p != found.rend() && list.size() < MaxHostPeriods; ++p)
        list.push_back({{"boot", rfc3339(p->boot)}, {"last_seen", rfc3339(p->lastSeen)}});
    const nlohmann::json document = {{"host", *host}, {"periods", list}, {"more", found.size() > MaxHostPeriods}};
    return json(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// The local date of an instant, for a file's name.
std::string localDate(const ReaderZone &zone, int64_t instant)
{
    const LocalTime local = localTime(zone, instant);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.year, local.month, local.day);
    return text;
}

// The present's idle time of the sessions open now: the history keeps only
// totals of it, which say nothing of whether a session is idle now.
std::map<SessionKey, int64_t> idleNow(const OfficeModel &model)
{
    std::map<SessionKey, int64_t> idle;
    for (const OfficeUser &user : model.users)
        if (user.login)
            idle[{user.host, user.user, user.terminal, *user.login}] = user.idleSeconds;
    return idle;
}

} // namespace

// Checks all parameters before any query, then feeds each session once to two counters: the
// reckoner for the report's tables and the UsageCounter for the users. JSON carries everything in
// one document, CSV one table.
WebResponse WebRoutes::usage(const WebRequest &request, bool csv) const
{
    std::optional<int64_t> from, to;
    if (!readTime(request, "from", false, from))
        return badTime("from");
    if (!readTime(request, "to", true, to))
        return badTime("to");
    if (!from || !to || *to < *from)
        return text(400, "usage needs a range: from=TIME and to=TIME, from before to");
    // A difference of exactly MaxUsageDays * 86400 seconds is already refused; one second less is
    // the longest range taken.
    if (*to - *from >= MaxUsageDays * 86400)
        return text(400, "usage counts at most " + std::to_string(MaxUsageDays) + " days at once");
    UsageSettings settings;
    settings.from = *from;
    settings.to = *to;
    settings.now = m_clock();
    settings.hours = m_hours;
    if (const auto tz = parameter(request, "tz")) {
        const auto zone = parseReaderZone(*tz);
        if (!zone)
            return text(400, "the parameter \"tz\" is the offset from UTC in minutes, then each change within "
                             "the range as INSTANT:MINUTES (60,1774746000:120)");
        settings.zone = *zone;
    }
    const std::string table = parameter(request, "table").value_or("hosts");
    // Calling usageReportCsv with an empty report only tests whether it knows the table. That
    // makes the dereference of its result further down valid and lets only known table names into
    // the file name. "users" is made by usageCsv and so is excepted.
    if (csv && table != "users" && !usageReportCsv(UsageReport{}, table))
        return text(400, "the parameter \"table\" is one of hosts, users, rooms, grid or seats");
    // Held until the function returns: settings.rooms is a bare pointer into this object, and the
    // reckoner works with it.
    const auto rooms = m_rooms ? m_rooms() : nullptr;
    settings.rooms = rooms.get();
    SessionFilter filter;
    filter.from = from;
    filter.to = to;
    filter.site = parameter(request, "site");
    // The model is this machine's own, so its idle times are used only when no site was asked for.
    if (!filter.site)
        if (const auto model = m_office.model()) {
            settings.idleNow = idleNow(*model);
            settings.idleAfter = model->idleAfter;
        }
    // Counted as the rows come: memory grows with hosts, users and the
    // stretches of use, not with the sessions' records.
    UsageCounter users(*from, *to, settings.now);
    UsageReckoner reckoner(std::move(settings));
    try {
        m_history->eachSession(filter, 0, -1, [&](const HistorySession &s) {
            users.add(s);
            reckoner.add(s);
        });
        for (const SitePeriods &site : m_history->sitePeriods(filter.site))
            for (const HostPeriod &period : site.periods)
                reckoner.addPeriod(period, site.site);
    } catch (const std::exception &e) {
        return text(503, e.what());
    }
    const UsageReport report = reckoner.report();
    Usage byUser = users.usage();
    // The hosts' figures come from the reckoner's report; only the users are taken from this
    // counter.
    byUser.hosts.clear();
    if (!csv) {
        // Parsed back into an object so that the users and the opening hours can be added to the
        // report's own members.
        nlohmann::json document = nlohmann::json::parse(usageReportJson(report));
        document["users"] = nlohmann::json::parse(usageJson(byUser))["users"];
        document["opening_hours"] = m_hours ? nlohmann::json(openingHoursText(*m_hours)) : nlohmann::json(nullptr);
        return json(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    WebResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.body = table == "users" ? usageCsv(byUser)
                                     : *usageReportCsv(report, table, parameter(request, "room").value_or(""));
    // The settings have been moved away, so the zone is parsed again; the same text passed above,
    // which makes the dereference valid. The dates are then the reader's: hosts from 1 to 31 March
    // 2026 give "tavrin-usage-hosts-2026-03-01-to-2026-03-31.csv".
    const ReaderZone zone = parameter(request, "tz") ? *parseReaderZone(*parameter(request, "tz")) : ReaderZone{};
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"tavrin-usage-" + table + '-'
                                                             + localDate(zone, *from) + "-to-"
                                                             + localDate(zone, *to) + ".csv\"");
    return response;
}

// {"rooms": [{"room", "plan" (where to fetch it), "width", "height",
// "places": [{"host", "x", "y"}]}]}: the rooms that have a plan.
WebResponse WebRoutes::plans() const
{
    nlohmann::json rooms = nlohmann::json::array();
    if (const auto file = m_office.roomsFile())
        for (const Room &room : file->rooms) {
            // A room without a plan is skipped, as plan() would answer its address with 404.
            if (room.plan.empty())
                continue;
            nlohmann::json places = nlohmann::json::array();
            for (const RoomPlace &place : room.places)
                places.push_back({{"host", place.host}, {"x", place.x}, {"y", place.y}});
            // The name goes into a query string and so must be encoded: the plan of "Room 2" is at
            // "/api/plan?room=Room%202".
            rooms.push_back({{"room", room.name},
                             {"plan", "/api/plan?room=" + percentEncoded(room.name)},
                             {"width", room.planSize.width},
                             {"height", room.planSize.height},
                             {"places", places}});
        }
    return json(nlohmann::json{{"rooms", rooms}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A room's picture, read as it is asked: a plan redrawn shows at once. An
// SVG may hold scripts; served as a picture that runs none of them.
WebResponse WebRoutes::plan(const WebRequest &request) const
{
    const std::optional<std::string> name = parameter(request, "room");
    // `found` points into this object, so `file` must be kept until the plan has been read.
    const auto file = m_office.roomsFile();
    const Room *found = nullptr;
    if (file && name)
        for (const Room &room : file->rooms)
            if (!room.plan.empty() && sameNameIgnoringCase(room.name, *name))
                found = &room;
    if (!found)
        return text(404, "no room of that name has a plan");
    std::string why;
    WebResponse response;
    // The request's name is only compared with the rooms' names; the path itself is made from the
    // rooms file's directory and the plan it names. On failure the 503 is a fresh response, and
    // whatever was read into this body is dropped.
    if (!readPlanFile((std::filesystem::path(file->directory) / found->plan).string(), response.body, why))
        return text(503, "the plan " + found->plan + " " + why);
    response.contentType = planType(found->plan);
    response.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    return response;
}

// The sites' present is the present: no key, the same access as /api/now.
// A database away is said as such, never shown as an office without hosts.
WebResponse WebRoutes::sites() const
{
    if (!m_history)
        return text(404, "this tavrin-web keeps no history, and so no sites");
    try {
        const auto found = m_history->sites();
        if (!found)
            return text(404, "this history keeps no sites' present (an SQLite file: /api/now is this site's)");
        return json(sitesDocument(*found));
    } catch (const std::exception &e) {
        return unreachable(e.what());
    }
}

// Serves the site's stored document as it is, without parsing it. A site that has written nothing
// is a 404, a database that fails a 503 with Retry-After, so the page can tell a wrong name from
// an outage.
WebResponse WebRoutes::present(const std::string &site) const
{
    if (!m_history)
        return text(404, "this tavrin-web keeps no history, and so no sites");
    try {
        const auto document = m_history->present(site);
        if (!document)
            return text(404, "no site of that name has written its present");
        return json(*document);
    } catch (const std::exception &e) {
        return unreachable(e.what());
    }
}
