/*
 * Turns the command line into a WebOptions and picks the database a question reads. A static table
 * maps each option name to whether it takes a value, which mode it belongs to and a setter that
 * checks the text and stores it. parseWebOptions runs the setters in the order the arguments come,
 * stopping at the first error text, and remembers what was given. Once the whole line is read it
 * derives the mode from the fields the setters filled, and refuses options of another mode.
 * Failures travel as text in the error field; an empty one means the line was accepted.
 */
#include "webcommandline.h"

#include "historytime.h"

#include <charconv>
#include <ctime>
#include <functional>
#include <map>

// The 400 days, port 8513, one hour and tavrin-history.sqlite named here repeat the starting
// values of WebOptions, so a changed default has to be changed in both places.
const char *const WebUsage =
    "Usage: tavrin-web [--spool=DIR] [--database=DB] [--site=NAME] [--keep=DAYS]\n"
    "                  [--listen=[ADDR]:PORT] [--allow=LIST] [--history-allow=LIST]\n"
    "                  [--server-name=NAME[,NAME...]] [--idle-after=DURATION]\n"
    "                  [--rooms=FILE | --rooms-if-present=FILE]\n"
    "                  [--hours=HH:MM-HH:MM[,DAYS]]\n"
    "       tavrin-web --sessions [--database=DB] [--site=NAME] [--user=NAME]\n"
    "                  [--host=NAME] [--from=TIME] [--to=TIME] [--at=TIME] [--json]\n"
    "       tavrin-web --key [--database=DB]\n"
    "       tavrin-web --import=FILE --database=DB [--site=NAME]\n"
    "       tavrin-web --page-only --database=DB [--listen=[ADDR]:PORT] [--allow=LIST]\n"
    "                  [--history-allow=LIST] [--server-name=NAME[,NAME...]]\n"
    "Records who was logged in where, and when, from the spool (the working\n"
    "directory unless given) into the database (tavrin-history.sqlite unless\n"
    "given), keeping sessions for DAYS days (400); or prints the sessions that\n"
    "match, oldest login first. TIME: RFC 3339 (2026-03-10T14:30:00Z), a local\n"
    "YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or \"YYYY-MM-DD HH:MM[:SS]\", HH:MM (today),\n"
    "today or yesterday; a date alone as --to takes in the whole day. The table's\n"
    "times are local, and its last line names the zone. Without --database a\n"
    "question reads tavrin-history.sqlite here, else the service's database.\n"
    "While recording it serves the office page on TCP port 8513 of every address\n"
    "(--listen) to the machine's own networks and the clients of --allow; the\n"
    "history to this machine and the clients of --history-allow, with its key\n"
    "(FILE.key, made at the first start; --key prints it). It answers under the\n"
    "machine's names, its addresses, localhost and the names of --server-name.\n"
    "A session idle for DURATION (1h; also as 90s, 45m, 2h or 1d) shows its machine\n"
    "as idle. FILE names the rooms and the hosts in each (see tavrin-web(1));\n"
    "--rooms-if-present reads it when it exists and goes on without rooms if not.\n"
    "--hours: the opening hours usage is counted within (08:00-18:00,Mon-Fri).\n"
    "LIST: items A.B.C.D or A.B.C.D/N (N from 8 to 32) joined by commas.\n"
    "DB: an SQLite file, or a PostgreSQL database (postgresql://..., or libpq's\n"
    "\"host=... dbname=...\"; the password from PGPASSFILE or a service file),\n"
    "which the recorders of several sites share. NAME of --site: the recorder's\n"
    "site (the host name unless given); with --sessions, the site asked for.\n"
    "--import copies the sessions of the SQLite FILE into DB as the site's, once\n"
    "however often it runs. --page-only serves the page of every site of DB\n"
    "without recording (/api/sites, /api/now?site=NAME).\n";

