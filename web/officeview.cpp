/*
 * Turns one read of the spool into a model of hosts and users, then answers a page's question with
 * a JSON window of its rows. Both forms of officeModel start from emptyModel, pass the hosts
 * through addHost and take the fingerprint last, once the rows are complete. parseViewQuery checks
 * the parameters; viewAnswer counts the hosts, walks the rows in the order the model gives and
 * writes the slice asked for. Sorted orders are kept in the model as row indexes under its mutex,
 * so hosts and users must not change after the first call of order().
 */
#include "officeview.h"

#include "roomsfile.h"
#include "spoolexport.h"
#include "spoolrecords.h"
#include "spoollisting.h"
#include "trwhoclient.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string_view>

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The value is folded in through the seed's own shifted bits, so the order of the values counts
// and not just which ones they are.
uint64_t mix(uint64_t seed, uint64_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// lastSeen is not mixed in, so a new record that tells the same as the one before leaves the
// fingerprint as it was.
uint64_t fingerprintOf(const OfficeModel &model)
{
    const std::hash<std::string> text;
    uint64_t seed = model.hosts.size() * 31 + model.users.size();
    for (const OfficeHost &h : model.hosts) {
        seed = mix(seed, text(h.name));
        seed = mix(seed, uint64_t(h.room + 1));
        seed = mix(seed, uint64_t(h.state));
        // An absent start is mixed as -1, which keeps it apart from a start at 0.
        seed = mix(seed, uint64_t(h.upSince.value_or(-1)));
        seed = mix(seed, uint64_t(h.users));
        if (h.load)
            for (const int32_t l : *h.load)
                seed = mix(seed, uint64_t(l));
    }
    for (const OfficeUser &u : model.users) {
        // The newlines keep the parts apart: user "ab" on "c" and user "a" on "bc" would otherwise
        // hash the same text.
        seed = mix(seed, text(u.user + '\n' + u.host + '\n' + u.terminal));
        seed = mix(seed, uint64_t(u.login.value_or(-1)));
        // Idle time moves with the clock by itself: only a session that
        // became active again, or crossed the line, is a change to show.
        seed = mix(seed, u.idle ? 1 : 0);
        seed = mix(seed, u.idleSeconds < 60 ? 1 : 0);
    }
    for (const std::string &u : model.unreadable)
        seed = mix(seed, text(u));
    return seed;
}

// An empty cell (a down host's users, a login the record lacks) sorts last
// whichever the direction.
struct Key
{
    // Compared before the numbers, so a missing value needs no number that would sort last both
    // ways.
    bool empty = false;
    int64_t number = 0;
    // These break ties on `number` in turn: the second and third load, or the time within the up
    // or the down hosts.
    std::array<int64_t, 2> more{};
};

// Ascending, this puts the free seats first and the down hosts last; byKey keeps hosts of one rank
// in the spool's order.
int rankOf(HostState state)
{
    switch (state) {
    case HostState::Free:
        return 0;
    case HostState::Idle:
        return 1;
    case HostState::InUse:
        return 2;
    case HostState::Down:
        return 3;
    }
    return 3;
}

Key hostKey(const OfficeHost &h, int column)
{
    const bool up = h.state != HostState::Down;
    switch (column) {
    case 1:
        return {false, rankOf(h.state), {}};
    case 2: {
        // Since when up, or since when down: up hosts first.
        const std::optional<int64_t> since = up ? h.upSince : h.lastSeen;
        // Up since 600 gives (0, 600) and down since 300 gives (1, 300): ascending lists the up
        // host first although 300 is less, descending the down one.
        return {!since, up ? 0 : 1, {since.value_or(0), 0}};
    }
    case 3:
        // A down host goes last even ascending, where a count of 0 would put it among the free
        // hosts.
        return {!up, h.users, {}};
    case 4:
        return {!h.load, h.load ? (*h.load)[0] : 0, {h.load ? (*h.load)[1] : 0, h.load ? (*h.load)[2] : 0}};
    // Names (column 0) go through byName instead. For a column not listed here all keys are alike,
    // and the stable sort leaves the spool's order.
    default:
        return {};
    }
}

Key userKey(const OfficeUser &u, int column)
{
    if (column == 3)
        return {!u.login, u.login.value_or(0), {}};
    if (column == 4)
        return {false, u.idleSeconds, {}};
    return {};
}

// Only columns 0 to 2 hold names; order() sends the later ones to userKey.
const std::string &userName(const OfficeUser &u, int column)
{
    return column == 0 ? u.user : column == 1 ? u.host : u.terminal;
}

// Names as the views sort them: ASCII case ignored, then as they are. Each
// name is lowered once, not at each of a /16 link's million comparisons.
template <typename Row, typename NameOf>
std::vector<uint32_t> byName(const std::vector<Row> &rows, NameOf nameOf, bool descending)
{
    std::vector<std::string> lowered;
    lowered.reserve(rows.size());
    for (const Row &row : rows)
        lowered.push_back(lower(nameOf(row)));
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        // "Ann" and "ann" tie once lowered; the second comparison then puts "Ann" first, as "A" is
        // the lower byte.
        int c = lowered[a].compare(lowered[b]);
        if (c == 0)
            c = nameOf(rows[a]).compare(nameOf(rows[b]));
        // The comparison is turned around, not the finished order, so rows with equal names keep
        // the spool's order in both directions.
        return descending ? c > 0 : c < 0;
    });
    return order;
}

