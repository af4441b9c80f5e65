/*
 * Works out from session and uptime records how much machines were used over a window of time, and
 * writes the result as JSON or CSV. The window is cut into quarter hours, each open or closed as a
 * whole; time in closed quarters or after the present is not counted. A host's overlapping
 * sessions merge into one stretch, which goes into the totals when a later session starts past it
 * or when the report is made. Records must therefore come in order of their beginning for each
 * host, which usageReport ensures by sorting before it feeds the reckoner.
 */
#include "usagereport.h"

#include "spoolexport.h"
#include "usagetable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int64_t Quarter = 900;

// Rounds down for negative values too, where plain division rounds towards zero: -1 with a step of
// 900 gives -900, not 0.
int64_t floorTo(int64_t value, int64_t step)
{
    const int64_t q = value / step - ((value % step != 0 && value < 0) ? 1 : 0);
    return q * step;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string hours(int64_t seconds)
{
    return fixed(double(seconds) / 3600.0, 2);
}

// A whole of zero gives 0 instead of a division by zero, as for a window with no counted time or a
// room with no hosts.
double ratio(int64_t part, int64_t whole)
{
    return whole > 0 ? double(part) / double(whole) : 0.0;
}

// The grid's rows are numbered by LocalTime's weekday, so this order has to match that numbering.
constexpr std::array<const char *, 7> WeekdayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

} // namespace

UsageReckoner::UsageReckoner(UsageSettings settings) : m_s(std::move(settings))
{
    // The second m_s.to belongs to the window, hence the + 1 for an exclusive end. If now lies
    // before the window, m_end equals m_s.from and nothing is counted. std::clamp needs m_s.from
    // to be no greater than m_s.to + 1.
    m_end = std::clamp(m_s.now, m_s.from, m_s.to + 1);
    m_base = floorTo(m_s.from, Quarter);
    // Rounds up so that a part quarter at the end gets a slot: from 1000 to 2799 the base is 900,
    // and (2800 - 900 + 899) / 900 gives 3 slots, starting at 900, 1800 and 2700.
    const std::size_t slots = std::size_t((m_s.to + 1 - m_base + Quarter - 1) / Quarter);
    m_slotOpen.assign(slots, 0);
    m_isOpen.assign(slots, false);
    for (std::size_t i = 0; i < slots; ++i) {
        const int64_t begin = std::max(slotStart(i), m_s.from), end = std::min(slotStart(i) + Quarter, m_end);
        if (end <= begin)
            continue;
        // The opening hours are asked once, at the quarter's first counted second, and the answer
        // holds for the whole quarter. Quarters past m_end were skipped above and stay closed.
        m_isOpen[i] = !m_s.hours || isOpen(*m_s.hours, localTime(m_s.zone, begin));
        m_slotOpen[i] = m_isOpen[i] ? end - begin : 0;
    }
    // m_prefix[i] is the counted time of the slots before i, so countedWithin gets the sum over a
    // run of quarters with one subtraction.
    m_prefix.assign(slots + 1, 0);
    for (std::size_t i = 0; i < slots; ++i)
        m_prefix[i + 1] = m_prefix[i] + m_slotOpen[i];
    m_slotUse.assign(slots, 0);
    m_slotPeak.assign(slots, 0);
    m_fullDiff.assign(slots + 1, 0);
    if (m_s.rooms)
        for (const Room &room : m_s.rooms->rooms)
            m_roomNames.push_back(room.name);
    // The last name is the catch-all for hosts no room claims; tally and report find it by its
    // place at the end.
    m_roomNames.push_back(m_s.rooms ? "Other" : "All machines");
}

// Finds or creates the tally for a pair of host and site, so one host name at two sites gives two
// rows. The room is looked up on creation and kept as an index into m_roomNames.
UsageReckoner::HostTally &UsageReckoner::tally(const std::string &host, const std::string &site)
{
    auto [found, fresh] = m_hosts.try_emplace({host, site});
    if (fresh) {
        const int room = m_s.rooms ? roomOf(*m_s.rooms, host) : -1;
        found->second.room = room >= 0 ? room : int(m_roomNames.size()) - 1;
    }
    return found->second;
}

