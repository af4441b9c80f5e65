#pragma once

// tavrin-web's command line. Recording: [--spool=DIR] [--database=DB]
// [--site=NAME] [--keep=DAYS] [--listen=[ADDR]:PORT] [--allow=LIST]
// [--history-allow=LIST] [--server-name=NAME[,NAME...]]. Asking: --sessions
// [--database=DB] [--site=NAME] [--user=NAME] [--host=NAME] [--from=TIME]
// [--to=TIME] [--at=TIME] [--json]. The history's key: --key [--database=DB].
// Moving a past in: --import=FILE --database=DB [--site=NAME]. The page
// alone, every site's: --page-only --database=DB [--listen...] [--allow...].

#include "historysession.h"
#include "webaccess.h"

#include <optional>
#include <string>
#include <vector>

struct WebOptions
{
    bool help = false;
    std::string error; // a bad argument: the text to show before the usage (exit 2)

    std::string spool;                           // empty: the working directory
    std::string database = "tavrin-history.sqlite"; // relative to the working directory at start
    int keepDays = 400;

    // The office page's server: --listen=[ADDR]:PORT, --allow=LIST,
    // --history-allow=LIST, --server-name=NAMES.
    std::string listenAddress = "0.0.0.0";
    int listenPort = 8513;
    AccessLists access;
    std::string site;      // empty: the host name (recording), every site (asking)
    std::string import;    // the SQLite file --import copies
    bool pageOnly = false; // serves the page over the database: no spool, no recorder
    bool sessions = false; // the query mode
    bool key = false;      // prints the history's key
    bool json = false;
    SessionFilter filter;
};

WebOptions parseWebOptions(const std::vector<std::string> &arguments);

extern const char *const WebUsage;
