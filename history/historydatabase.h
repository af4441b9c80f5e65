#pragma once

// The session history on disk: one SQLite file, written by one recorder and
// read by any number of readers beside it (write-ahead log).

#include "historyerror.h"
#include "historyjson.h"
#include "historysession.h"
#include "historytime.h"
#include "sessiontracker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class HistoryDatabase
{
public:
    // The schema this build writes; a file of a higher one is refused, never
    // altered.
    static constexpr int SchemaVersion = 1;

    enum class Mode { ReadOnly, ReadWrite };

    // One connection; not shared across threads. ReadWrite creates the file
    // and its tables when missing. Throws HistoryError (the file and the
    // reason) when the file cannot be opened, is no database of ours (its
    // tables and indexes exactly ours: no view, no trigger, nothing more),
    // or is of a newer schema.
    HistoryDatabase(const std::string &path, Mode mode);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    const std::string &path() const { return m_path; }

    // Oldest login first; equal logins by host, user, terminal.
    std::vector<HistorySession> sessions(const SessionFilter &filter) const;
    // The same, one session at a time as the query steps, none held: the
    // `offset` first skipped, at most `limit` (all when negative). Returns
    // how many were given.
    int64_t eachSession(const SessionFilter &filter, const std::function<void(const HistorySession &)> &each,
                        int64_t offset = 0, int64_t limit = -1) const;

    // Each query from now on is stopped once it ran this long: HistoryTimeout.
    // Zero, the default: no limit.
    void setTimeBudget(std::chrono::milliseconds budget);
    // One snapshot for the queries between: several passes over the same
    // rows see the same rows, whatever the recorder writes meanwhile.
    void beginRead();
    void endRead();

    // A host's boots, oldest first; every host's when `host` is empty.
    std::vector<HostPeriod> hostPeriods(const std::string &host = {}) const;

    // The recorder's side. Every host as the recorder left it: its latest
    // period and its open sessions.
    std::vector<HostHistory> liveHosts() const;
    // Writes what one step of the tracker changed, within the open
    // transaction.
    void write(const TrackerChanges &changes);
    // Removes sessions that ended, and periods that lasted, before `cutoff`;
    // returns the sessions removed.
    int64_t removeBefore(int64_t cutoff);

    // One transaction per batch of changes: begin, then commit or (on a
    // thrown error) roll back.
    void begin();
    void commit();
    void rollback();

private:
    void open(int flags);
    void createSchema();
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
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_upsertSession = nullptr; // the recorder's, prepared once
    sqlite3_stmt *m_upsertPeriod = nullptr;
    std::chrono::milliseconds m_budget{0};
    mutable std::chrono::steady_clock::time_point m_deadline{};
};
