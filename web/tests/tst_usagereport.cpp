// Usage that counts, against figures worked out by hand: active and idle
// time, rows for unused hosts, down time from up-periods, the peak, the share
// over passed and opening hours, rooms, the week grid and a day of 23 hours.
#include "usagereport.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t H = 3600;
constexpr int64_t Tue = 1773100800; // 2026-03-10T00:00:00Z, a Tuesday
constexpr int64_t Mon = Tue - 24 * H;

HistorySession session(const char *host, const char *user, int64_t login, std::optional<int64_t> end)
{
    HistorySession s;
    s.host = host;
    s.user = user;
    s.terminal = "tty1";
    s.login = login;
    s.end = end;
    s.lastSeen = end.value_or(login);
    return s;
}

// One day in UTC, seen at noon: 12 hours counted.
class UsageDay : public ::testing::Test
{
protected:
    UsageReport reckon(const RoomsFile *rooms)
    {
        UsageSettings settings;
        settings.from = Tue;
        settings.to = Tue + 24 * H - 1;
        settings.now = Tue + 12 * H;
        settings.rooms = rooms;
        // carol has been idle two hours: the second of them past the rule.
        settings.idleNow[{"pc2", "carol", "tty1", Tue + 10 * H}] = 2 * H;
        const std::vector<HistorySession> sessions{
            session("pc1", "alice", Tue + 8 * H, Tue + 10 * H),
            session("pc1", "bob", Tue + 9 * H, Tue + 11 * H),
            session("pc2", "carol", Tue + 10 * H, std::nullopt),
            session("pc4", "dave", Tue + 1 * H, Tue + 2 * H),
        };
        const std::vector<HostPeriod> periods{
            {"pc1", Tue - 5 * H, Tue + 12 * H},
            {"pc2", Tue + 6 * H, Tue + 12 * H},
            {"pc3", Tue - 10 * H, Tue + 3 * H}, // then down: up to 03:09 with the grace
            {"pc9", Tue + 30 * H, Tue + 31 * H}, // after the range: no row
        };
        return usageReport(sessions, periods, settings);
    }
};

TEST_F(UsageDay, HostsActiveIdleDownAndZeroRows)
{
    const UsageReport report = reckon(nullptr);
    EXPECT_EQ(report.counted, 12 * H);
    const std::vector<HostUsage> hosts{
        {"pc1", "All machines", "", 2, 2, 3 * H, 3 * H, 0, 0, 0.25},
        {"pc2", "All machines", "", 1, 1, 2 * H, 1 * H, 1 * H, 6 * H, 2.0 / 12.0},
        {"pc3", "All machines", "", 0, 0, 0, 0, 0, 31860, 0.0},
        {"pc4", "All machines", "", 1, 1, 1 * H, 1 * H, 0, std::nullopt, 1.0 / 12.0},
    };
    EXPECT_EQ(report.hosts, hosts);
    EXPECT_EQ(report.peak, 2);
    EXPECT_EQ(report.peakAt, Tue + 10 * H);
}

TEST_F(UsageDay, RoomsAndTheirPeaks)
{
    std::string problem;
    const auto rooms = parseRoomsFile("[Lab]\npc1\npc2\n[Empty]\nlab-z-*\n", problem);
    ASSERT_TRUE(rooms) << problem;
    const UsageReport report = reckon(&*rooms);
    const std::vector<RoomUsage> expected{
        {"Lab", 2, 5 * H, 4 * H, 1 * H, 6 * H, 5.0 / 24.0, 2, Tue + 10 * H},
        {"Empty", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"Other", 2, 1 * H, 1 * H, 0, 31860, 1.0 / 24.0, 1, Tue + 1 * H},
    };
    EXPECT_EQ(report.rooms, expected);
    EXPECT_EQ(report.hosts[2].room, "Other");
}

TEST_F(UsageDay, GridCountsPassedHoursOnly)
{
    const UsageReport report = reckon(nullptr);
    const auto &tuesday = report.grid[1];
    const struct
    {
        int hour;
        bool counted;
        double mean;
        int64_t peak;
    } cases[]{{0, true, 0.0, 0}, {1, true, 1.0, 1}, {8, true, 1.0, 1}, {9, true, 1.0, 1},
              {10, true, 2.0, 2}, {11, true, 1.0, 1}, {12, false, 0.0, 0}, {23, false, 0.0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hour);
        EXPECT_EQ(tuesday[std::size_t(c.hour)].counted, c.counted);
        EXPECT_DOUBLE_EQ(tuesday[std::size_t(c.hour)].mean, c.mean);
        EXPECT_EQ(tuesday[std::size_t(c.hour)].peak, c.peak);
    }
    EXPECT_FALSE(report.grid[0][10].counted); // no Monday in the range
}