namespace {

using Setter = std::function<std::string(WebOptions &, const std::string &)>;

// Value demands an "=" after the name, though nothing may follow it; Nothing refuses the "="
// altogether. The parser checks this before it calls the setter.
enum class Takes { Value, Nothing };
// Both: every mode's; Key: --key's alone; Import: --import's alone;
// Sites: recording's, --sessions' and --import's.
enum class Belongs { Recording, Query, Key, Import, Sites, Both };

// One row of the option table. The parser uses takes at once, while belongs is kept until the
// whole line has been read.
struct Option
{
    Takes takes;
    Belongs belongs;
    Setter set; // returns an error text, empty when fine
};

// The parsed list replaces what the field held, so of two --allow options the later one counts. A
// refused list leaves the field as it was.
std::string setList(std::vector<Ipv4Network> &field, const std::string &name, const std::string &value)
{
    std::string report;
    const auto parsed = parseAccessList(value, report);
    if (!parsed)
        return "--" + name + ": " + report;
    field = *parsed;
    return {};
}

// "ADDR:PORT" or ":PORT"; ADDR an IPv4 address, PORT 1..65535.
std::string setListen(WebOptions &o, const std::string &value)
{
    const std::size_t colon = value.rfind(':');
    const std::string address = colon == std::string::npos ? std::string() : value.substr(0, colon);
    const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
    int number = 0;
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "80x" reads as 80 but ends early and is refused. An empty port or one too big for an int
    // comes back as an error.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (colon == std::string::npos || error != std::errc() || end != port.data() + port.size() || number < 1
        || number > 65535 || (!address.empty() && !parseIpv4(address)))
        return "--listen=" + value + ": not [ADDR]:PORT (an IPv4 address, or none for every address, and a port "
               "from 1 to 65535)";
    // Both fields are written only after the whole value has passed, so a refused one changes
    // neither.
    o.listenAddress = address.empty() ? "0.0.0.0" : address;
    o.listenPort = number;
    return {};
}

// The caller has already read the time, since --to reads it differently from --from and --at; this
// only stores the result or words the refusal. The field keeps its old value on a refusal.
std::string setTime(std::optional<int64_t> &field, const std::string &name, const std::optional<int64_t> &parsed,
                    const std::string &value)
{
    // A value of thousands of characters would bury the line it is said in.
    if (!parsed && value.size() > LongestHistoryTime)
        return "--" + name + ": not a time (" + std::to_string(value.size()) + " characters; a time takes "
             + std::to_string(LongestHistoryTime) + " at most)";
    if (!parsed)
        return "--" + name + "=" + value + ": not a time (2026-03-10T14:30:00Z, 2026-03-10, \"2026-03-10 14:30\", "
               "14:30, today or yesterday)";
    field = parsed;
    return {};
}

