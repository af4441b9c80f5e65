#pragma once

// Where the session history is kept, as the recorder, the queries and the
// page see it: one interface, whatever the engine behind it (an SQLite file
// on this machine, or a PostgreSQL database that several sites share). A
// store opened for writing belongs to one site: what it writes is that
// site's, and its recorder sees that site's hosts alone.

#include "historyerror.h"
#include "historysession.h"
#include "sessiontracker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One site's present as its recorder last wrote it: its hosts counted as
// the page counts them, and when.
struct SitePresent
{
    std::string site;
    int64_t up = 0, inUse = 0, free = 0, down = 0;
    int64_t written = 0; // Unix seconds
};

class HistoryStore
{
public:
    enum class Mode { ReadOnly, ReadWrite };

    virtual ~HistoryStore() = default;

    // The store as a report names it (a file, or a database and its server;
    // never a password).
    virtual const std::string &path() const = 0;
    // The site this store writes (and, for a file of before sites, the site
    // its rows are read as).
    virtual const std::string &site() const = 0;

    // Oldest login first; equal logins by host, user, terminal, site.
    std::vector<HistorySession> sessions(const SessionFilter &filter) const;
    // The same, one session at a time as the query steps, none held: the
    // `offset` first skipped, at most `limit` (all when negative). Returns
    // how many were given.
    virtual int64_t eachSession(const SessionFilter &filter, const std::function<void(const HistorySession &)> &each,
                                int64_t offset = 0, int64_t limit = -1) const = 0;

    // Each query from now on is stopped once it ran this long: HistoryTimeout.
    // Zero, the default: no limit.
    virtual void setTimeBudget(std::chrono::milliseconds budget) = 0;
    // One snapshot for the queries between: several passes over the same
    // rows see the same rows, whatever the recorder writes meanwhile.
    virtual void beginRead() = 0;
    virtual void endRead() = 0;

    // A host's boots at this store's site, oldest first; every host's when
    // `host` is empty.
    virtual std::vector<HostPeriod> hostPeriods(const std::string &host = {}) const = 0;

    // The recorder's side, all of its own site. Every host as the recorder
    // left it: its latest period and its open sessions.
    virtual std::vector<HostHistory> liveHosts() const = 0;
    // Writes what one step of the tracker changed, within the open
    // transaction.
    virtual void write(const TrackerChanges &changes) = 0;
    // Removes sessions that ended, and periods that lasted, before `cutoff`;
    // returns the sessions removed.
    virtual int64_t removeBefore(int64_t cutoff) = 0;

    // One transaction per batch of changes: begin, then commit or (on a
    // thrown error) roll back.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // The sites the store holds rows of, by name.
    virtual std::vector<std::string> sites() const = 0;

    // Moving a past in: writes the rows the store has not got (a session by
    // host, user, terminal and login, a period by host and boot), leaving
    // those it has as they are; returns the sessions added. Within the open
    // transaction.
    virtual int64_t addMissing(const TrackerChanges &changes);

    // The history's key where the store keeps it itself (PostgreSQL: one key
    // for every page over the database); nothing where it lives in a file
    // beside it (SQLite).
    virtual std::optional<std::string> storedKey() const { return std::nullopt; }
    // Keeps `fresh` as the stored key unless there is one already.
    virtual void keepKey(const std::string &fresh);

    // The present of every site, where the store shares it (PostgreSQL; an
    // SQLite file's page reads its own spool). Whether it does:
    virtual bool sharesPresent() const { return false; }
    // Replaces this store's site's present (`document`: /api/now's) and
    // tells every listener; its own transaction.
    virtual void writePresent(const SitePresent &counts, const std::string &document);
    // Every site's counts, by name.
    virtual std::vector<SitePresent> presentSites() const { return {}; }
    // A site's document; nothing for a site that never wrote one.
    virtual std::optional<std::string> present(const std::string &site) const;
};

// Calls `changed` (on a thread of its own) each time any site's recorder
// writes its present into `database`, until destroyed; a connection lost is
// made again, a minute apart at most. Nothing for a store that shares no
// present.
class PresentListener
{
public:
    virtual ~PresentListener() = default;
};
std::unique_ptr<PresentListener> listenForPresent(const std::string &database, std::function<void()> changed);

// Whether --database names a PostgreSQL database: a URI
// (postgresql://..., postgres://...) or libpq's "keyword=value ..." form
// (host=/run/postgresql dbname=tavrin, service=tavrin). Anything else is a
// file; one whose name has a "=" in it is given as ./NAME.
bool isPostgresDatabase(const std::string &database);

// Opens the store `database` names, for `site`. Throws HistoryError, the
// report ready to be shown, when it cannot (and when this build has no
// PostgreSQL and one is named).
std::unique_ptr<HistoryStore> openHistoryStore(const std::string &database, HistoryStore::Mode mode,
                                               const std::string &site);

// Whether this build can keep the history in PostgreSQL.
bool hasPostgres();
