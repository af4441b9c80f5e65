/*
 * Turns the spool files of the working directory into one text, either a JSON document or a page
 * in the Prometheus text format. exportSpool lists the files, readSpoolExport reads them into
 * ExportHost values against a single clock reading, and spoolJson or spoolMetrics renders those
 * values. Record texts go through utf8 on the way out in both formats. A file that cannot be read
 * does not stop the export: it is left out and reported in the error text.
 */
#include "spoolexport.h"

#include "celltext.h"
#include "platformerror.h"
#include "runreading.h"
#include "rwhoviews.h"
#include "spoollisting.h"
#include "statusrecord.h"
#include "timebase.h"
#include "widenedtime.h"
#include "trwhoclient.h"
#include "visibletext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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
    // A receive time of 0 counts as none: lastSeen stays unset and both outputs leave it out.
    if (record.wd_recvtime != 0)
        host.lastSeen = widenedUnixTime(record.wd_recvtime, now);
    // A down host keeps just its name, state and last-seen time. Uptime, load and users stay
    // unset, so the outputs omit them instead of giving stale values.
    if (!up)
        return host;
    // Send time minus boot time is the uptime for our daemons (uptime, 0) and
    // for BSD's (time of sending, time of start) alike, as the view shows it.
    // The difference is taken modulo 2^32, so a start before 2038 and a
    // send after it are still that far apart.
    const auto apart = int32_t(uint32_t(record.wd_sendtime) - uint32_t(record.wd_boottime));
    // Widened before llabs because the smallest int32_t has no positive counterpart in 32 bits. A
    // boot time of 2147483600 and a send time wrapped to -2147483596 give 100 seconds.
    host.uptimeSeconds = std::llabs(int64_t(apart));
    host.loadPercent = record.wd_loadav;
    for (int32_t j = 0; j < entries; ++j) {
        const StatusEntry &entry = record.wd_we[std::size_t(j)];
        // A login time of 0 stays 0 instead of being widened, since sessionValue takes 0 as the
        // sign to leave the login out.
        if (isUser(entry))
            host.sessions.push_back({shownText(fieldText(entry.out_name)), shownText(fieldText(entry.out_line)),
                                     entry.out_time == 0 ? 0 : widenedUnixTime(entry.out_time, now),
                                     entry.we_idle});
    }
    // Counted after the LOGIN entries are dropped, and set even at 0, so an up host with nobody on
    // it still reports its users.
    host.users = int(host.sessions.size());
    return host;
}

std::string utf8(const std::string &text)
{
    // By default dump throws on text that is not valid UTF-8, so a record's text has to pass
    // through here before it becomes a JSON value.
    return isValidUtf8(text) ? text : recordTextAsUtf8(text);
}

std::string number(int64_t value)
{
    return std::to_string(value);
}

using Json = nlohmann::ordered_json;

// ordered_json keeps the order of insertion, so the order of these statements is the order of the
// keys in the output.
Json sessionValue(const ExportSession &session)
{
    Json json{{"user", utf8(session.user)}, {"terminal", utf8(session.terminal)}};
    if (session.login != 0)
        json["login"] = rfc3339(session.login);
    json["idle_seconds"] = session.idleSeconds;
    return json;
}

Json hostValue(const ExportHost &host)
{
    Json json{{"host", utf8(host.host)}, {"up", host.up}};
    if (host.uptimeSeconds)
        json["uptime_seconds"] = *host.uptimeSeconds;
    if (host.lastSeen)
        json["last_seen"] = rfc3339(*host.lastSeen);
    if (host.loadPercent)
        json["load_percent"] = *host.loadPercent;
    if (host.users)
        json["users"] = *host.users;
    // An up host gets the list even when it is empty; a down host has no such key at all.
    if (host.up) {
        json["sessions"] = Json::array();
        for (const ExportSession &session : host.sessions)
            json["sessions"].push_back(sessionValue(session));
    }
    return json;
}

bool isScalar(const Json &value)
{
    return !value.is_structured();
}

// The document's layout, kept as it has always been so that scripts diffing
// two exports see only what changed: containers down to a host's fields one
// item a line, a session and a list of numbers on one line each.
void writeValue(const Json &value, int depth, std::string &out)
{
    if (isScalar(value)) {
        out += escapedTerminalControls(value.dump());
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    // An empty container closes at once, as [] or {}, without the line break and indent that the
    // closing bracket would otherwise get.
    if (value.empty()) {
        out += object ? '}' : ']';
        return;
    }
    // In a spool document depth 0 is the document, 1 the host list, 2 a host, 3 its sessions or
    // load list and 4 a session. Sessions are therefore caught by the depth and the load list by
    // holding nothing but scalars. Another level of nesting above the sessions would shift these
    // numbers.
    const bool oneLine = depth >= 4
        || (!object && std::all_of(value.begin(), value.end(), [](const Json &item) { return isScalar(item); }));
    // Items sit one level deeper than their container's closing bracket: a host at depth 2 has its
    // fields after 6 spaces and its closing brace after 4.
    const std::string indent(std::size_t(2 * (depth + 1)), ' ');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (oneLine)
            out += first ? "" : ", ";
        else
            out += (first ? "\n" : ",\n") + indent;
        first = false;
        if (object)
            out += escapedTerminalControls(Json(it.key()).dump()) + ": ";
        writeValue(*it, depth + 1, out);
    }
    if (!oneLine)
        out += '\n' + std::string(std::size_t(2 * depth), ' ');
    out += object ? '}' : ']';
}

