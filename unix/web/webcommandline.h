#pragma once

// tavrin-web's command line. Recording: [--spool=DIR] [--database=DB]
// [--site=NAME] [--keep=DAYS] [--listen=[ADDR]:PORT] [--allow=LIST]
// [--history-allow=LIST] [--server-name=NAME[,NAME...]]
// [--idle-after=DURATION] [--rooms=FILE] [--hours=HOURS]. Asking: --sessions
// [--database=DB] [--site=NAME] [--user=NAME] [--host=NAME] [--from=TIME]
// [--to=TIME] [--at=TIME] [--json]. The history's key: --key [--database=DB].
// Moving a past in: --import=FILE --database=DB [--site=NAME]. The page
// alone, every site's: --page-only --database=DB [--listen...] [--allow...].

#include "historysession.h"
#include "officehours.h"
#include "webaccess.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct WebOptions
{
    bool help = false;
    std::string error; // a bad argument: the text to show before the usage (exit 2)

    std::string spool;                           // empty: the working directory
    std::string database = "tavrin-history.sqlite"; // relative to the working directory at start
    bool databaseGiven = false;
    int keepDays = 400;

    // The office page's server: --listen=[ADDR]:PORT, --allow=LIST,
    // --history-allow=LIST, --server-name=NAMES.
    std::string listenAddress = "0.0.0.0";
    int listenPort = 8513;
    AccessLists access;
    // A session idle this long (seconds) leaves its machine "idle": there
    // but most likely not used (a forgotten login).
    int64_t idleAfter = 3600;
    std::string rooms; // the rooms file, or empty: no rooms
    std::optional<OpeningHours> hours; // usage counted within them; none: every hour
    bool roomsIfPresent = false; // a missing rooms file is no rooms, not a fault
    std::string site;      // empty: the host name (recording), every site (asking)
    std::string import;    // the SQLite file --import copies
    bool pageOnly = false; // serves the page over the database: no spool, no recorder
    bool sessions = false; // the query mode
    bool key = false;      // prints the history's key
    bool json = false;
    SessionFilter filter;
    // The moment "today", "yesterday" and "HH:MM" are read against.
    int64_t now = 0;
};

// `now`: the moment the line's words for times are read against.
WebOptions parseWebOptions(const std::vector<std::string> &arguments, int64_t now);
WebOptions parseWebOptions(const std::vector<std::string> &arguments);

// The database a question or --key reads: the one given; else the working
// directory's when there is one; else the service's when this user may read
// it (an administrator asking from anywhere); else the working directory's,
// whose absence is then reported.
std::string questionDatabase(const WebOptions &options, const std::string &serviceDatabase,
                             const std::function<bool(const std::string &)> &exists,
                             const std::function<bool(const std::string &)> &readable);

extern const char *const WebUsage;
