/*
 * Turns a command line into ViewerOptions in two steps: a loop over the words sets the flags, the
 * export format and the clock, then settle checks how they combine and works out whether the
 * window opens. A bad word does not end the loop; the first problem found stays in options.error
 * and later ones leave it alone. The Windows parser shares setExport, parseClock and settle with
 * the other one, but returns plain defaults unless an export is asked for.
 */
#include "vieweroptions.h"

#include <algorithm>
#include <charconv>

const char *const ViewerUsage = "usage: Tavrin [--users] [--uptime]\n"
                                "       Tavrin --json | --metrics\n"
                                "  Shows who is logged in on which host and which hosts are up,\n"
                                "  from the whod.* spool files in the working directory.\n"
                                "  --users   print the users view to standard output and exit\n"
                                "  --uptime  print the uptime view to standard output and exit\n"
                                "  --json    print the spool as one JSON document and exit\n"
                                "  --metrics print the spool as Prometheus metrics and exit\n"
                                "  Without any, opens the window; without a screen, prints both views.\n";

namespace {

// The dates the time base can hold, years 1 to 9999, as Unix seconds: the
// stopped clock's UTC is its local time too, so no zone moves it outside.
constexpr int64_t FirstClock = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t LastClock = 253402300799;   // 9999-12-31T23:59:59Z

// "--clock=1773153000" (or "/clock=") for tests: whole Unix seconds.
bool parseClock(const std::string &argument, std::size_t prefix, ViewerOptions &options)
{
    // `prefix` is the length of the option's name with its equals sign: 8 for "--clock=", 7 for
    // "/clock=".
    const char *first = argument.data() + prefix;
    const char *last = argument.data() + argument.size();
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(first, last, seconds);
    // The whole rest must be one number: "12x" stops before the end and "" has no digits. False
    // sends the caller on to its "unknown argument" branch.
    if (error != std::errc() || end != last || first == last)
        return false;
    // A well-formed number outside the range still returns true, so that it is reported by this
    // message and not as an unknown argument.
    if ((seconds < FirstClock || seconds > LastClock) && options.error.empty())
        options.error = "the clock must lie within the years 1 to 9999: " + argument;
    options.clock = seconds;
    return true;
}

void setExport(ViewerOptions &options, ExportFormat format)
{
    // Naming the same format twice is fine; only two different ones clash.
    if (options.exportFormat && *options.exportFormat != format && options.error.empty())
        options.error = "JSON and metrics cannot be printed together";
    options.exportFormat = format;
}

// What both command lines share once their words are read.
void settle(ViewerOptions &options)
{
    // Each check runs only while no error is set, so a word the loop could not read is reported
    // before a bad combination.
    if (options.error.empty() && options.exportFormat && (options.users || options.uptime))
        options.error = "JSON and metrics print alone, without the views";
    if (options.error.empty() && options.clock && !options.exportFormat)
        options.error = "the clock is for JSON and metrics only";
    // Must come last: it depends on the error the checks above may just have set.
    options.window = !options.users && !options.uptime && !options.exportFormat && !options.help
                     && options.error.empty();
}

std::string lowered(std::string text)
{
    // Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

} // namespace

ViewerOptions parseViewerOptions(const std::vector<std::string> &arguments, bool haveScreen)
{
    ViewerOptions options;
    for (const std::string &argument : arguments) {
        if (argument == "--users")
            options.users = true;
        else if (argument == "--uptime")
            options.uptime = true;
        else if (argument == "--json")
            setExport(options, ExportFormat::Json);
        else if (argument == "--metrics")
            setExport(options, ExportFormat::Metrics);
        else if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument.starts_with("--clock=") && parseClock(argument, 8, options))
            continue;
        else if (options.error.empty())
            options.error = "unknown argument: " + argument;
    }
    // Has to run before settle, which then sees the views and keeps the window shut. The test for
    // an export matters: without it, "--json" on a machine with no screen would gain both views
    // and be refused by settle.
    if (!options.users && !options.uptime && !options.exportFormat && !haveScreen)
        options.users = options.uptime = true;
    settle(options);
    return options;
}

ViewerOptions parseWindowsViewerOptions(const std::vector<std::string> &arguments)
{
    ViewerOptions options;
    std::vector<std::string> words;
    for (const std::string &argument : arguments) {
        std::string word = lowered(argument);
        // Only the first character is replaced: "-JSON" becomes "/json", but "--json" becomes
        // "/-json", which matches no option.
        if (!word.empty() && word[0] == '-')
            word[0] = '/';
        words.push_back(word);
    }
    const bool exporting = std::any_of(words.begin(), words.end(),
                                       [](const std::string &w) { return w == "/json" || w == "/metrics"; });
    // Leaves before any word is judged, so "/foo" alone gives no error and the window opens.
    if (!exporting)
        return options;
    // `words` and `arguments` run in step, which lets an unknown word be reported as it was typed.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "/json")
            setExport(options, ExportFormat::Json);
        else if (words[i] == "/metrics")
            setExport(options, ExportFormat::Metrics);
        else if (words[i].starts_with("/clock=") && parseClock(words[i], 7, options))
            continue;
        else if (options.error.empty())
            options.error = "unknown argument: " + arguments[i];
    }
    settle(options);
    return options;
}