// Counted seconds in [begin, end), clipped to the window; an empty or reversed span gives 0.
int64_t UsageReckoner::countedWithin(int64_t begin, int64_t end) const
{
    begin = std::max(begin, m_s.from);
    end = std::min(end, m_end);
    if (end <= begin)
        return 0;
    // The end is exclusive, so the last second inside is end - 1; a span that stops on a boundary
    // does not touch the next quarter.
    const std::size_t first = slotOf(begin), last = slotOf(end - 1);
    if (first == last)
        return m_isOpen[first] ? end - begin : 0;
    // Whole quarters in between come from the prefix sums, the two ends are added by hand. With
    // m_base 0 and all open, 600 to 2000 gives 900 for the middle quarter, plus 300 and 200, so
    // 1400.
    int64_t counted = m_prefix[last] - m_prefix[first + 1];
    if (m_isOpen[first])
        counted += slotStart(first) + Quarter - begin;
    if (m_isOpen[last])
        counted += end - slotStart(last);
    return counted;
}

// Gives begin itself if its quarter is open, else the start of the next open quarter before end,
// or nothing if there is none.
std::optional<int64_t> UsageReckoner::firstCounted(int64_t begin, int64_t end) const
{
    begin = std::max(begin, m_s.from);
    end = std::min(end, m_end);
    for (int64_t at = begin; at < end; at = slotStart(slotOf(at)) + Quarter)
        if (m_isOpen[slotOf(at)])
            return at;
    return std::nullopt;
}

// Quarters wholly within a stretch go to a difference array, so that a
// stretch of weeks costs as little as one of minutes.
void UsageReckoner::addToGrid(int64_t begin, int64_t end)
{
    begin = std::max(begin, m_s.from);
    end = std::min(end, m_end);
    if (end <= begin)
        return;
    const std::size_t first = slotOf(begin), last = slotOf(end - 1);
    if (first == last) {
        m_slotUse[first] += end - begin;
        return;
    }
    m_slotUse[first] += slotStart(first) + Quarter - begin;
    m_slotUse[last] += end - slotStart(last);
    // Marks slots first + 1 up to last - 1 as covered whole, which report turns into counts with a
    // running sum. If last is first + 1, the two steps cancel out. Closed quarters are marked as
    // well; report passes over them.
    ++m_fullDiff[first + 1];
    --m_fullDiff[last];
}

// Banks the host's current stretches and clears them. The edges come from merged stretches, so a
// machine with several sessions at once counts as one machine in sweep.
void UsageReckoner::flushUse(HostTally &host)
{
    if (host.use.reach > host.use.begin) {
        host.inUse += countedWithin(host.use.begin, host.use.reach);
        addToGrid(host.use.begin, host.use.reach);
        m_edges.push_back({host.use.begin, +1, host.room});
        m_edges.push_back({host.use.reach, -1, host.room});
    }
    if (host.active.reach > host.active.begin)
        host.activeSeconds += countedWithin(host.active.begin, host.active.reach);
    host.use = host.active = Stretch{};
}

void UsageReckoner::flushUp(HostTally &host)
{
    if (host.up.reach > host.up.begin)
        host.upSeconds += countedWithin(host.up.begin, host.up.reach);
    host.up = Stretch{};
}

// Where a session stops counting as active: an open one's idle is the
// present's, idle since `now` less it. A closed one's is its longest idle
// stretch the history kept, taken as lying at its end: so it is for the
// session left locked or forgotten until its logout or its host's end,
// which is what the rule is for. Its other stretches count as active (the
// total may be many short pauses, none past the rule): never more idle
// than there was.
int64_t UsageReckoner::activeUntil(const HistorySession &session, int64_t end) const
{
    if (!session.end) {
        const auto idle = m_s.idleNow.find({session.host, session.user, session.terminal, session.login});
        // The first idleAfter seconds of idleness still count as active: with now 10000, idle 3000
        // and idleAfter 900, activity ends at 7900. The result may lie before the login or the
        // window, so add clamps it.
        if (idle != m_s.idleNow.end() && idle->second >= m_s.idleAfter)
            return m_s.now - idle->second + m_s.idleAfter;
        return end;
    }
    if (session.idleLongest && *session.idleLongest >= m_s.idleAfter)
        return end - *session.idleLongest + m_s.idleAfter;
    return end;
}