// "90s", "45m", "2h", "1d": a whole number and its unit, up to 30 days.
std::string setIdleAfter(WebOptions &o, const std::string &value)
{
    const std::string refused = "--idle-after=" + value + ": not a duration such as 90s, 45m, 2h or 1d (up to 30d)";
    // At least one digit and a unit, and at most seven digits: even 9999999d multiplies to about
    // 864 thousand million seconds, so the product below cannot overflow an int64_t.
    if (value.size() < 2 || value.size() > 8)
        return refused;
    int64_t number = 0;
    // Points at the unit, the last character, which is where the number has to end. In "90s"
    // parsing stops at the s and passes; in "1h5m" it stops at the h, short of the m, and is
    // refused.
    const char *const last = value.data() + value.size() - 1;
    const auto [end, error] = std::from_chars(value.data(), last, number);
    static const std::map<char, int64_t> units{{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    const auto unit = units.find(*last);
    // The unit is tested before unit->second is read, as an unknown letter leaves nothing to read.
    // The limit is 2592000 seconds and included: 30d and 720h pass, 31d and 721h do not.
    if (error != std::errc() || end != last || unit == units.end() || number < 1
        || number * unit->second > 30 * 86400)
        return refused;
    o.idleAfter = number * unit->second;
    return {};
}

// The keys are the names without their dashes. The table is built at the first call and shared by
// later ones, so setters keep no state of their own and write only to the WebOptions they are
// handed.
const std::map<std::string, Option> &options()
{
    static const std::map<std::string, Option> table{
        {"spool", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             if (v.empty())
                 return std::string("--spool: no directory given");
             o.spool = v;
             return std::string();
         }}},
        {"database", {Takes::Value, Belongs::Both, [](WebOptions &o, const std::string &v) {
             if (v.empty())
                 return std::string("--database: no file given");
             o.database = v;
             // Set even when the name given equals the default, so that questionDatabase can tell
             // a chosen database from the preset one.
             o.databaseGiven = true;
             return std::string();
         }}},
        {"site", {Takes::Value, Belongs::Sites, [](WebOptions &o, const std::string &v) {
             // Shown in every report and on the page: a name, not a text.
             if (v.empty() || v.size() > 64 || v.find_first_of(std::string("\0\n\r\t", 4)) != std::string::npos)
                 return std::string("--site: not a site name (1 to 64 characters, no control characters)");
             // The set of refused characters above is built with its length, 4, because it starts
             // with a NUL that would otherwise end it at once. The limit of 64 counts bytes, so a
             // name with accented letters may hold fewer characters.
             o.site = v;
             return std::string();
         }}},
        {"import", {Takes::Value, Belongs::Import, [](WebOptions &o, const std::string &v) {
             if (v.empty())
                 return std::string("--import: no file given");
             // Never empty here, which matters: the parser recognises the import mode by this
             // field not being empty.
             o.import = v;
             return std::string();
         }}},
        {"page-only", {Takes::Nothing, Belongs::Recording, [](WebOptions &o, const std::string &) {
             // Does not make a mode of its own: the line still counts as recording, so --listen
             // and --allow go with it and --sessions does not.
             o.pageOnly = true;
             return std::string();
         }}},
        {"keep", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             int days = 0;
             const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), days);
             if (error != std::errc() || end != v.data() + v.size() || days < 1 || days > 36500)
                 return "--keep=" + v + ": not a number of days from 1 to 36500";
             o.keepDays = days;
             return std::string();
         }}},
        {"listen", {Takes::Value, Belongs::Recording, setListen}},
        {"idle-after", {Takes::Value, Belongs::Recording, setIdleAfter}},
        {"hours", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             std::string problem;
             // An empty result means the hours were refused, and problem then holds the reason
             // that goes into the error text.
             o.hours = parseOpeningHours(v, problem);
             return o.hours ? std::string() : "--hours=" + v + ": " + problem;
         }}},
        {"rooms", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             if (v.empty())
                 return std::string("--rooms: no file given");
             o.rooms = v;
             return std::string();
         }}},
        // The service names the usual place of the file whether or not an
        // administrator wrote one.
        {"rooms-if-present", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             if (v.empty())
                 return std::string("--rooms-if-present: no file given");
             // The same field as --rooms fills, so the later of the two options names the file.
             o.rooms = v;
             o.roomsIfPresent = true;
             return std::string();
         }}},
        {"allow", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             return setList(o.access.allow, "allow", v);
         }}},
        {"history-allow", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             return setList(o.access.historyAllow, "history-allow", v);
         }}},
        {"server-name", {Takes::Value, Belongs::Recording, [](WebOptions &o, const std::string &v) {
             std::string report;
             const auto names = parseServerNames(v, report);
             if (!names)
                 return "--server-name: " + report;
             o.access.serverNames = *names;
             return std::string();
         }}},
        {"key", {Takes::Nothing, Belongs::Key, [](WebOptions &o, const std::string &) {
             o.key = true;
             return std::string();
         }}},
        {"sessions", {Takes::Nothing, Belongs::Query, [](WebOptions &o, const std::string &) {
             o.sessions = true;
             return std::string();
         }}},
        {"json", {Takes::Nothing, Belongs::Query, [](WebOptions &o, const std::string &) {
             o.json = true;
             return std::string();
         }}},
        {"user", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             o.filter.user = v;
             return std::string();
         }}},
        {"host", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             o.filter.host = v;
             return std::string();
         }}},
        {"from", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             // Words such as "today" are read against o.now, which the parser fills before it runs
             // any setter.
             return setTime(o.filter.from, "from", parseCommandTime(v, false, o.now), v);
         }}},
        {"to", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             // The flag is true for --to alone: a date without a time has to take in its whole day
             // there, where --from and --at pass false.
             return setTime(o.filter.to, "to", parseCommandTime(v, true, o.now), v);
         }}},
        {"at", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             return setTime(o.filter.at, "at", parseCommandTime(v, false, o.now), v);
         }}},
        {"help", {Takes::Nothing, Belongs::Both, [](WebOptions &o, const std::string &) {
             // Does not end the parsing: an error later on the line is still reported beside this
             // flag.
             o.help = true;
             return std::string();
         }}},
    };
    return table;
}

} // namespace

