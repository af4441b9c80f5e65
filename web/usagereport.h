#pragma once

// Usage that counts, for whoever decides on machines: each host's hours in
// use split into active and idle (in use, but every session on it idle past
// the idle rule), its down time from the recorded up-periods, every known
// host a row even unused, the share over the hours of the range that have
// passed (within opening hours when the office has them), the peak of
// machines in use at once, the same per room, and a week grid of machines in
// use by the reader's weekday and hour. Time is counted in quarter hours of
// Unix time: every zone's offset is a whole number of them, so each quarter
// lies in one local hour.

#include "historysession.h"
#include "officehours.h"
#include "roomsfile.h"

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A session as the present knows it now: its idle time now, which the
// history's totals of idle do not tell of an open session.
struct SessionKey
{
    std::string host, user, terminal;
    int64_t login = 0;
    auto operator<=>(const SessionKey &) const = default;
};

struct UsageSettings
{
    int64_t from = 0, to = 0; // the range, `to` its last second
    int64_t now = 0;
    int64_t idleAfter = 3600;
    std::optional<OpeningHours> hours;
    ReaderZone zone;
    const RoomsFile *rooms = nullptr;
    std::map<SessionKey, int64_t> idleNow; // open sessions' idle seconds
    int64_t upGrace = 9 * 60; // a host counts up this long past its last record
};

// Longest range counted, so that an answer stays bounded.
inline constexpr int64_t MaxUsageDays = 400;

struct HostUsage
{
    std::string name, room;
    std::string site; // the recorder's, where the history keeps sites
    int64_t sessions = 0, users = 0;
    int64_t inUse = 0, active = 0, idle = 0; // seconds counted
    std::optional<int64_t> down;             // none: no up-period recorded
    double share = 0;                        // in use over the counted time
    bool operator==(const HostUsage &) const = default;
};

struct RoomUsage
{
    std::string name;
    int64_t hosts = 0, inUse = 0, active = 0, idle = 0, down = 0;
    double share = 0; // in use over hosts x counted time
    int64_t peak = 0, peakAt = 0; // most machines in use at once, first reached
    bool operator==(const RoomUsage &) const = default;
};

struct GridCell
{
    double mean = 0; // machines in use on average over the cell's counted time
    int64_t peak = 0;
    bool counted = false; // some of the cell's time has passed (within hours)
};

struct UsageReport
{
    int64_t from = 0, to = 0;
    int64_t counted = 0; // seconds of the range passed (and open)
    std::vector<HostUsage> hosts; // by name, then site
    std::vector<RoomUsage> rooms; // the file's order, "Other" last; one "All machines" without a file
    int64_t peak = 0, peakAt = 0;
    std::array<std::array<GridCell, 24>, 7> grid{}; // [weekday Monday first][hour]
};

// Sessions one at a time, oldest login first; then the host periods, each
// host's by boot. A host of one name at two sites is two rows.
class UsageReckoner
{
public:
    explicit UsageReckoner(UsageSettings settings);
    void add(const HistorySession &session);
    void addPeriod(const HostPeriod &period, const std::string &site = {});
    UsageReport report();

private:
    struct Stretch
    {
        int64_t begin = 0, reach = INT64_MIN;
    };
    struct HostTally
    {
        int64_t sessions = 0;
        std::map<std::string, int> users;
        Stretch use, active, up;
        int64_t inUse = 0, activeSeconds = 0, upSeconds = 0;
        bool periods = false;
        int room = 0; // an index of the report's rooms
    };
    HostTally &tally(const std::string &host, const std::string &site);
    int64_t activeUntil(const HistorySession &session, int64_t end) const;
    void flushUse(HostTally &tally);
    void flushUp(HostTally &tally);
    std::optional<int64_t> firstCounted(int64_t begin, int64_t end) const;
    void sweep(UsageReport &report);
    int64_t countedWithin(int64_t begin, int64_t end) const;
    void addToGrid(int64_t begin, int64_t end);
    int64_t slotStart(std::size_t slot) const { return m_base + int64_t(slot) * 900; }
    std::size_t slotOf(int64_t instant) const { return std::size_t((instant - m_base) / 900); }

    UsageSettings m_s;
    int64_t m_end = 0; // the counted part ends here: the range or now
    int64_t m_base = 0; // the first quarter's start
    std::vector<std::string> m_roomNames;
    std::vector<bool> m_isOpen;
    std::vector<int64_t> m_fullDiff; // quarters wholly in use, as a difference array
    std::vector<int64_t> m_slotOpen;   // seconds counted per quarter
    std::vector<int64_t> m_prefix;     // their running sum
    std::vector<int64_t> m_slotUse;    // machine-seconds in use per quarter
    std::vector<int64_t> m_slotPeak;
    std::map<std::pair<std::string, std::string>, HostTally> m_hosts; // by host, site
    struct Edge
    {
        int64_t at;
        int delta;
        int room;
    };
    std::vector<Edge> m_edges;
};

UsageReport usageReport(const std::vector<HistorySession> &sessions, const std::vector<HostPeriod> &periods,
                        UsageSettings settings);

// {"from","to","counted_seconds","peak":{"machines","at"},"hosts":[...],
//  "rooms":[...],"grid":[[{"mean","peak"}|null x24] x7]}; times RFC 3339.
std::string usageReportJson(const UsageReport &report);

// One table as CSV: "hosts", "rooms", "grid", or "seats" (a room's hosts,
// most used first, `room` its name); nothing for an unknown table.
std::optional<std::string> usageReportCsv(const UsageReport &report, const std::string &table,
                                          const std::string &room = {});