// A week with opening hours, seen on Wednesday at noon: Monday's and
// Tuesday's ten hours and Wednesday's four are all that count.
TEST(Usage, OpeningHoursAndPassedHours)
{
    UsageSettings settings;
    settings.from = Mon;
    settings.to = Mon + 7 * 24 * H - 1;
    settings.now = Mon + 2 * 24 * H + 12 * H;
    settings.hours = OpeningHours{8 * 60, 18 * 60, 0x1f};
    const UsageReport report = usageReport({session("pc1", "ann", Tue + 17 * H, Tue + 33 * H)},
                                           {{"pc1", Mon - 24 * H, Tue + 34 * H}}, settings);
    EXPECT_EQ(report.counted, 24 * H);
    ASSERT_EQ(report.hosts.size(), 1u);
    EXPECT_EQ(report.hosts[0].inUse, 2 * H); // Tuesday 17-18 and Wednesday 08-09
    EXPECT_EQ(report.hosts[0].down, 6660);   // Wednesday 10:09 to 12:00
    EXPECT_DOUBLE_EQ(report.hosts[0].share, 2.0 / 24.0);
    EXPECT_EQ(report.peakAt, Tue + 17 * H);
    EXPECT_FALSE(report.grid[1][7].counted);
    EXPECT_FALSE(report.grid[5][10].counted); // Saturday: closed
}

// 2026-03-29 in Berlin: 02:00 CET became 03:00 CEST at 01:00Z; the day has
// 23 hours and no 02:00.
constexpr int64_t SpringDay = 1774738800; // 2026-03-29T00:00+01:00
constexpr int64_t SpringChange = 1774746000;

UsageSettings berlinSpringDay()
{
    UsageSettings settings;
    settings.from = SpringDay;
    settings.to = SpringDay + 23 * H - 1;
    settings.now = SpringDay + 48 * H;
    settings.zone = *parseReaderZone("60,1774746000:120");
    return settings;
}

TEST(Usage, DaylightSavingDayHas23Hours)
{
    // 01:30 CET to 04:30 CEST: two real hours.
    const UsageReport report = usageReport({session("pc1", "ann", SpringChange - H / 2, SpringChange + 3 * H / 2)},
                                           {}, berlinSpringDay());
    EXPECT_EQ(report.counted, 23 * H);
    EXPECT_EQ(report.hosts[0].inUse, 2 * H);
    const auto &sunday = report.grid[6];
    EXPECT_DOUBLE_EQ(sunday[0].mean, 0.0);
    EXPECT_DOUBLE_EQ(sunday[1].mean, 0.5);
    EXPECT_FALSE(sunday[2].counted);
    EXPECT_DOUBLE_EQ(sunday[3].mean, 1.0);
    EXPECT_DOUBLE_EQ(sunday[4].mean, 0.5);
    EXPECT_TRUE(sunday[23].counted);
}

TEST(Usage, DaylightSavingDayWithinOpeningHours)
{
    UsageSettings settings = berlinSpringDay();
    settings.hours = OpeningHours{8 * 60, 18 * 60, 0x40};
    // 07:00 to 09:00 CEST: one hour of it open.
    const UsageReport report =
        usageReport({session("pc1", "ann", SpringChange + 4 * H, SpringChange + 6 * H)}, {}, settings);
    EXPECT_EQ(report.counted, 10 * H);
    EXPECT_EQ(report.hosts[0].inUse, 1 * H);
    EXPECT_DOUBLE_EQ(report.hosts[0].share, 0.1);
}

// A host name at two sites is two machines: two rows, each with its own
// up-periods.
TEST(Usage, OneNameAtTwoSitesIsTwoRows)
{
    UsageSettings settings;
    settings.from = Tue;
    settings.to = Tue + 24 * H - 1;
    settings.now = Tue + 24 * H;
    UsageReckoner reckoner(settings);
    HistorySession lab = session("pc1", "ann", Tue + 1 * H, Tue + 3 * H);
    lab.site = "lab";
    reckoner.add(lab);
    reckoner.addPeriod({"pc1", Tue - H, Tue + 24 * H}, "lab");
    reckoner.addPeriod({"pc1", Tue + 12 * H, Tue + 24 * H}, "town");
    const UsageReport report = reckoner.report();
    ASSERT_EQ(report.hosts.size(), 2u);
    EXPECT_EQ(report.hosts[0].site, "lab");
    EXPECT_EQ(report.hosts[0].inUse, 2 * H);
    EXPECT_EQ(report.hosts[0].down, 0);
    EXPECT_EQ(report.hosts[1].site, "town");
    EXPECT_EQ(report.hosts[1].inUse, 0);
    EXPECT_EQ(report.hosts[1].down, 12 * H);
}