WebOptions parseWebOptions(const std::vector<std::string> &arguments)
{
    // The clock is read once for the line, so --from=yesterday and --to=today are measured from
    // the same moment even around midnight.
    return parseWebOptions(arguments, int64_t(std::time(nullptr)));
}

std::string questionDatabase(const WebOptions &options, const std::string &serviceDatabase,
                             const std::function<bool(const std::string &)> &exists,
                             const std::function<bool(const std::string &)> &readable)
{
    // The tests run from left to right and stop at the first that holds: the disk is not asked
    // about when a database was given, and the service's database is tried only when the default
    // one does not exist.
    if (options.databaseGiven || exists(options.database) || !readable(serviceDatabase))
        return options.database;
    return serviceDatabase;
}

// On an error the options set before it stay in the result, so a caller has to look at error
// before using the other fields.
WebOptions parseWebOptions(const std::vector<std::string> &arguments, int64_t now)
{
    WebOptions parsed;
    parsed.now = now;
    // Kept in the order given, so the first misplaced option is the one reported. Judging has to
    // wait for the end of the line, since --user=anna may come before the --sessions that permits
    // it.
    std::vector<std::pair<std::string, Belongs>> given;
    for (const std::string &argument : arguments) {
        if (argument.rfind("--", 0) != 0) {
            parsed.error = "unexpected argument: " + argument;
            return parsed;
        }
        // The first "=" ends the name, so a value may hold more of them: --database=host=db
        // dbname=x yields "host=db dbname=x".
        const std::size_t equals = argument.find('=');
        // Skips the two dashes: in --keep=30 the "=" is at 6, so four characters, "keep", are
        // taken. A bare "--" gives an empty name, which the table does not hold.
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto option = options().find(name);
        if (option == options().end()) {
            parsed.error = "unknown option: " + argument;
            return parsed;
        }
        // Tells "--user=" from "--user": the first has a value, an empty one, and its setter
        // decides whether that will do; the second is refused here.
        const bool hasValue = equals != std::string::npos;
        if (hasValue != (option->second.takes == Takes::Value)) {
            parsed.error = hasValue ? "--" + name + " takes no value" : "--" + name + " needs a value: --" + name + "=...";
            return parsed;
        }
        parsed.error = option->second.set(parsed, hasValue ? argument.substr(equals + 1) : std::string());
        if (!parsed.error.empty())
            return parsed;
        given.emplace_back(name, option->second.belongs);
    }
    // When several modes are asked for, --sessions goes before --key and --key before --import.
    // The loser is then refused below: --sessions --key ends in "--key does not go with
    // --sessions".
    const Belongs mode = parsed.sessions     ? Belongs::Query
                         : parsed.key        ? Belongs::Key
                         : !parsed.import.empty() ? Belongs::Import
                                             : Belongs::Recording;
    // While recording this reads "--import", but no message uses it then: recording options pass
    // the loop, and the others get the text that names no mode.
    const std::string modeName = parsed.sessions ? "--sessions" : parsed.key ? "--key" : "--import";
    for (const auto &[name, belongs] : given) {
        if (belongs == Belongs::Both || belongs == mode)
            continue;
        // --site goes with recording, --sessions and --import; with --key it falls through to the
        // last message below.
        if (belongs == Belongs::Sites && mode != Belongs::Key)
            continue;
        // While recording, only options of a question get this far, as --key or --import would
        // have changed the mode. So --json alone is told to add --sessions, and --keep=30 with
        // --key that it belongs to recording.
        if (belongs == Belongs::Recording)
            parsed.error = "--" + name + " belongs to recording, not to " + modeName;
        else if (mode == Belongs::Recording)
            parsed.error = "--" + name + " belongs to a question: add --sessions";
        else
            parsed.error = "--" + name + " does not go with " + modeName;
        return parsed;
    }
    // Compared after the loop because the two may come in either order. Equal times pass, and a
    // missing one leaves that side open.
    if (parsed.filter.from && parsed.filter.to && *parsed.filter.from > *parsed.filter.to)
        parsed.error = "--from lies after --to";
    return parsed;
}