// One metric family: its HELP and TYPE, then its samples, each label set once.
class Family
{
public:
    // The header lines go out at once, even if no sample follows. The format wants a family's
    // lines together, so one family must be finished before the next is constructed on the same
    // string.
    Family(std::string &out, const char *name, const char *help) : m_out(out), m_name(name)
    {
        m_out += "# HELP " + m_name + ' ' + help + '\n';
        m_out += "# TYPE " + m_name + " gauge\n";
    }
    using Labels = std::vector<std::pair<const char *, std::string>>;
    void sample(const Labels &labels, int64_t value)
    {
        // The set is built as it will be printed, such as host="alpha",reading="1", and that text
        // is also the key for spotting duplicates. Texts that differ in the record but come out
        // the same therefore count as one.
        std::string set;
        for (const auto &[name, text] : labels)
            set += std::string(set.empty() ? "" : ",") + name + "=\"" + labelValue(text) + '"';
        // A repeated label set would make the same series appear twice in one page; the first
        // value stands and later ones are dropped.
        if (!m_seen.insert(set).second)
            return;
        m_out += m_name + '{' + set + "} " + number(value) + '\n';
    }

private:
    // Borrowed: the string must outlive the Family.
    std::string &m_out;
    std::string m_name;
    std::set<std::string> m_seen;
};

} // namespace

// Read as the views read: a large spool in runs side by side, joined in
// file order.
ExportHost exportHost(const SpoolHost &file, bool up, int64_t now)
{
    return hostOf(file.record, file.entries, up, now);
}

SpoolExport readSpoolExport(TRwhoClient &client)
{
    SpoolExport spool;
    // Set before any thread starts and only read by the runs, so every host is judged up or down
    // against the same moment.
    spool.generated = UnixNow();
    const int runs = readRuns(client.FileCount);
    std::vector<SpoolExport> later(std::size_t(runs - 1));
    readInRuns(client.FileCount, runs, [&](int run, int32_t first, int32_t last) {
        // Run 0 fills the result itself and every other run a part of its own, so no two threads
        // write to the same lists and no lock is needed.
        SpoolExport &part = run == 0 ? spool : later[std::size_t(run - 1)];
        for (int32_t i = first; i <= last; ++i) {
            try {
                // Files are numbered from 1, the names are indexed from 0.
                const SpoolHost host = readSpoolHost(client.FileNames[std::size_t(i - 1)]);
                part.hosts.push_back(hostOf(host.record, host.entries, host.upAt(spool.generated), spool.generated));
            } catch (const IoError &e) {
                // Only an IoError is absorbed here. Anything else ends its run and comes out of
                // readInRuns once the other runs have ended.
                part.unreadable.emplace_back(e.what());
            }
        }
    });
    for (SpoolExport &part : later) {
        appendRun(spool.hosts, part.hosts);
        appendRun(spool.unreadable, part.unreadable);
    }
    return spool;
}

std::string rfc3339(int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds t{seconds(unixSeconds)};
    // floor rounds towards the past, which keeps the time of day from going negative: -1 gives
    // 1969-12-31T23:59:59Z. For 90061 the day is 1970-01-02 and the rest 01:01:01.
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss time(t - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

std::string escapedTerminalControls(const std::string &json)
{
    constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        // At the last byte `next` is 0, which is outside the range tested below.
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += Hex[next >> 4];
            out += Hex[next & 0x0F];
            // The second byte is already part of the escape and must not be copied as well.
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string jsonString(const std::string &text)
{
    return escapedTerminalControls(Json(utf8(text)).dump());
}

// Escapes the three characters the metrics format reserves in a label value. Going byte by byte is
// enough, because the bytes of a multi-byte UTF-8 character are all 80 or above and match none of
// them.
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

nlohmann::ordered_json spoolDocument(const SpoolExport &spool)
{
    // The host list is created up front, so a spool without hosts still gives "hosts": [].
    Json document{{"generated", rfc3339(spool.generated)}, {"hosts", Json::array()}};
    for (const ExportHost &host : spool.hosts)
        document["hosts"].push_back(hostValue(host));
    return document;
}

std::string layoutJson(const nlohmann::ordered_json &document)
{
    std::string out;
    writeValue(document, 0, out);
    return out + '\n';
}

std::string spoolJson(const SpoolExport &spool)
{
    return layoutJson(spoolDocument(spool));
}

std::string spoolMetrics(const SpoolExport &spool)
{
    // Two files naming one host (a file renamed by hand, a name cut to 32
    // bytes) would give each of its series twice: the first file speaks for it.
    std::vector<const ExportHost *> hosts;
    std::set<std::string> named;
    for (const ExportHost &host : spool.hosts) {
        // insert reports true only for a name not met before. The pointers refer into spool.hosts,
        // which stays unchanged while the page is made.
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
            // Readings are labelled from 1, so load values of 37, 35 and 0 become readings 1, 2
            // and 3.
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
        // hostOf gives a down host no sessions, so this needs no check for up. Sessions with the
        // same user and terminal on one host share a label set, and the first one's idle time is
        // shown.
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
        // Without a listing there is nothing to export: `out` is left as it was and the caller
        // gets 1.
        err += program + ": " + e.what() + '\n';
        return 1;
    }
    const SpoolExport spool = readSpoolExport(client);
    out = format == ExportFormat::Json ? spoolJson(spool) : spoolMetrics(spool);
    // Unreadable files add one line to `err`, yet the result is still 0, since `out` holds all the
    // others.
    if (!spool.unreadable.empty())
        err += program + ": " + visibleText(unreadableReport(spool.unreadable)) + '\n';
    return 0;
}