// Expects each host's sessions in order of login, since a stretch once flushed is not reopened.
void UsageReckoner::add(const HistorySession &session)
{
    const int64_t end = session.end.value_or(std::max(m_s.now, session.lastSeen));
    // Leaves before tally is called, so a session outside the window does not bring its host into
    // the report.
    if (session.login > m_s.to || end < m_s.from)
        return;
    HostTally &host = tally(session.host, session.site);
    // Counted before the clipping below, so a session that overlaps the window but has no
    // countable time, such as one with a login after now, still shows in the number of sessions
    // and users.
    ++host.sessions;
    ++host.users[session.user];
    const int64_t begin = std::max(session.login, m_s.from), stop = std::min(end, m_end);
    if (stop <= begin)
        return;
    // Takes the unclipped end, because the idle time of a closed session is measured back from its
    // real end and not from the edge of the window.
    const int64_t activeStop = std::clamp(activeUntil(session, end), begin, stop);
    // Stretches come in the order they begin: one that starts past the reach
    // of those before closes them (and the active one, which lies within).
    if (host.use.reach != INT64_MIN && begin > host.use.reach)
        flushUse(host);
    // A reach of INT64_MIN marks a stretch that has not begun.
    if (host.use.reach == INT64_MIN)
        host.use.begin = begin;
    // A session may lie inside an earlier, longer one, so the reach must not move back.
    host.use.reach = std::max(host.use.reach, stop);
    if (activeStop > begin) {
        // Activity can pause while the host stays in use, so this banks the active stretch alone;
        // flushUse would also split the use. Sessions 0 to 5000, active until 1000, and 3000 to
        // 4000, active throughout, give one use of 5000 with 2000 active and 3000 idle.
        if (host.active.reach != INT64_MIN && begin > host.active.reach) {
            host.activeSeconds += countedWithin(host.active.begin, host.active.reach);
            host.active = Stretch{};
        }
        if (host.active.reach == INT64_MIN)
            host.active.begin = begin;
        host.active.reach = std::max(host.active.reach, activeStop);
    }
}

// Expects each host's periods in order of boot. Stretches may run past the window here, as
// countedWithin clips them on flushing.
void UsageReckoner::addPeriod(const HostPeriod &period, const std::string &site)
{
    if (period.boot > m_s.to)
        return;
    HostTally &host = tally(period.host, site);
    host.periods = true;
    // The grace is added to the last sighting, so a gap of up to upGrace before the next boot
    // joins both periods and does not count as down.
    const int64_t begin = period.boot, reach = period.lastSeen + m_s.upGrace;
    if (host.up.reach != INT64_MIN && begin > host.up.reach)
        flushUp(host);
    if (host.up.reach == INT64_MIN)
        host.up.begin = begin;
    host.up.reach = std::max(host.up.reach, reach);
}

// The edges of every host's stretches in time order: how many machines were
// in use at once, in all and per room, and each quarter's most.
void UsageReckoner::sweep(UsageReport &report)
{
    // At the same moment an end sorts before a beginning, so the running count drops before it
    // rises when one machine takes over from another.
    std::sort(m_edges.begin(), m_edges.end(), [](const Edge &a, const Edge &b) {
        return a.at != b.at ? a.at < b.at : a.delta < b.delta;
    });
    std::vector<int64_t> inRoom(m_roomNames.size(), 0), roomSince(m_roomNames.size(), 0);
    int64_t total = 0, since = m_s.from;
    // Handles a span in which the count did not change. Peaks are taken from open quarters; the
    // per-quarter ones are kept for the total and not for single rooms.
    const auto close = [this](int64_t count, int64_t begin, int64_t end, int64_t &peak, int64_t &peakAt,
                              bool quarters) {
        if (count <= 0 || end <= begin)
            return;
        if (quarters)
            for (int64_t at = std::max(begin, m_s.from); at < std::min(end, m_end); at = slotStart(slotOf(at)) + Quarter)
                if (m_isOpen[slotOf(at)])
                    m_slotPeak[slotOf(at)] = std::max(m_slotPeak[slotOf(at)], count);
        // Strictly greater, so the earliest moment of the highest count is kept. A span wholly in
        // closed time has no first counted second and leaves the peak as it was.
        if (count > peak)
            if (const auto first = firstCounted(begin, end)) {
                peak = count;
                peakAt = *first;
            }
    };
    // Each edge first closes the span before it with the old count, then changes the count.
    // flushUse adds edges in pairs, so the counts are back at zero after the last one.
    for (const Edge &edge : m_edges) {
        close(total, since, edge.at, report.peak, report.peakAt, true);
        RoomUsage &room = report.rooms[std::size_t(edge.room)];
        close(inRoom[std::size_t(edge.room)], roomSince[std::size_t(edge.room)], edge.at, room.peak, room.peakAt,
              false);
        total += edge.delta;
        inRoom[std::size_t(edge.room)] += edge.delta;
        since = roomSince[std::size_t(edge.room)] = edge.at;
    }
}