// Keys compared with empties last in both directions.
template <typename Row, typename KeyOf>
std::vector<uint32_t> byKey(const std::vector<Row> &rows, KeyOf keyOf, bool descending)
{
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const Row &row : rows)
        keys.push_back(keyOf(row));
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Key &ka = keys[a], &kb = keys[b];
        // Two empties must compare as equal, neither before the other, or the sort's ordering rule
        // is broken. `descending` is not looked at here, which keeps empties last both ways.
        if (ka.empty || kb.empty)
            return !ka.empty && kb.empty;
        const auto left = std::tuple(ka.number, ka.more[0], ka.more[1]);
        const auto right = std::tuple(kb.number, kb.more[0], kb.more[1]);
        return descending ? right < left : left < right;
    });
    return order;
}

// By default dump throws on text that is not valid UTF-8. With `replace` the bad bytes become
// U+FFFD, so one odd name does not stop the whole answer.
void appendString(std::string &out, const std::string &text)
{
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text must begin with the brace and nothing before it: viewAnswer cuts off that one character
// to put a room's name in front.
void appendCounts(std::string &out, const OfficeCounts &c)
{
    out += "{\"hosts\":" + std::to_string(c.hosts) + ",\"up\":" + std::to_string(c.up)
         + ",\"in_use\":" + std::to_string(c.inUse) + ",\"idle\":" + std::to_string(c.idle)
         + ",\"free\":" + std::to_string(c.free) + ",\"down\":" + std::to_string(c.down) + "}";
}

// Each comparison adds 1 or 0, so hosts is up plus down, and up is in use plus idle plus free.
void count(OfficeCounts &c, HostState state)
{
    ++c.hosts;
    c.up += state != HostState::Down;
    c.inUse += state == HostState::InUse;
    c.idle += state == HostState::Idle;
    c.free += state == HostState::Free;
    c.down += state == HostState::Down;
}

void appendHost(std::string &out, const OfficeHost &h)
{
    out += "{\"name\":";
    appendString(out, h.name);
    out += ",\"state\":\"";
    out += stateName(h.state);
    out += '"';
    if (h.upSince)
        out += ",\"up_since\":" + std::to_string(*h.upSince);
    // An up host's last record is a second ago, and a new one each while:
    // only a down host's says something (since when it is down).
    if (h.lastSeen && h.state == HostState::Down)
        out += ",\"last_seen\":" + std::to_string(*h.lastSeen);
    if (h.state != HostState::Down)
        out += ",\"users\":" + std::to_string(h.users);
    if (h.load)
        out += ",\"load\":[" + std::to_string((*h.load)[0]) + ',' + std::to_string((*h.load)[1]) + ','
             + std::to_string((*h.load)[2]) + ']';
    out += '}';
}

void appendUser(std::string &out, const OfficeUser &u)
{
    out += "{\"user\":";
    appendString(out, u.user);
    out += ",\"host\":";
    appendString(out, u.host);
    out += ",\"terminal\":";
    appendString(out, u.terminal);
    if (u.login)
        out += ",\"login\":" + std::to_string(*u.login);
    out += ",\"idle\":" + std::to_string(u.idleSeconds);
    out += u.idle ? ",\"idle_long\":true" : ",\"idle_long\":false";
    out += ",\"host_state\":\"";
    out += stateName(u.hostState);
    out += "\"}";
}

// At most 18 characters, so the digits always fit an int64_t. from_chars takes a minus sign but no
// plus or blanks, and the end test refuses "12x". `value` may have been written even when the
// answer is false.
bool readNumber(const std::string &text, int64_t least, int64_t most, int64_t &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= least && value <= most;
}

} // namespace

