#pragma once

// The office as the page shows it, read from the working directory's spool:
// each host and each user as values (times as Unix seconds, which the page
// writes in the reader's own zone and language), each host's state by the
// idle rule, and the window of rows a page asks for (sorted, filtered, a
// slice with the totals), so that a page over 65,536 hosts is sent what it
// shows and not the office.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TRwhoClient;
struct ExportHost;
struct SpoolExport;

// Free: up, nobody on. Idle: up, and every session idle for idleAfter or
// longer (a forgotten login: most likely a free seat). In use: up, someone
// on and active. Down: not heard from within the up rule.
enum class HostState { Free, Idle, InUse, Down };

HostState hostState(const ExportHost &host, int64_t idleAfter);
const char *stateName(HostState state); // "free", "idle", "in use", "down"

struct OfficeHost
{
    std::string name;
    int room = -1; // an index of OfficeModel::rooms, or -1: "Other"
    HostState state = HostState::Down;
    std::optional<int64_t> upSince;  // the start, to the minute; up hosts only
    std::optional<int64_t> lastSeen; // when the record was received
    int users = 0;
    std::optional<std::array<int32_t, 3>> load; // percent, up hosts only
    std::string search; // the lower-cased name and its users' names, a line each
};

struct OfficeUser
{
    std::string user, host, terminal;
    std::optional<int64_t> login;
    int64_t idleSeconds = 0;
    bool idle = false; // idle for idleAfter or longer
    HostState hostState = HostState::InUse;
    int room = -1; // its host's
    std::string search; // the lower-cased user and host, a line each
};

struct OfficeCounts
{
    int64_t hosts = 0, up = 0, inUse = 0, idle = 0, free = 0, down = 0;
};

// One read of the spool. `fingerprint` is the same for two reads that would
// show the same rows, so a page is told of changes it would see only.
class OfficeModel
{
public:
    int64_t generated = 0;
    int64_t idleAfter = 3600;
    std::vector<OfficeHost> hosts;
    std::vector<OfficeUser> users;
    std::vector<std::string> unreadable;
    std::vector<std::string> rooms; // as the rooms file names them; none without one
    uint64_t fingerprint = 0;

    // Row indexes of a table sorted on a column (-1: file order), made once
    // a read and order, whoever asks.
    const std::vector<uint32_t> &order(bool users, int column, bool descending) const;

    // A model kept current by the spool's watcher is still the office at a
    // later second: its answers say "generated" as of then.
    void confirm(int64_t now) const;
    int64_t generatedAt() const;

private:
    mutable std::atomic<int64_t> m_confirmed{0};
    mutable std::mutex m_mutex;
    mutable std::map<int, std::vector<uint32_t>> m_orders;
};

struct RoomsFile;
class SpoolRecords;
std::shared_ptr<OfficeModel> officeModel(const SpoolExport &spool, int64_t idleAfter,
                                         const RoomsFile *rooms = nullptr);
// The same from the records held, the up rule applied at `now`; `nextDown`
// is when the first host up now reads as down (records.eachHost).
std::shared_ptr<OfficeModel> officeModel(const SpoolRecords &records, int64_t now, int64_t idleAfter,
                                         const RoomsFile *rooms, int64_t &nextDown);

// What a page asks /api/view: a table, its order, its filters, a window.
struct ViewQuery
{
    bool users = false;     // table=hosts|users
    int column = -1;        // sort=0..4, -1 the spool's order
    bool descending = false; // order=asc|desc
    std::string filter;     // lower-cased, blanks around dropped: part of a host's or user's name
    std::optional<HostState> show; // show=all|free|in-use|idle|down
    std::optional<std::string> room; // room=NAME, "Other" the hosts in none
    int64_t offset = 0;
    int64_t limit = DefaultLimit;
    std::optional<std::string> since; // the version of the window the page holds

    static constexpr int64_t DefaultLimit = 100;
    static constexpr int64_t MaxLimit = 500;
};

// Nothing and `problem` set for an unknown parameter or a value out of its
// range; a limit above MaxLimit is taken as MaxLimit.
std::optional<ViewQuery> parseViewQuery(const std::map<std::string, std::string> &query, std::string &problem);

// {"version", "generated", "idle_after", "summary": counts, "matched": counts
//  under the filter, "table", "total", "offset", "rows": [...], "unreadable",
//  "rooms": [{"name", "hosts", "free", "idle", "in_use", "down", ...}] (with
//  a rooms file: each room's counts, the rooms with free or idle seats
//  first, "Other" last)}
// or, when the page holds this version of the window already, {"version",
// "same": true}. The version is the window's: it moves only when what the
// window shows (its rows, the counts) changes.
// Host rows: {"name", "state", "up_since", "last_seen" (down hosts), "users",
// "load"};
// user rows: {"user", "host", "terminal", "login", "idle", "idle_long",
// "host_state"}; a value the record lacks is absent.
std::string viewAnswer(const OfficeModel &model, const ViewQuery &query);

// Reads the files of the working directory: the client filled from its
// listing. Throws IoError when the directory cannot be listed.
TRwhoClient listedSpool();
