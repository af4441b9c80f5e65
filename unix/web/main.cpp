#include "databaselock.h"
#include "historydatabase.h"
#include "historyjson.h"
#include "historykeyfile.h"
#include "historyrecorder.h"
#include "historytext.h"
#include "platformerror.h"
#include "recorderloop.h"
#include "roomssource.h"
#include "spoolwatcher.h"
#include "timebase.h"
#include "visibletext.h"
#include "webcommandline.h"
#include "webroutes.h"
#include "webserver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// What is said may name a spool file, and so a peer's host name: its
// control characters are shown, not obeyed.
void say(const std::string &text)
{
    std::fprintf(stderr, "tavrin-web: %s\n", visibleText(text).c_str());
}

bool writeOut(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        say(std::string("cannot write the output: ") + std::strerror(errno));
        return false;
    }
    return true;
}

struct OutputFailed
{
};

// Buffered by stdio; a failure stops the query.
void put(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw OutputFailed{};
}

// Row by row as the query steps, so that a history of millions of sessions
// takes no more memory than one of ten. The table needs its widths first: a
// pass over the same snapshot.
void streamSessions(HistoryDatabase &database, const WebOptions &options)
{
    database.beginRead();
    if (options.json) {
        put(sessionsJsonBegin());
        bool first = true;
        database.eachSession(options.filter, [&first](const HistorySession &session) {
            put(sessionsJsonItem(session, first));
            first = false;
        });
        put(sessionsJsonEnd(!first));
    } else {
        SessionColumns widths = titleWidths();
        database.eachSession(options.filter, [&widths](const HistorySession &session) { widenColumns(widths, session); });
        put(titleLine(widths));
        database.eachSession(options.filter,
                             [&widths](const HistorySession &session) { put(sessionLine(session, widths)); });
        put(zoneLine(UnixNow()));
    }
    database.endRead();
}

// 0 with or without matches, 1 when the database cannot be read.
int printSessions(const WebOptions &options)
{
    try {
        HistoryDatabase database(options.database, HistoryDatabase::Mode::ReadOnly);
        streamSessions(database, options);
        return writeOut("") ? 0 : 1;
    } catch (const HistoryError &e) {
        say(e.what());
        return 1;
    } catch (const OutputFailed &) {
        say(std::string("cannot write the output: ") + std::strerror(errno));
        return 1;
    }
}

// 0 with the key printed, 1 when it cannot be read.
int printKey(const WebOptions &options)
{
    DatabaseHistory history(options.database);
    const HistoryKey key = history.key();
    if (key.key.empty()) {
        say("the history's key: " + key.problem);
        return 1;
    }
    return writeOut(key.key + "\n") ? 0 : 1;
}

int record(const WebOptions &options)
{
    // Read before anything starts: a fault in it is the administrator's to
    // mend, said with its line, and the start refused (status 2).
    std::shared_ptr<RoomsSource> rooms;
    if (!options.rooms.empty()) {
        rooms = std::make_shared<RoomsSource>(std::filesystem::absolute(options.rooms).string(), say);
        std::string problem;
        if (!rooms->load(problem)) {
            say(problem);
            return 2;
        }
    }
    // The database is named from where the program started, the spool's
    // files from the spool.
    const std::string database = std::filesystem::absolute(options.database).string();
    if (!options.spool.empty() && ::chdir(options.spool.c_str()) != 0) {
        say(options.spool + ": " + std::strerror(errno));
        return 1;
    }
    try {
        TimeBaseStartup();
        // Before anything is written: a second recorder ends nothing.
        const DatabaseLock lock(database);
        createDatabaseFile(database);
        HistoryDatabase history(database, HistoryDatabase::Mode::ReadWrite);
        // Without its key the history stays shut to every request; the
        // recording goes on all the same.
        const std::string keyProblem = makeHistoryKey(database);
        if (!keyProblem.empty())
            say("no history key: " + keyProblem + "; the office page answers the present only");
        HistoryRecorder recorder(history, say);
        // Watching before the first read: nothing that changes in between
        // is missed.
        SpoolWatcher watcher;
        recorder.start();
        recorder.removeOld(UnixNow(), options.keepDays);
        // The page's server reads the spool and the database beside the
        // recorder, in threads of its own; each batch the recorder wrote
        // tells its open pages.
        ChangeSignal changes;
        WebServerSettings settings;
        settings.address = options.listenAddress;
        settings.port = options.listenPort;
        settings.lists = options.access;
        settings.database = database;
        settings.idleAfter = options.idleAfter;
        if (rooms)
            settings.rooms = [rooms] { return rooms->rooms(); };
        WebServer server(settings, changes);
        std::string report;
        if (!server.start(report)) {
            say(report);
            return 1;
        }
        RecorderLoop loop(recorder, watcher, options.keepDays);
        loop.onSpoolChanged = [&changes] { changes.raise(); };
        loop.run();
        server.stop();
        return 0;
    } catch (const HistoryError &e) {
        say(e.what());
    } catch (const PlatformError &e) {
        say(e.what());
    }
    return 1;
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

bool readable(const std::string &path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    WebOptions options = parseWebOptions({argv + 1, argv + argc});
    if (!options.error.empty()) {
        // One line, what was wrong: the usage would bury it.
        std::fprintf(stderr, "tavrin-web: %s (tavrin-web --help shows the usage)\n",
                     visibleText(options.error).c_str());
        return 2;
    }
    if (options.sessions || options.key)
        options.database = questionDatabase(options, TAVRIN_SERVICE_DATABASE, exists, readable);
    if (options.help) {
        std::fputs(WebUsage, stdout);
        return 0;
    }
    if (options.sessions)
        return printSessions(options);
    if (options.key)
        return printKey(options);
    return record(options);
}