const char *stateName(HostState state)
{
    switch (state) {
    case HostState::Free:
        return "free";
    case HostState::Idle:
        return "idle";
    case HostState::InUse:
        return "in use";
    case HostState::Down:
        return "down";
    }
    return "down";
}

HostState hostState(const ExportHost &host, int64_t idleAfter)
{
    if (!host.up)
        return HostState::Down;
    // This must come before the test below: all_of over no sessions is true, and a host with
    // nobody on would read as idle.
    if (host.sessions.empty())
        return HostState::Free;
    // With idleAfter 3600, sessions idle for 3600 and 7200 seconds make the host idle; a third at
    // 3599 makes it in use.
    const bool allIdle = std::all_of(host.sessions.begin(), host.sessions.end(),
                                     [&](const ExportSession &s) { return s.idleSeconds >= idleAfter; });
    return allIdle ? HostState::Idle : HostState::InUse;
}

namespace {

// idleAfter must be in the model before addHost runs, which reads it from there. The room names
// keep the file's order, so an index from roomOf fits this list too.
std::shared_ptr<OfficeModel> emptyModel(int64_t generated, int64_t idleAfter, const RoomsFile *rooms)
{
    auto model = std::make_shared<OfficeModel>();
    if (rooms)
        for (const Room &room : rooms->rooms)
            model->rooms.push_back(room.name);
    model->generated = generated;
    model->idleAfter = idleAfter;
    return model;
}

void addHost(OfficeModel &model, const ExportHost &h, const RoomsFile *rooms)
{
    const int64_t idleAfter = model.idleAfter;
    OfficeHost host;
    host.name = h.host;
    host.room = rooms ? roomOf(*rooms, h.host) : -1;
    host.state = hostState(h, idleAfter);
    host.lastSeen = h.lastSeen;
    // The start as the record tells it: its uptime back from when it
    // came (our daemons send no clock time), to the minute, so that
    // each new record of the same start reads the same.
    if (h.up && h.uptimeSeconds) {
        // A record received at 10000 with an uptime of 3661 gives 6339, which the next line cuts
        // to 6300.
        const int64_t start = h.lastSeen.value_or(model.generated) - *h.uptimeSeconds;
        // The second remainder brings the first into 0 to 59 for a negative start too: -5 leaves
        // 55 and becomes -60, where the plain remainder would round it up to 0.
        host.upSince = start - ((start % 60) + 60) % 60;
    }
    host.users = h.users.value_or(0);
    host.load = h.loadPercent;
    host.search = lower(h.host);
    // Sessions in a down host's last record make no user rows, so the users table holds sessions
    // of up hosts only.
    if (h.up) {
        for (const ExportSession &s : h.sessions) {
            OfficeUser user;
            user.user = s.user;
            user.host = h.host;
            user.terminal = s.terminal;
            if (s.login)
                user.login = s.login;
            user.idleSeconds = s.idleSeconds;
            user.idle = s.idleSeconds >= idleAfter;
            // State and room are copied to the session, so viewAnswer can filter user rows without
            // finding their host.
            user.hostState = host.state;
            user.room = host.room;
            user.search = lower(s.user) + '\n' + host.search;
            host.search += '\n' + lower(s.user);
            model.users.push_back(std::move(user));
        }
    }
    // Moved only now, as the loop above still reads the host.
    model.hosts.push_back(std::move(host));
}

} // namespace

