#include "spoolexport.h"

#include "celltext.h"
#include "platformerror.h"
#include "rwhoviews.h"
#include "spoollisting.h"
#include "statusrecord.h"
#include "timebase.h"
#include "widenedtime.h"
#include "trwhoclient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// Entries named "LOGIN" stand for a terminal waiting for a login, not a user:
// the views leave them out, and so does every count here.
bool isUser(const StatusEntry &entry)
{
    return fieldText(entry.out_name) != "LOGIN";
}

// `now` is the read's own time, around which the record's times are widened.
ExportHost hostOf(const StatusRecord &record, int32_t entries, bool up, int64_t now)
{
    ExportHost host;
    host.host = shownText(fieldText(record.wd_hostname));
    host.up = up;
    if (record.wd_recvtime != 0)
        host.lastSeen = widenedUnixTime(record.wd_recvtime, now);
    if (!up)
        return host;
    // Send time minus boot time is the uptime for our daemons (uptime, 0) and
    // for BSD's (time of sending, time of start) alike, as the view shows it.
    // The difference is taken modulo 2^32, so a start before 2038 and a
    // send after it are still that far apart.
    const auto apart = int32_t(uint32_t(record.wd_sendtime) - uint32_t(record.wd_boottime));
    host.uptimeSeconds = std::llabs(int64_t(apart));
    host.loadPercent = record.wd_loadav;
    for (int32_t j = 0; j < entries; ++j) {
        const StatusEntry &entry = record.wd_we[std::size_t(j)];
        if (isUser(entry))
            host.sessions.push_back({shownText(fieldText(entry.out_name)), shownText(fieldText(entry.out_line)),
                                     entry.out_time == 0 ? 0 : widenedUnixTime(entry.out_time, now),
                                     entry.we_idle});
    }
    host.users = int(host.sessions.size());
    return host;
}

std::string utf8(const std::string &text)
{
    return isValidUtf8(text) ? text : recordTextAsUtf8(text);
}

std::string number(int64_t value)
{
    return std::to_string(value);
}

// The document's fields, one per line at the host's depth.
class HostFields
{
public:
    explicit HostFields(std::string &out) : m_out(out) {}
    void add(const char *name, const std::string &json)
    {
        m_out += m_first ? "\n" : ",\n";
        m_first = false;
        m_out += "      ";
        m_out += jsonString(name);
        m_out += ": ";
        m_out += json;
    }

private:
    std::string &m_out;
    bool m_first = true;
};

std::string sessionJson(const ExportSession &session)
{
    std::string json = "{\"user\": " + jsonString(session.user) + ", \"terminal\": " + jsonString(session.terminal);
    if (session.login != 0)
        json += ", \"login\": " + jsonString(rfc3339(session.login));
    return json + ", \"idle_seconds\": " + number(session.idleSeconds) + "}";
}

std::string sessionsJson(const std::vector<ExportSession> &sessions)
{
    if (sessions.empty())
        return "[]";
    std::string json = "[";
    for (std::size_t i = 0; i < sessions.size(); ++i)
        json += (i ? ",\n        " : "\n        ") + sessionJson(sessions[i]);
    return json + "\n      ]";
}

std::string hostJson(const ExportHost &host)
{
    std::string json = "    {";
    HostFields fields(json);
    fields.add("host", jsonString(host.host));
    fields.add("up", host.up ? "true" : "false");
    if (host.uptimeSeconds)
        fields.add("uptime_seconds", number(*host.uptimeSeconds));
    if (host.lastSeen)
        fields.add("last_seen", jsonString(rfc3339(*host.lastSeen)));
    if (host.loadPercent) {
        const auto &load = *host.loadPercent;
        fields.add("load_percent", "[" + number(load[0]) + ", " + number(load[1]) + ", " + number(load[2]) + "]");
    }
    if (host.users)
        fields.add("users", number(*host.users));
    if (host.up)
        fields.add("sessions", sessionsJson(host.sessions));
    return json + "\n    }";
}

// One metric family: its HELP and TYPE, then its samples, each label set once.
class Family
{
public:
    Family(std::string &out, const char *name, const char *help) : m_out(out), m_name(name)
    {
        m_out += "# HELP " + m_name + ' ' + help + '\n';
        m_out += "# TYPE " + m_name + " gauge\n";
    }
    using Labels = std::vector<std::pair<const char *, std::string>>;
    void sample(const Labels &labels, int64_t value)
    {
        std::string set;
        for (const auto &[name, text] : labels)
            set += std::string(set.empty() ? "" : ",") + name + "=\"" + labelValue(text) + '"';
        if (!m_seen.insert(set).second)
            return;
        m_out += m_name + '{' + set + "} " + number(value) + '\n';
    }

private:
    std::string &m_out;
    std::string m_name;
    std::set<std::string> m_seen;
};

} // namespace

