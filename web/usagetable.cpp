#include "usagetable.h"

#include "spoolexport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

struct Span
{
    int64_t begin, end;
};

struct Tally
{
    int64_t sessions = 0;
    std::set<std::string> others;
    std::vector<Span> spans;
    int64_t first = 0, last = 0;
};

int64_t unionLength(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    int64_t total = 0;
    int64_t reach = INT64_MIN;
    for (const Span &span : spans) {
        const int64_t begin = std::max(span.begin, reach);
        if (span.end > begin)
            total += span.end - begin;
        reach = std::max(reach, span.end);
    }
    return total;
}

void count(Tally &tally, const HistorySession &session, const std::string &other, const Span &span)
{
    if (tally.sessions == 0 || session.login < tally.first)
        tally.first = session.login;
    if (tally.sessions == 0 || session.login > tally.last)
        tally.last = session.login;
    ++tally.sessions;
    tally.others.insert(other);
    tally.spans.push_back(span);
}

std::vector<UsageRow> rowsOf(const std::map<std::string, Tally> &tallies)
{
    std::vector<UsageRow> rows;
    for (const auto &[name, tally] : tallies)
        rows.push_back({name, tally.sessions, int64_t(tally.others.size()), unionLength(tally.spans), tally.first,
                        tally.last});
    return rows;
}

double shareOf(const UsageRow &row, const Usage &usage)
{
    const int64_t length = usage.to - usage.from + 1;
    return length > 0 ? double(row.secondsInUse) / double(length) : 0.0;
}

nlohmann::json rowJson(const UsageRow &row, const Usage &usage)
{
    return {{"name", row.name},
            {"sessions", row.sessions},
            {"distinct", row.distinct},
            {"seconds_in_use", row.secondsInUse},
            {"share", shareOf(row, usage)},
            {"first_login", rfc3339(row.firstLogin)},
            {"last_login", rfc3339(row.lastLogin)}};
}

std::string csvField(std::string text)
{
    // A spreadsheet runs a cell that begins with one of these as a formula.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, "'");
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void csvRows(std::string &csv, const char *kind, const std::vector<UsageRow> &rows, const Usage &usage)
{
    for (const UsageRow &row : rows)
        csv += std::string(kind) + ',' + csvField(row.name) + ',' + std::to_string(row.sessions) + ','
               + std::to_string(row.distinct) + ',' + fixed(double(row.secondsInUse) / 3600.0, 2) + ','
               + fixed(shareOf(row, usage), 4) + ',' + rfc3339(row.firstLogin) + ',' + rfc3339(row.lastLogin)
               + "\r\n";
}

} // namespace

Usage usageOf(const std::vector<HistorySession> &sessions, int64_t from, int64_t to, int64_t now)
{
    std::map<std::string, Tally> hosts, users;
    for (const HistorySession &session : sessions) {
        // `to` is the range's last second: a span reaches to the end of it.
        const int64_t end = session.end.value_or(std::max(now, session.lastSeen));
        const Span span{std::max(session.login, from), std::min(end, to + 1)};
        if (span.end < span.begin || session.login > to || end < from)
            continue;
        count(hosts[session.host], session, session.user, span);
        count(users[session.user], session, session.host, span);
    }
    return {from, to, rowsOf(hosts), rowsOf(users)};
}

std::string usageJson(const Usage &usage)
{
    nlohmann::json hosts = nlohmann::json::array(), users = nlohmann::json::array();
    for (const UsageRow &row : usage.hosts)
        hosts.push_back(rowJson(row, usage));
    for (const UsageRow &row : usage.users)
        users.push_back(rowJson(row, usage));
    const nlohmann::json json{
        {"from", rfc3339(usage.from)}, {"to", rfc3339(usage.to)}, {"hosts", hosts}, {"users", users}};
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string usageCsv(const Usage &usage)
{
    std::string csv = "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login\r\n";
    csvRows(csv, "host", usage.hosts, usage);
    csvRows(csv, "user", usage.users, usage);
    return csv;
}
