#pragma once

// The session history on disk: one SQLite file, written by one recorder and
// read by any number of readers beside it (write-ahead log).

#include "historyerror.h"
#include "historyjson.h"
#include "historysession.h"
#include "historystore.h"
#include "historytime.h"
#include "sessiontracker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class HistoryDatabase : public HistoryStore
{
public:
    // The schema this build writes; a file of a higher one is refused, never
    // altered. 1: before sites; a recorder turns it into 2 at its first open,
    // its rows taking the recorder's site; a reader reads them as `site`.
    // 2: before the sessions' idle time; a recorder adds the columns at its
    // first open, the old rows' idle unknown (NULL); a reader reads none.
    static constexpr int SchemaVersion = 3;

    // One connection; not shared across threads. ReadWrite creates the file
    // and its tables when missing. Throws HistoryError (the file and the
    // reason) when the file cannot be opened, is no database of ours (its
    // tables and indexes exactly ours: no view, no trigger, nothing more),
    // or is of a newer schema.
    HistoryDatabase(const std::string &path, Mode mode, const std::string &site = {});
    ~HistoryDatabase() override;
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    const std::string &path() const override { return m_path; }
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

private:
    void open(int flags);
    void createSchema();
    void upgradeSchema();
    void upgradeFrom1();
    void checkSchema();
    void checkTables();
    void startQuery() const;
    [[noreturn]] void failRead() const;
    void execute(const char *sql);
    int pragmaInt(const char *sql) const;
    sqlite3_stmt *prepare(const char *sql) const;
    [[noreturn]] void fail(const std::string &what) const;

    std::string m_path;
    Mode m_mode;
    std::string m_site;
    std::string m_siteColumn = "site"; // a file of schema 1: the site as a quoted literal
    std::string m_idleColumns = "idle, idle_longest"; // a file of schema 1 or 2 read as it is: NULL
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_upsertSession = nullptr; // the recorder's, prepared once
    sqlite3_stmt *m_upsertPeriod = nullptr;
    std::chrono::milliseconds m_budget{0};
    mutable std::chrono::steady_clock::time_point m_deadline{};
};
