#pragma once

// The session history in PostgreSQL, through libpq: one database that the
// recorders of several sites write at once, each its own site's rows, and
// that any number of readers ask. One recorder per site, held by an
// advisory lock for the connection's life (the server drops it however the
// recorder ends). A connection lost is made again at the next write; the
// recorder keeps what it could not write meanwhile.

#include "historystore.h"

#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// The channel NOTIFY names when a site's present changed.
inline constexpr const char *PresentChannel = "tavrin_present";

// A connection as every part of tavrin-web makes one: named after it, and
// given up on after ConnectTimeout when nothing answers (a server that is
// off the network would otherwise hold a question, a page's request or the
// recorder's start for minutes), unless the text, the service file or
// PGCONNECT_TIMEOUT says otherwise. Never null; its status tells.
inline constexpr const char *ConnectTimeout = "10"; // seconds
pg_conn *connectPostgres(const std::string &conninfo);

std::unique_ptr<PresentListener> listenForPostgresPresent(const std::string &conninfo, std::function<void()> changed);

class PostgresStore : public HistoryStore
{
public:
    // The schema this build writes, kept in the table tavrin_schema; a
    // database of a higher one is refused, never altered. 1: before the
    // sessions' idle time; a recorder adds the columns at its open, the old
    // rows' idle unknown (NULL); a reader reads none.
    static constexpr int SchemaVersion = 2;

    // `conninfo`: a URI or libpq's keyword=value text; a password comes from
    // the password file or the service file, never from here. ReadWrite
    // creates the tables when there are none and takes the site's lock.
    // Throws HistoryError when the server cannot be reached or refuses, the
    // database is of a newer schema, or another recorder holds the site.
    PostgresStore(const std::string &conninfo, Mode mode, const std::string &site);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore &) = delete;
    PostgresStore &operator=(const PostgresStore &) = delete;

    const std::string &path() const override { return m_name; }
    const std::string &site() const override { return m_site; }

    int64_t eachSession(const SessionFilter &filter, const std::function<void(const HistorySession &)> &each,
                        int64_t offset = 0, int64_t limit = -1) const override;
    void setTimeBudget(std::chrono::milliseconds budget) override;
    void beginRead() override;
    void endRead() override;
    std::vector<HostPeriod> hostPeriods(const std::string &host = {}) const override;
    std::vector<HostHistory> liveHosts() const override;
    void write(const TrackerChanges &changes) override;
    int64_t removeBefore(int64_t cutoff) override;
    void begin() override;
    void commit() override;
    void rollback() override;

    std::vector<std::string> sites() const override;
    int64_t addMissing(const TrackerChanges &changes) override;
    // Empty when no recorder made one yet.
    std::optional<std::string> storedKey() const override;
    void keepKey(const std::string &fresh) override;
    bool sharesPresent() const override { return true; }
    void writePresent(const SitePresent &counts, const std::string &document) override;
    std::vector<SitePresent> presentSites() const override;
    std::optional<std::string> present(const std::string &site) const override;

private:
    using Params = std::vector<std::optional<std::string>>;
    struct Result;
    void connect();
    void prepareSession();
    void checkSchema();
    void createSchema();
    void upgradeSchema();
    void addLaterIndexes();
    std::string sessionColumns() const;
    Params sessionParams(const HistorySession &session) const;
    void lockSite();
    Result run(const std::string &sql, const Params &params = {}) const;
    [[noreturn]] void fail(const std::string &what, const pg_result *result) const;

    std::string m_conninfo;
    std::string m_name;
    Mode m_mode;
    std::string m_site;
    std::string m_idleColumns = "idle, idle_longest"; // a database of schema 1 read as it is: NULL
    pg_conn *m_conn = nullptr;
    std::chrono::milliseconds m_budget{0};
};
