#include "databaselock.h"
#include "historydatabase.h"
#include "historyjson.h"
#include "historykey.h"
#include "historykeyfile.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "machinenames.h"
#include "randombytes.h"
#include "historytext.h"
#include "platformerror.h"
#include "presentwriter.h"
#include "officedata.h"
#include "recorderloop.h"
#include "roomssource.h"
#include "spoolrecords.h"
#include "spoolwatcher.h"
#include "timebase.h"
#include "visibletext.h"
#include "webcommandline.h"
#include "webroutes.h"
#include "webserver.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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
void streamSessions(HistoryStore &database, const WebOptions &options)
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
        const auto database = openHistoryStore(options.database, HistoryStore::Mode::ReadOnly, hostName());
        WebOptions asked = options;
        if (!options.site.empty())
            asked.filter.site = options.site;
        streamSessions(*database, asked);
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
    DatabaseHistory history(options.database, std::chrono::seconds(10), hostName());
    const HistoryKey key = history.key();
    if (key.key.empty()) {
        say("the history's key: " + key.problem);
        return 1;
    }
    return writeOut(key.key + "\n") ? 0 : 1;
}

std::string siteOf(const WebOptions &options)
{
    return options.site.empty() ? hostName() : options.site;
}

// A PostgreSQL database keeps its key itself: made here unless it has one.
// Empty when there is a key now; otherwise what went wrong.
std::string makeStoredKey(HistoryStore &store)
{
    unsigned char bytes[32];
    try {
        fillRandom(bytes, sizeof bytes);
        store.keepKey(keyText(bytes, sizeof bytes));
    } catch (const PlatformError &e) {
        return store.path() + ": no key made: " + e.what();
    } catch (const HistoryError &e) {
        return e.what();
    }
    return {};
}

// Every session and host period of the file, as the site's, once however
// often it runs: what the database has already stays as it is. 0 when
// copied, 1 when either database cannot be used.
int importFile(const WebOptions &options)
{
    if (!isPostgresDatabase(options.database)) {
        say("--import: --database must name a PostgreSQL database (postgresql://... or \"host=... dbname=...\")");
        return 1;
    }
    try {
        const std::string site = siteOf(options);
        const auto target = openHistoryStore(options.database, HistoryStore::Mode::ReadWrite, site);
        if (isPostgresDatabase(options.import) || !std::filesystem::is_regular_file(options.import))
            throw HistoryError(options.import + ": no SQLite history file");
        const auto source = openHistoryStore(options.import, HistoryStore::Mode::ReadOnly, site);
        int64_t sessions = 0, added = 0;
        source->beginRead();
        for (const std::string &fileSite : source->sites()) {
            TrackerChanges rows;
            rows.periods = openHistoryStore(options.import, HistoryStore::Mode::ReadOnly, fileSite)->hostPeriods();
            rows.lastSends.assign(rows.periods.size(), 0);
            SessionFilter filter;
            filter.site = fileSite;
            // A batch at a time: a file of millions of sessions is never held
            // whole.
            const auto flush = [&] {
                target->begin();
                try {
                    added += target->addMissing(rows);
                    target->commit();
                } catch (...) {
                    target->rollback();
                    throw;
                }
                rows = {};
            };
            source->eachSession(filter, [&](const HistorySession &session) {
                rows.sessions.push_back(session);
                ++sessions;
                if (rows.sessions.size() >= 10000)
                    flush();
            });
            flush();
        }
        source->endRead();
        say(options.import + ": " + std::to_string(sessions) + " sessions read, " + std::to_string(added)
            + " of them new in " + target->path() + " as the site \"" + site + "\"");
        return 0;
    } catch (const HistoryError &e) {
        say(e.what());
    }
    return 1;
}

WebServerSettings serverSettings(const WebOptions &options, const std::string &database, const std::string &site)
{
    WebServerSettings settings;
    settings.address = options.listenAddress;
    settings.port = options.listenPort;
    settings.lists = options.access;
    settings.database = database;
    settings.site = site;
    settings.idleAfter = options.idleAfter;
    settings.hours = options.hours;
    return settings;
}