SpoolExport readSpoolExport(TRwhoClient &client)
{
    SpoolExport spool;
    spool.generated = UnixNow();
    for (int32_t i = 1; i <= client.FileCount; ++i) {
        try {
            const int32_t entries = client.ReadHost(i);
            spool.hosts.push_back(hostOf(client.HostRecord, entries, client.HostUp, spool.generated));
        } catch (const IoError &e) {
            spool.unreadable.emplace_back(e.what());
        }
    }
    return spool;
}

std::string rfc3339(int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds t{seconds(unixSeconds)};
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss time(t - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

std::string jsonString(const std::string &text)
{
    std::string json = "\"";
    for (const char c : utf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\b': json += "\\b"; break;
        case '\f': json += "\\f"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
                json += escape;
            } else {
                json += c;
            }
        }
    }
    return json + '"';
}

std::string labelValue(const std::string &text)
{
    std::string value;
    for (const char c : utf8(text)) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '"')
            value += "\\\"";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

std::string spoolJson(const SpoolExport &spool)
{
    std::string json = "{\n  \"generated\": " + jsonString(rfc3339(spool.generated)) + ",\n  \"hosts\": [";
    for (std::size_t i = 0; i < spool.hosts.size(); ++i)
        json += (i ? ",\n" : "\n") + hostJson(spool.hosts[i]);
    json += spool.hosts.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

std::string spoolMetrics(const SpoolExport &spool)
{
    // Two files naming one host (a file renamed by hand, a name cut to 32
    // bytes) would give each of its series twice: the first file speaks for it.
    std::vector<const ExportHost *> hosts;
    std::set<std::string> named;
    for (const ExportHost &host : spool.hosts) {
        if (named.insert(host.host).second)
            hosts.push_back(&host);
    }
    std::string page;
    {
        Family family(page, "tavrin_host_up", "Whether the host's spool file is younger than 9 minutes.");
        for (const ExportHost *host : hosts)
            family.sample({{"host", host->host}}, host->up ? 1 : 0);
    }
    {
        Family family(page, "tavrin_host_uptime_seconds",
                      "Time from the host's start to its last record, for up hosts.");
        for (const ExportHost *host : hosts) {
            if (host->uptimeSeconds)
                family.sample({{"host", host->host}}, *host->uptimeSeconds);
        }
    }
    {
        Family family(page, "tavrin_host_last_seen_timestamp_seconds",
                      "Unix time at which the host's last record was received.");
        for (const ExportHost *host : hosts) {
            if (host->lastSeen)
                family.sample({{"host", host->host}}, *host->lastSeen);
        }
    }
    {
        Family family(page, "tavrin_host_load_percent",
                      "The host's three latest load readings, newest first, for up hosts.");
        for (const ExportHost *host : hosts) {
            if (!host->loadPercent)
                continue;
            for (std::size_t r = 0; r < 3; ++r)
                family.sample({{"host", host->host}, {"reading", number(int64_t(r + 1))}}, (*host->loadPercent)[r]);
        }
    }
    {
        Family family(page, "tavrin_host_users", "Users logged in on the host, for up hosts.");
        for (const ExportHost *host : hosts) {
            if (host->users)
                family.sample({{"host", host->host}}, *host->users);
        }
    }
    {
        Family family(page, "tavrin_session_idle_seconds", "Idle time of each user logged in on an up host.");
        for (const ExportHost *host : hosts) {
            for (const ExportSession &session : host->sessions)
                family.sample({{"host", host->host}, {"user", session.user}, {"terminal", session.terminal}},
                              session.idleSeconds);
        }
    }
    return page;
}

int exportSpool(ExportFormat format, const std::string &program, std::string &out, std::string &err)
{
    TRwhoClient client;
    try {
        for (const std::string &name : listSpoolFiles("."))
            client.AddFile(name);
    } catch (const PlatformError &e) {
        err += program + ": " + e.what() + '\n';
        return 1;
    }
    const SpoolExport spool = readSpoolExport(client);
    out = format == ExportFormat::Json ? spoolJson(spool) : spoolMetrics(spool);
    if (!spool.unreadable.empty())
        err += program + ": " + unreadableReport(spool.unreadable) + '\n';
    return 0;
}
