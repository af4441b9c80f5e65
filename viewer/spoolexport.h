#pragma once

// The spool for scripts and monitors: one read of the spool files, the same
// read the views make (the same hosts, up rule, "LOGIN" rule and text
// decoding), as a JSON document and as a Prometheus text exposition page.
// Both are the same bytes in every locale: times are RFC 3339 in UTC and
// numbers plain decimal, nothing goes through the locale.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TRwhoClient;

// One row of the users view, as values.
struct ExportSession
{
    std::string user;     // UTF-8, decoded as the views decode record texts
    std::string terminal; // likewise
    int64_t login = 0;    // out_time, Unix seconds; 0 means the record has none
    int32_t idleSeconds = 0;
};

// One spool file, as the uptime view sees it. What a down host's record says
// about its uptime, load and users is stale, so only up hosts carry it, as
// only their rows in the views show it.
struct ExportHost
{
    std::string host; // UTF-8, decoded as the views decode record texts
    bool up = false;
    // wd_recvtime: when the storing daemon received the record. A daemon's
    // own spool file has none (0). This and the login times are the
    // record's 32 bits widened around `generated` (widenedUnixTime), so
    // they hold past 2038.
    std::optional<int64_t> lastSeen;
    // Up hosts only.
    std::optional<int64_t> uptimeSeconds;
    std::optional<std::array<int32_t, 3>> loadPercent;
    std::optional<int> users;
    std::vector<ExportSession> sessions;
};

struct SpoolExport
{
    int64_t generated = 0; // Unix seconds of the read
    std::vector<ExportHost> hosts;
    // "./whod.x: Permission denied" for each file that was left out.
    std::vector<std::string> unreadable;
};

// Reads the files the client holds, 1 to FileCount, in order; a file that
// cannot be read is left out and named in `unreadable`. `generated` is the
// time base's clock (UnixNow) before the first file: the clock the up rule
// reads, which tests pin with setClock.
SpoolExport readSpoolExport(TRwhoClient &client);

struct SpoolHost;
// One file's host as readSpoolExport reads it, `up` or not, its times
// widened around `now`.
ExportHost exportHost(const SpoolHost &file, bool up, int64_t now);

// The document, pretty-printed, ending in a newline. Hosts in file order;
// a field the record does not have is absent.
std::string spoolJson(const SpoolExport &spool);

// The document as a value, for a server that sends it as it is.
nlohmann::ordered_json spoolDocument(const SpoolExport &spool);
// A document in the layout of spoolJson: containers down to depth 3 one item
// a line, indented by two; deeper ones and lists of plain values on one line.
std::string layoutJson(const nlohmann::ordered_json &document);

// The exposition page: every metric family with its HELP and TYPE, its
// samples in file order. A label set met again (two files naming the same
// host, one user twice on one terminal) keeps its first sample only, since a
// scraper refuses a page that repeats a series.
std::string spoolMetrics(const SpoolExport &spool);

// "2026-03-10T14:30:00Z"
std::string rfc3339(int64_t unixSeconds);

// A JSON text in UTF-8 with DEL and the C1 controls (U+0080 to U+009F) as
// \u escapes too, which the library writes as they are: a document is often
// read on a terminal, and a terminal obeys them. They occur in strings only.
std::string escapedTerminalControls(const std::string &json);

// A JSON string literal, quotes included: backslash, quote and every control
// character (C0, DEL, C1) escaped; bytes that are not valid UTF-8 are read as
// record texts are (recordTextAsUtf8), so the document is always valid UTF-8.
std::string jsonString(const std::string &text);

// A label value of the exposition format, without its quotes: backslash,
// double quote and newline escaped, nothing else; not valid UTF-8 is read as
// record texts are.
std::string labelValue(const std::string &text);

enum class ExportFormat { Json, Metrics };

// Lists the working directory's spool files, reads them and writes the chosen
// form to `out`. Files that cannot be read are left out and said once on
// `err`, prefixed with `program`. Returns 0, or 1 with the reason on `err`
// when the directory cannot be listed (`out` then stays empty).
int exportSpool(ExportFormat format, const std::string &program, std::string &out, std::string &err);