std::shared_ptr<OfficeModel> officeModel(const SpoolExport &spool, int64_t idleAfter, const RoomsFile *rooms)
{
    auto model = emptyModel(spool.generated, idleAfter, rooms);
    model->unreadable = spool.unreadable;
    model->hosts.reserve(spool.hosts.size());
    for (const ExportHost &h : spool.hosts)
        addHost(*model, h, rooms);
    model->fingerprint = fingerprintOf(*model);
    return model;
}

std::shared_ptr<OfficeModel> officeModel(const SpoolRecords &records, int64_t now, int64_t idleAfter,
                                         const RoomsFile *rooms, int64_t &nextDown)
{
    auto model = emptyModel(now, idleAfter, rooms);
    model->hosts.reserve(records.size());
    nextDown = records.eachHost(now, [&](const ExportHost &h) { addHost(*model, h, rooms); }, model->unreadable);
    // The number of sessions is not known beforehand, so users may have grown past its need; this
    // asks for the spare memory back.
    model->hosts.shrink_to_fit();
    model->users.shrink_to_fit();
    model->fingerprint = fingerprintOf(*model);
    return model;
}

const std::vector<uint32_t> &OfficeModel::order(bool ofUsers, int column, bool descending) const
{
    // Held through the sort as well: a second page asking for the same order waits for it instead
    // of sorting again.
    const std::lock_guard lock(m_mutex);
    // One number for table, column and direction: users by column 2 descending is 100 + 6 + 1 =
    // 107. Host keys stay below 100 for the columns parseViewQuery lets through (at most 11).
    const int key = (ofUsers ? 100 : 0) + (column + 1) * 2 + (descending ? 1 : 0);
    auto found = m_orders.find(key);
    if (found != m_orders.end())
        return found->second;
    std::vector<uint32_t> order;
    // The spool's order has no reverse: `descending` changes nothing in the rows here.
    if (column < 0) {
        order.resize(ofUsers ? users.size() : hosts.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
    } else if (!ofUsers && column == 0) {
        order = byName(hosts, [](const OfficeHost &h) -> const std::string & { return h.name; }, descending);
    } else if (ofUsers && column <= 2) {
        order = byName(users, [&](const OfficeUser &u) -> const std::string & { return userName(u, column); },
                       descending);
    } else if (ofUsers) {
        order = byKey(users, [&](const OfficeUser &u) { return userKey(u, column); }, descending);
    } else {
        order = byKey(hosts, [&](const OfficeHost &h) { return hostKey(h, column); }, descending);
    }
    // A std::map does not move its nodes and nothing here erases one, so the reference stays good
    // after the lock is released, for as long as the model lives.
    return m_orders.emplace(key, std::move(order)).first->second;
}

void OfficeModel::confirm(int64_t now) const
{
    int64_t seen = m_confirmed.load();
    // A failed exchange loads the current value into `seen`, so the loop ends once another thread
    // has confirmed the same second or a later one. The time kept here never goes back.
    while (seen < now && !m_confirmed.compare_exchange_weak(seen, now)) {
    }
}

int64_t OfficeModel::generatedAt() const
{
    // m_confirmed starts at 0, so the time of the read stands until a later second is confirmed.
    return std::max(generated, m_confirmed.load());
}

std::optional<ViewQuery> parseViewQuery(const std::map<std::string, std::string> &query, std::string &problem)
{
    ViewQuery q;
    // Each branch tests name and value together. A known name with a bad value therefore falls
    // through to the last branch, which tells it from an unknown name for `problem`.
    for (const auto &[name, value] : query) {
        int64_t number = 0;
        if (name == "table" && (value == "hosts" || value == "users")) {
            q.users = value == "users";
        } else if (name == "sort" && readNumber(value, -1, 4, number)) {
            q.column = int(number);
        } else if (name == "sort" && value == "-1") {
            q.column = -1;
        } else if (name == "order" && (value == "asc" || value == "desc")) {
            q.descending = value == "desc";
        } else if (name == "filter" && value.size() <= 256) {
            // The search texts are lower-cased, so the filter must be too. Blanks alone give an
            // empty filter, which lets every row through.
            const std::size_t first = value.find_first_not_of(" \t");
            const std::size_t last = value.find_last_not_of(" \t");
            q.filter = first == std::string::npos ? std::string() : lower(value.substr(first, last - first + 1));
        } else if (name == "show" && (value == "all" || value == "free" || value == "in-use" || value == "idle"
                                      || value == "down")) {
            // "all" leaves `show` unset, and "in-use" is what remains after the three tests.
            if (value != "all")
                q.show = value == "free" ? HostState::Free : value == "idle" ? HostState::Idle
                       : value == "down" ? HostState::Down : HostState::InUse;
        } else if (name == "room" && !value.empty() && value.size() <= 64) {
            q.room = value;
        } else if (name == "offset" && readNumber(value, 0, 1'000'000'000, number)) {
            q.offset = number;
        } else if (name == "limit" && readNumber(value, 1, 1'000'000'000, number)) {
            // 800 is taken as 500, while 0 is refused by the range in the condition.
            q.limit = std::min(number, ViewQuery::MaxLimit);
        } else if (name == "since" && value.size() == 16
                   && value.find_first_not_of("0123456789abcdef") == std::string::npos) {
            // Sixteen lower-case hex digits is how viewAnswer writes a version; other text could
            // not equal one.
            q.since = value;
        } else {
            static const std::map<std::string, std::string> allowed{
                {"table", "hosts or users"},
                {"sort", "a column from 0 to 4, or -1"},
                {"order", "asc or desc"},
                {"filter", "a text of 256 characters at most"},
                {"show", "all, free, in-use, idle or down"},
                {"room", "a room's name, or Other"},
                {"offset", "a whole number from 0"},
                {"limit", "a whole number from 1"},
                {"since", "a version the page was given"}};
            const auto known = allowed.find(name);
            problem = known == allowed.end()
                        ? "unknown parameter \"" + name.substr(0, 40) + "\"; allowed: table, sort, order, filter, "
                                                                        "show, room, offset, limit, since"
                        : "the parameter \"" + name + "\" takes " + known->second;
            return std::nullopt;
        }
    }
    return q;
}

std::string viewAnswer(const OfficeModel &model, const ViewQuery &query)
{
    // The room asked for, as an index (-1 Other); -2 no such room, -3 all.
    int room = -3;
    if (query.room) {
        // No host has room -2, so an unknown room gives an answer without rows and not an error.
        // Without a rooms file every host has -1, and "other" takes them all.
        room = lower(*query.room) == "other" ? -1 : -2;
        for (std::size_t r = 0; r < model.rooms.size(); ++r)
            if (lower(model.rooms[r]) == lower(*query.room))
                room = int(r);
    }
    const auto inRoom = [&](int hostRoom) { return room == -3 || room == hostRoom; };
    OfficeCounts all, matched;
    // Slot 0 is Other and slot r + 1 is room r, so a host's room of -1 can index it too.
    std::vector<OfficeCounts> rooms(model.rooms.size() + 1);
    for (const OfficeHost &h : model.hosts) {
        count(all, h.state);
        const bool found = query.filter.empty() || h.search.find(query.filter) != std::string::npos;
        // `show` is left out of these counts: with show=free, `matched` still tells the busy and
        // down hosts, and only `total` and the rows follow it.
        if (found && inRoom(h.room))
            count(matched, h.state);
        // Counted whatever room is asked for, so choosing one leaves the other rooms' numbers
        // standing.
        if (!model.rooms.empty() && found)
            count(rooms[std::size_t(h.room + 1)], h.state);
    }
    const auto wanted = [&](const std::string &search, HostState state) {
        return (!query.show || *query.show == state)
            && (query.filter.empty() || search.find(query.filter) != std::string::npos);
    };
    std::string rows;
    int64_t total = 0;
    // The loop runs on past the window, because `total` needs every matching row.
    for (const uint32_t i : model.order(query.users, query.column, query.descending)) {
        const bool take = query.users ? wanted(model.users[i].search, model.users[i].hostState)
                                            && inRoom(model.users[i].room)
                                      : wanted(model.hosts[i].search, model.hosts[i].state) && inRoom(model.hosts[i].room);
        if (!take)
            continue;
        // `total` is still the number of matches before this row: offset 100 with limit 50 takes
        // matches 100 to 149, counted from 0. parseViewQuery bounds both, so the sum cannot
        // overflow.
        if (total >= query.offset && total < query.offset + query.limit) {
            if (!rows.empty())
                rows += ',';
            if (query.users)
                appendUser(rows, model.users[i]);
            else
                appendHost(rows, model.hosts[i]);
        }
        ++total;
    }
    // Begins with a comma, as the version and time go in front at the end. The time stays out of
    // the hashed text, or each later second confirmed would give the same window a new version.
    std::string out = ",\"idle_after\":" + std::to_string(model.idleAfter) + ",\"summary\":";
    appendCounts(out, all);
    out += ",\"matched\":";
    appendCounts(out, matched);
    if (!model.rooms.empty()) {
        // Rooms with a free or idle seat first, the most first; Other last.
        std::vector<int> order(model.rooms.size());
        for (std::size_t r = 0; r < order.size(); ++r)
            order[r] = int(r);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const OfficeCounts &ca = rooms[std::size_t(a + 1)], &cb = rooms[std::size_t(b + 1)];
            return ca.free + ca.idle > cb.free + cb.idle;
        });
        // Other is listed only when a host under the filter is in it; a named room stays, with
        // zeros if need be.
        if (rooms[0].hosts)
            order.push_back(-1);
        out += ",\"rooms\":[";
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i)
                out += ',';
            std::string counts;
            appendCounts(counts, rooms[std::size_t(order[i] + 1)]);
            out += "{\"name\":";
            appendString(out, order[i] < 0 ? std::string("Other") : model.rooms[std::size_t(order[i])]);
            // Without its brace, {"hosts":3,...} carries on the object that the name began.
            out += ',' + counts.substr(1);
        }
        out += ']';
    }
    // An offset past the end is told as the total: 900 asked of 120 matches answers 120 and no
    // rows.
    out += std::string(",\"table\":\"") + (query.users ? "users" : "hosts") + "\",\"total\":" + std::to_string(total)
         + ",\"offset\":" + std::to_string(std::min(query.offset, total)) + ",\"rows\":[" + rows + "],\"unreadable\":[";
    for (std::size_t i = 0; i < model.unreadable.size(); ++i) {
        if (i)
            out += ',';
        appendString(out, model.unreadable[i]);
    }
    out += "]}";
    // The window's own version: what it shows, hashed. A page that holds it
    // is told "the same" in a few bytes, however much changed elsewhere.
    char version[17];
    // 16 digits and the end make 17, and the zero padding keeps the length that `since` must have.
    // std::hash need only agree within one run of the program; a version that no longer agrees
    // just brings the full window.
    std::snprintf(version, sizeof version, "%016llx", (unsigned long long)std::hash<std::string>()(out));
    // The window has been built in full by now: "same" saves sending it, not making it.
    if (query.since && *query.since == version)
        return std::string("{\"version\":\"") + version + "\",\"same\":true}";
    return std::string("{\"version\":\"") + version + "\",\"generated\":" + std::to_string(model.generatedAt()) + out;
}

TRwhoClient listedSpool()
{
    TRwhoClient client;
    // Files are handed over in the listing's order, with no test here of whether they can be read.
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    return client;
}