// The central page: every site of the database, no spool, no recorder of
// its own, until SIGTERM or SIGINT.
int servePage(const WebOptions &options)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Before any thread: every one of them leaves the signals to sigwait.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const bool postgres = isPostgresDatabase(options.database);
    const std::string database = postgres ? options.database : std::filesystem::absolute(options.database).string();
    try {
        TimeBaseStartup();
        // Said at the start, and served on: the page says the database is
        // unreachable until it is back.
        try {
            openHistoryStore(database, HistoryStore::Mode::ReadOnly, hostName());
        } catch (const HistoryError &e) {
            say(std::string(e.what()) + "; the page says so until it is back");
        }
        ChangeSignal changes;
        WebServer server(serverSettings(options, database, hostName()), changes);
        std::string report;
        if (!server.start(report)) {
            say(report);
            return 1;
        }
        const auto listener = listenForPresent(database, [&changes] { changes.raise(); });
        int signal = 0;
        sigwait(&stop, &signal);
        server.stop();
        return 0;
    } catch (const HistoryError &e) {
        say(e.what());
    } catch (const PlatformError &e) {
        say(e.what());
    }
    return 1;
}

int record(const WebOptions &options)
{
    // Each thread that allocates would get an arena of its own, and keep
    // what it freed there from the others: a /16 link's office read on
    // four threads and answered on four more held more memory for it.
    ::mallopt(M_ARENA_MAX, 2);
    // Read before anything starts: a fault in it is the administrator's to
    // mend, said with its line, and the start refused (status 2).
    std::shared_ptr<RoomsSource> rooms;
    std::error_code missing;
    if (!options.rooms.empty() && !(options.roomsIfPresent && !std::filesystem::exists(options.rooms, missing))) {
        rooms = std::make_shared<RoomsSource>(std::filesystem::absolute(options.rooms).string(), say);
        std::string problem;
        if (!rooms->load(problem)) {
            say(problem);
            return 2;
        }
    }
    // The database is named from where the program started, the spool's
    // files from the spool.
    const bool postgres = isPostgresDatabase(options.database);
    const std::string database = postgres ? options.database : std::filesystem::absolute(options.database).string();
    const std::string site = siteOf(options);
    if (!options.spool.empty() && ::chdir(options.spool.c_str()) != 0) {
        say(options.spool + ": " + std::strerror(errno));
        return 1;
    }
    try {
        TimeBaseStartup();
        // Before anything is written: a second recorder ends nothing. A
        // file's is a lock beside it; a PostgreSQL database's, the site's
        // advisory lock, which the store takes as it opens.
        std::optional<DatabaseLock> lock;
        if (!postgres) {
            lock.emplace(database);
            createDatabaseFile(database);
        }
        const auto history = openHistoryStore(database, HistoryStore::Mode::ReadWrite, site);
        // Without its key the history stays shut to every request; the
        // recording goes on all the same.
        const std::string keyProblem = postgres ? makeStoredKey(*history) : makeHistoryKey(database);
        if (!keyProblem.empty())
            say("no history key: " + keyProblem + "; the office page answers the present only");
        HistoryRecorder recorder(*history, say);
        // Watching before the first read: nothing that changes in between
        // is missed.
        SpoolWatcher watcher;
        // The office's page is answered from these, read whole now and
        // then file by file as the watcher names them: a page opened over
        // 65,536 hosts never waits for the spool to be read.
        const auto spool = std::make_shared<SpoolRecords>();
        try {
            spool->readAll();
        } catch (const IoError &) {
            // Read as empty until the watcher names a file, as the views
            // show a spool they cannot list.
        }
        // The read's threads leave what they freed in arenas of their own:
        // given back before the recorder's first read adds its own.
        ::malloc_trim(0);
        recorder.start();
        recorder.removeOld(UnixNow(), options.keepDays);
        // The page's server reads the spool and the database beside the
        // recorder, in threads of its own; each batch the recorder wrote
        // tells its open pages.
        ChangeSignal changes;
        WebServerSettings settings = serverSettings(options, database, site);
        if (rooms)
            settings.rooms = [rooms] { return rooms->rooms(); };
        settings.spool = spool;
        WebServer server(settings, changes);
        std::string report;
        if (!server.start(report)) {
            say(report);
            return 1;
        }
        PresentWriter present(*history, recorder, changes, site);
        present.follow(spool);
        present.changed();
        // The other sites' changes wake this page's streams too.
        const auto listener = listenForPresent(database, [&changes] { changes.raise(); });
        RecorderLoop loop(recorder, watcher, options.keepDays);
        loop.onSpoolFiles = [&spool](const std::vector<std::string> &names, bool all) {
            if (!all) {
                spool->update(names);
                return;
            }
            try {
                spool->readAll();
            } catch (const IoError &) {
                // The recorder says so; the page keeps the last read.
            }
        };
        loop.onSpoolChanged = [&changes, &present] {
            changes.raise();
            present.changed();
        };
        loop.wakeAt = [&present] { return present.due(); };
        loop.onWake = [&present] { present.changed(); };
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
    if (!options.import.empty())
        return importFile(options);
    if (options.pageOnly)
        return servePage(options);
    return record(options);
}
