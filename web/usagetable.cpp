/*
 * Sums sessions, clipped to a range of time, into one tally per host and site and one per user and
 * site, and writes the result as JSON or CSV. UsageCounter::add clips a session and hands the same
 * span to count for both tallies; usage turns the tallies into rows, which usageJson and usageCsv
 * print. The sum of time rests on spans arriving in the order they begin, so usageOf sorts its
 * sessions by login before feeding the counter.
 */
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
    // Half-open: `end` is the first second no longer counted, so the length is end - begin.
    int64_t begin, end;
};

// Spans come in the order they begin: the part of each past the reach of
// those before is new time in use.
void count(UsageTally &tally, const HistorySession &session, const std::string &other, const Span &span)
{
    if (session.login != 0) {
        if (tally.first == 0 || session.login < tally.first)
            tally.first = session.login;
        if (session.login > tally.last)
            tally.last = session.login;
    }
    ++tally.sessions;
    tally.others.insert(other);
    // Spans 100 to 200, 150 to 260 and 180 to 220 add 100, 60 and 0 seconds: 160 in use, with the
    // reach left at 260.
    const int64_t begin = std::max(span.begin, tally.reach);
    if (span.end > begin)
        tally.inUse += span.end - begin;
    tally.reach = std::max(tally.reach, span.end);
}

std::vector<UsageRow> rowsOf(const std::map<std::pair<std::string, std::string>, UsageTally> &tallies)
{
    std::vector<UsageRow> rows;
    for (const auto &[key, tally] : tallies)
        rows.push_back({key.first, tally.sessions, int64_t(tally.others.size()), tally.inUse, tally.first, tally.last,
                        key.second});
    return rows;
}

nlohmann::json loginJson(int64_t login)
{
    return login != 0 ? nlohmann::json(rfc3339(login)) : nlohmann::json(nullptr);
}

std::string loginCsv(int64_t login)
{
    return login != 0 ? rfc3339(login) : std::string();
}

double shareOf(const UsageRow &row, const Usage &usage)
{
    // `to` is itself counted, hence the 1: a range from 0 to 86399 is 86400 seconds long, and
    // 21600 in use give 0.25.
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
            {"first_login", loginJson(row.firstLogin)},
            {"last_login", loginJson(row.lastLogin)},
            {"site", row.site}};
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
               + fixed(shareOf(row, usage), 4) + ',' + loginCsv(row.firstLogin) + ',' + loginCsv(row.lastLogin)
               + ',' + csvField(row.site) + "\r\n";
}

} // namespace

std::string csvField(std::string text)
{
    // A spreadsheet runs a cell that begins with one of these as a formula.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, "'");
    // Looked at after the apostrophe is in, so a text needing both gets both: =a,b comes out as
    // "'=a,b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

void UsageCounter::add(const HistorySession &session)
{
    // `to` is the range's last second: a span reaches to the end of it. A
    // login the record did not give counts from the range's start.
    const int64_t end = session.end.value_or(std::max(m_now, session.lastSeen));
    const Span span{std::max(session.login, m_from), std::min(end, m_to + 1)};
    // A session that ended exactly at `from` passes with an empty span: it counts as a session and
    // adds no time.
    if (span.end < span.begin || session.login > m_to || end < m_from)
        return;
    count(m_hosts[{session.host, session.site}], session, session.user, span);
    count(m_users[{session.user, session.site}], session, session.host, span);
}

Usage UsageCounter::usage() const
{
    return {m_from, m_to, rowsOf(m_hosts), rowsOf(m_users)};
}

Usage usageOf(const std::vector<HistorySession> &sessions, int64_t from, int64_t to, int64_t now)
{
    std::vector<const HistorySession *> ordered;
    for (const HistorySession &session : sessions)
        ordered.push_back(&session);
    // Needed by the reach in count: 150 to 260 before 100 to 200 would add 110 seconds, not 160.
    // Pointers are sorted, so no session is copied.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const HistorySession *a, const HistorySession *b) { return a->login < b->login; });
    UsageCounter counter(from, to, now);
    for (const HistorySession *session : ordered)
        counter.add(*session);
    return counter.usage();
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
    // Names may hold bytes that are not UTF-8; the default handler would throw on them, this one
    // puts U+FFFD in their place.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string usageCsv(const Usage &usage)
{
    // The columns must stay in the order csvRows writes them.
    std::string csv = "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login,site\r\n";
    csvRows(csv, "host", usage.hosts, usage);
    csvRows(csv, "user", usage.users, usage);
    return csv;
}
