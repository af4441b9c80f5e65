/*
 * Chooses the engine behind a history from the form of the database text, and gives the store
 * interface its shared parts. openHistoryStore and listenForPresent both ask isPostgresDatabase,
 * so one text leads both to the same engine. The bodies defined here for virtual methods serve a
 * store that overrides none of them: they keep no key and no present, and refuse to take in a
 * past.
 */
#include "historystore.h"

#include "historydatabase.h"
#ifdef TAVRIN_POSTGRESQL
#include "postgresstore.h"
#endif

#include <regex>

std::vector<HistorySession> HistoryStore::sessions(const SessionFilter &filter) const
{
    std::vector<HistorySession> found;
    // Relies on eachSession's default offset and limit, so every match is held in memory at once;
    // a long listing is better taken through eachSession itself.
    eachSession(filter, [&found](const HistorySession &session) { found.push_back(session); });
    return found;
}

int64_t HistoryStore::addMissing(const TrackerChanges &)
{
    throw HistoryError(path() + ": a past is moved into a PostgreSQL database only");
}

void HistoryStore::keepKey(const std::string &)
{
}

void HistoryStore::writePresent(const SitePresent &, const std::string &)
{
}

std::optional<std::string> HistoryStore::present(const std::string &) const
{
    return std::nullopt;
}

std::unique_ptr<PresentListener> listenForPresent(const std::string &database, std::function<void()> changed)
{
#ifdef TAVRIN_POSTGRESQL
    if (isPostgresDatabase(database))
        return listenForPostgresPresent(database, std::move(changed));
#else
    (void)database;
    (void)changed;
#endif
    // A null result is no error: the caller has to test for it before counting on `changed` being
    // called.
    return nullptr;
}

bool isPostgresDatabase(const std::string &database)
{
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return true;
    // libpq's keywords are lower-case letters and underscores.
    static const std::regex keywordValue(R"(^\s*[a-z_]+\s*=)");
    // Anchored at the start: "host=/run/postgresql" matches, while "./a=b" does not, as "." is no
    // keyword letter, and so stays a file.
    return std::regex_search(database, keywordValue);
}

bool hasPostgres()
{
#ifdef TAVRIN_POSTGRESQL
    return true;
#else
    return false;
#endif
}

std::unique_ptr<HistoryStore> openHistoryStore(const std::string &database, HistoryStore::Mode mode,
                                               const std::string &site)
{
    if (!isPostgresDatabase(database))
        return std::make_unique<HistoryDatabase>(database, mode, site);
#ifdef TAVRIN_POSTGRESQL
    return std::make_unique<PostgresStore>(database, mode, site);
#else
    throw HistoryError("--database names a PostgreSQL database, and this build of tavrin-web keeps its history in "
                       "SQLite files only");
#endif
}