UsageReport UsageReckoner::report()
{
    UsageReport report;
    report.from = m_s.from;
    report.to = m_s.to;
    report.counted = countedWithin(m_s.from, m_end);
    for (const std::string &name : m_roomNames)
        report.rooms.push_back({name});
    for (auto &[key, host] : m_hosts) {
        // The last stretches are still open here and have to be banked before the row is read and
        // before sweep uses the edges.
        flushUse(host);
        flushUp(host);
        HostUsage row{key.first, m_roomNames[std::size_t(host.room)], key.second, host.sessions, int64_t(host.users.size()),
                      host.inUse, host.activeSeconds, host.inUse - host.activeSeconds, std::nullopt,
                      ratio(host.inUse, report.counted)};
        // A host with no periods keeps an empty down, meaning unknown and not zero. The room's sum
        // below adds nothing for it.
        if (host.periods)
            row.down = std::max<int64_t>(0, report.counted - host.upSeconds);
        RoomUsage &room = report.rooms[std::size_t(host.room)];
        ++room.hosts;
        room.inUse += row.inUse;
        room.active += row.active;
        room.idle += row.idle;
        room.down += row.down.value_or(0);
        report.hosts.push_back(std::move(row));
    }
    // The whole is the counted time of the room's machines together: 2 hosts over 10 counted hours
    // with 5 hours in use give 0.25.
    for (RoomUsage &room : report.rooms)
        room.share = ratio(room.inUse, room.hosts * report.counted);
    // Edges name rooms by index: "Other" goes after the sweep if empty.
    sweep(report);
    if (m_s.rooms && report.rooms.back().hosts == 0)
        report.rooms.pop_back();
    int64_t full = 0;
    std::array<std::array<int64_t, 24>, 7> open{}, use{};
    for (std::size_t i = 0; i < m_slotOpen.size(); ++i) {
        // Must run before the check for closed quarters, as a change marked on a closed one also
        // holds for those after it.
        full += m_fullDiff[i];
        if (m_slotOpen[i] == 0)
            continue;
        // Takes the same moment at which the constructor asked the opening hours. The whole
        // quarter goes to the weekday and hour of that moment.
        const LocalTime local = localTime(m_s.zone, std::max(slotStart(i), m_s.from));
        const auto day = std::size_t(local.weekday), hour = std::size_t(local.minute / 60);
        open[day][hour] += m_slotOpen[i];
        // Adds the part covers to the machines that spanned the whole quarter.
        use[day][hour] += m_slotUse[i] + full * Quarter;
        GridCell &cell = report.grid[day][hour];
        cell.counted = true;
        cell.peak = std::max(cell.peak, m_slotPeak[i]);
    }
    // Machine seconds over open seconds give the average number of machines in use at once, which
    // can exceed 1: 10800 used in 7200 open seconds is 1.5.
    for (std::size_t day = 0; day < 7; ++day)
        for (std::size_t hour = 0; hour < 24; ++hour)
            report.grid[day][hour].mean = ratio(use[day][hour], open[day][hour]);
    return report;
}

UsageReport usageReport(const std::vector<HistorySession> &sessions, const std::vector<HostPeriod> &periods,
                        UsageSettings settings)
{
    std::vector<const HistorySession *> ordered;
    for (const HistorySession &session : sessions)
        ordered.push_back(&session);
    // Sorts pointers to spare copying the sessions; they stay valid because the caller's vector is
    // not changed here.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const HistorySession *a, const HistorySession *b) { return a->login < b->login; });
    std::vector<HostPeriod> byBoot = periods;
    std::stable_sort(byBoot.begin(), byBoot.end(), [](const HostPeriod &a, const HostPeriod &b) {
        return a.host != b.host ? a.host < b.host : a.boot < b.boot;
    });
    UsageReckoner reckoner(std::move(settings));
    for (const HistorySession *session : ordered)
        reckoner.add(*session);
    for (const HostPeriod &period : byBoot)
        reckoner.addPeriod(period);
    return reckoner.report();
}

