#include "webcommandline.h"

#include "historytime.h"

#include <charconv>
#include <functional>
#include <map>

const char *const WebUsage =
    "Usage: tavrin-web [--spool=DIR] [--database=FILE] [--keep=DAYS]\n"
    "       tavrin-web --sessions [--database=FILE] [--user=NAME] [--host=NAME]\n"
    "                  [--from=TIME] [--to=TIME] [--at=TIME] [--json]\n"
    "Records who was logged in where, and when, from the spool (the working\n"
    "directory unless given) into the database (tavrin-history.sqlite unless\n"
    "given), keeping sessions for DAYS days (400); or prints the sessions that\n"
    "match, oldest login first. TIME: RFC 3339 (2026-03-10T14:30:00Z) or a local\n"
    "YYYY-MM-DD or \"YYYY-MM-DD HH:MM\"; a date alone as --to takes in the whole day.\n";

namespace {

using Setter = std::function<std::string(WebOptions &, const std::string &)>;

enum class Takes { Value, Nothing };
enum class Belongs { Recording, Query, Both };

struct Option
{
    Takes takes;
    Belongs belongs;
    Setter set; // returns an error text, empty when fine
};

std::string setTime(std::optional<int64_t> &field, const std::string &name, const std::optional<int64_t> &parsed,
                    const std::string &value)
{
    if (!parsed)
        return "--" + name + "=" + value + ": not a time (2026-03-10T14:30:00Z, 2026-03-10 or \"2026-03-10 14:30\")";
    field = parsed;
    return {};
}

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
             return setTime(o.filter.from, "from", parseHistoryTime(v), v);
         }}},
        {"to", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             return setTime(o.filter.to, "to", parseHistoryTimeEnd(v), v);
         }}},
        {"at", {Takes::Value, Belongs::Query, [](WebOptions &o, const std::string &v) {
             return setTime(o.filter.at, "at", parseHistoryTime(v), v);
         }}},
        {"help", {Takes::Nothing, Belongs::Both, [](WebOptions &o, const std::string &) {
             o.help = true;
             return std::string();
         }}},
    };
    return table;
}

} // namespace

WebOptions parseWebOptions(const std::vector<std::string> &arguments)
{
    WebOptions parsed;
    std::vector<std::pair<std::string, Belongs>> given;
    for (const std::string &argument : arguments) {
        if (argument.rfind("--", 0) != 0) {
            parsed.error = "unexpected argument: " + argument;
            return parsed;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto option = options().find(name);
        if (option == options().end()) {
            parsed.error = "unknown option: " + argument;
            return parsed;
        }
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
    for (const auto &[name, belongs] : given) {
        if (belongs == Belongs::Query && !parsed.sessions) {
            parsed.error = "--" + name + " belongs to a question: add --sessions";
            return parsed;
        }
        if (belongs == Belongs::Recording && parsed.sessions) {
            parsed.error = "--" + name + " belongs to recording, not to --sessions";
            return parsed;
        }
    }
    if (parsed.filter.from && parsed.filter.to && *parsed.filter.from > *parsed.filter.to)
        parsed.error = "--from lies after --to";
    return parsed;
}