TEST(Usage, CsvTables)
{
    UsageSettings settings;
    settings.from = Tue;
    settings.to = Tue + 24 * H - 1;
    settings.now = Tue + 24 * H;
    const UsageReport report = usageReport({session("=pc", "ann", Tue + 6 * H, Tue + 12 * H),
                                            session("pc2", "bo", Tue + 1 * H, Tue + 2 * H)},
                                           {}, settings);
    EXPECT_EQ(*usageReportCsv(report, "seats", "All machines"),
              "host,room,sessions,users,hours_in_use,hours_active,hours_idle,hours_down,share,site\r\n"
              "'=pc,All machines,1,1,6.00,6.00,0.00,,0.2500,\r\n"
              "pc2,All machines,1,1,1.00,1.00,0.00,,0.0417,\r\n");
    EXPECT_EQ(*usageReportCsv(report, "rooms"),
              "room,hosts,hours_in_use,hours_active,hours_idle,hours_down,share,peak,peak_at\r\n"
              "All machines,2,7.00,7.00,0.00,0.00,0.1458,1,2026-03-10T01:00:00Z\r\n");
    const std::string grid = *usageReportCsv(report, "grid");
    EXPECT_EQ(grid.substr(0, 16), "day,00:00,01:00,");
    EXPECT_NE(grid.find("\r\nTue,0.00,1.00,0.00,"), std::string::npos);
    EXPECT_NE(grid.find("\r\nMon,,,"), std::string::npos);
    EXPECT_FALSE(usageReportCsv(report, "nonsense"));
}

} // namespace

namespace {

// `longest` the longest idle stretch, `total` all idle (the longest unless
// given).
HistorySession idleSession(const char *user, int64_t login, std::optional<int64_t> end,
                           std::optional<int64_t> longest, std::optional<int64_t> total = std::nullopt)
{
    HistorySession s = session("pc1", user, login, end);
    s.idleLongest = longest;
    s.idle = total ? total : longest;
    return s;
}

// Closed sessions' idle as the history keeps it: the longest stretch taken
// as lying at the session's end, past the rule of an hour; Tuesday counted
// whole.
TEST(Usage, IdleTheHistoryKept)
{
    const struct
    {
        const char *name;
        std::vector<HistorySession> sessions;
        int64_t inUse, active, idle;
    } cases[]{
        {"idle unknown (a row of before): all active", {idleSession("ann", Tue + 8 * H, Tue + 10 * H, std::nullopt)},
         2 * H, 2 * H, 0},
        {"idle within the rule: all active", {idleSession("ann", Tue + 8 * H, Tue + 10 * H, H / 2)}, 2 * H, 2 * H, 0},
        {"many short pauses, none past the rule: all active",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, H / 2, 6 * H)}, 10 * H, 10 * H, 0},
        {"of several stretches, the longest alone past the rule",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, 3 * H, 6 * H)}, 10 * H, 8 * H, 2 * H},
        {"locked and forgotten till the evening: idle from an hour into it",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, 9 * H)}, 10 * H, 2 * H, 8 * H},
        {"idle the whole session: the rule's hour active",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, 10 * H)}, 10 * H, 1 * H, 9 * H},
        {"begun the evening before: active before the range, idle all of it",
         {idleSession("ann", Mon + 20 * H, Tue + 10 * H, 12 * H)}, 10 * H, 0, 10 * H},
        {"another session active meanwhile: the machine is in active use then",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, 9 * H), idleSession("bob", Tue + 12 * H, Tue + 14 * H, 0)},
         10 * H, 4 * H, 6 * H},
        {"both idle at once: idle where both are",
         {idleSession("ann", Tue + 8 * H, Tue + 18 * H, 9 * H), idleSession("bob", Tue + 9 * H, Tue + 17 * H, 5 * H)},
         10 * H, 5 * H, 5 * H},
        {"open: the stored idle is no present's, all active",
         {idleSession("ann", Tue + 8 * H, std::nullopt, 5 * H)}, 16 * H, 16 * H, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UsageSettings settings;
        settings.from = Tue;
        settings.to = Tue + 24 * H - 1;
        settings.now = Tue + 24 * H;
        const UsageReport report = usageReport(c.sessions, {}, settings);
        ASSERT_EQ(report.hosts.size(), 1u);
        EXPECT_EQ(report.hosts[0].inUse, c.inUse);
        EXPECT_EQ(report.hosts[0].active, c.active);
        EXPECT_EQ(report.hosts[0].idle, c.idle);
    }
}

} // namespace