namespace {

// With a peak of 0 no moment was recorded, so the time is null.
nlohmann::json momentJson(int64_t peak, int64_t at)
{
    return peak > 0 ? nlohmann::json(rfc3339(at)) : nlohmann::json(nullptr);
}

// The room's hosts, busiest first, with ties in report order. The pointers lead into the report,
// which must outlive them.
std::vector<const HostUsage *> seatsOf(const UsageReport &report, const std::string &room)
{
    std::vector<const HostUsage *> seats;
    for (const HostUsage &host : report.hosts)
        if (host.room == room)
            seats.push_back(&host);
    std::stable_sort(seats.begin(), seats.end(),
                     [](const HostUsage *a, const HostUsage *b) { return a->inUse > b->inUse; });
    return seats;
}

// Times are in hours with two decimals, so 5400 seconds become 1.50, whereas the JSON gives
// seconds. An unknown down time is an empty field.
std::string hostsCsv(const std::vector<const HostUsage *> &hosts)
{
    std::string csv = "host,room,sessions,users,hours_in_use,hours_active,hours_idle,hours_down,share,site\r\n";
    for (const HostUsage *host : hosts)
        csv += csvField(host->name) + ',' + csvField(host->room) + ',' + std::to_string(host->sessions) + ','
               + std::to_string(host->users) + ',' + hours(host->inUse) + ',' + hours(host->active) + ','
               + hours(host->idle) + ',' + (host->down ? hours(*host->down) : std::string()) + ','
               + fixed(host->share, 4) + ',' + csvField(host->site) + "\r\n";
    return csv;
}

} // namespace

std::string usageReportJson(const UsageReport &report)
{
    nlohmann::json hosts = nlohmann::json::array(), rooms = nlohmann::json::array(), grid = nlohmann::json::array();
    for (const HostUsage &host : report.hosts)
        hosts.push_back({{"name", host.name},
                         {"room", host.room},
                         {"site", host.site},
                         {"sessions", host.sessions},
                         {"users", host.users},
                         {"in_use", host.inUse},
                         {"active", host.active},
                         {"idle", host.idle},
                         {"down", host.down ? nlohmann::json(*host.down) : nlohmann::json(nullptr)},
                         {"share", host.share}});
    for (const RoomUsage &room : report.rooms)
        rooms.push_back({{"name", room.name},
                         {"hosts", room.hosts},
                         {"in_use", room.inUse},
                         {"active", room.active},
                         {"idle", room.idle},
                         {"down", room.down},
                         {"share", room.share},
                         {"peak", room.peak},
                         {"peak_at", momentJson(room.peak, room.peakAt)}});
    for (const auto &day : report.grid) {
        nlohmann::json row = nlohmann::json::array();
        // Null marks an hour with no open time in the window, as distinct from an open hour in
        // which no machine was used.
        for (const GridCell &cell : day)
            row.push_back(cell.counted ? nlohmann::json{{"mean", cell.mean}, {"peak", cell.peak}}
                                       : nlohmann::json(nullptr));
        grid.push_back(row);
    }
    const nlohmann::json json{{"from", rfc3339(report.from)},
                              {"to", rfc3339(report.to)},
                              {"counted_seconds", report.counted},
                              {"peak", {{"machines", report.peak}, {"at", momentJson(report.peak, report.peakAt)}}},
                              {"hosts", hosts},
                              {"rooms", rooms},
                              {"grid", grid}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, for instance in a host name; the
    // default handler would throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An unknown table name gives nullopt. The room matters for "seats" alone, and one that no host
// belongs to gives just the header line.
std::optional<std::string> usageReportCsv(const UsageReport &report, const std::string &table,
                                          const std::string &room)
{
    if (table == "hosts") {
        std::vector<const HostUsage *> hosts;
        for (const HostUsage &host : report.hosts)
            hosts.push_back(&host);
        return hostsCsv(hosts);
    }
    if (table == "seats")
        return hostsCsv(seatsOf(report, room));
    if (table == "rooms") {
        std::string csv = "room,hosts,hours_in_use,hours_active,hours_idle,hours_down,share,peak,peak_at\r\n";
        for (const RoomUsage &r : report.rooms)
            csv += csvField(r.name) + ',' + std::to_string(r.hosts) + ',' + hours(r.inUse) + ',' + hours(r.active)
                   + ',' + hours(r.idle) + ',' + hours(r.down) + ',' + fixed(r.share, 4) + ','
                   + std::to_string(r.peak) + ',' + (r.peak > 0 ? rfc3339(r.peakAt) : std::string()) + "\r\n";
        return csv;
    }
    if (table == "grid") {
        std::string csv = "day";
        for (int hour = 0; hour < 24; ++hour)
            csv += ',' + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00";
        csv += "\r\n";
        for (std::size_t day = 0; day < 7; ++day) {
            csv += WeekdayNames[day];
            for (const GridCell &cell : report.grid[day])
                csv += ',' + (cell.counted ? fixed(cell.mean, 2) : std::string());
            csv += "\r\n";
        }
        return csv;
    }
    return std::nullopt;
}
