// Usage over a range: sessions clipped to it, time in use counted once where
// sessions overlap, open sessions up to now; the CSV's quoting.
#include "usagetable.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t Day0 = 1773100800; // 2026-03-10T00:00:00Z
constexpr int64_t H = 3600;

HistorySession session(const char *host, const char *user, int64_t login, std::optional<int64_t> end)
{
    HistorySession s;
    s.host = host;
    s.user = user;
    s.terminal = "tty1";
    s.login = login;
    s.end = end;
    if (end)
        s.endReason = EndReason::Logout;
    s.lastSeen = end.value_or(login);
    return s;
}

TEST(Usage, ClippedAndOverlapsCountedOnce)
{
    const std::vector<HistorySession> sessions{
        session("pc1", "alice", Day0 - 2 * H, Day0 + 2 * H),     // began the day before: 2 h count
        session("pc1", "bob", Day0 + 1 * H, Day0 + 3 * H),       // overlaps alice's by 1 h
        session("pc2", "alice", Day0 + 20 * H, std::nullopt),    // open: to now (22:00)
        session("pc2", "carol", Day0 + 30 * H, Day0 + 31 * H),   // after the range
        session("pc3", "dave", Day0 - 10 * H, Day0 - 5 * H),     // before the range
    };
    const Usage usage = usageOf(sessions, Day0, Day0 + 24 * H - 1, Day0 + 22 * H);
    const std::vector<UsageRow> hosts{
        {"pc1", 2, 2, 3 * H, Day0 - 2 * H, Day0 + H},
        {"pc2", 1, 1, 2 * H, Day0 + 20 * H, Day0 + 20 * H},
    };
    const std::vector<UsageRow> users{
        {"alice", 2, 2, 4 * H, Day0 - 2 * H, Day0 + 20 * H},
        {"bob", 1, 1, 2 * H, Day0 + H, Day0 + H},
    };
    EXPECT_EQ(usage.hosts, hosts);
    EXPECT_EQ(usage.users, users);
}

// One host name at two sites is two machines; a user's time at each site is
// counted apart, and each row says its site.
TEST(Usage, RowsPerSite)
{
    std::vector<HistorySession> sessions{
        session("pc1", "alice", Day0 + 1 * H, Day0 + 3 * H),
        session("pc1", "alice", Day0 + 2 * H, Day0 + 4 * H),
        session("pc1", "bob", Day0 + 5 * H, Day0 + 6 * H),
    };
    sessions[0].site = "lab";
    sessions[1].site = "town";
    sessions[2].site = "lab";
    const Usage usage = usageOf(sessions, Day0, Day0 + 24 * H - 1, Day0 + 24 * H);
    const std::vector<UsageRow> hosts{
        {"pc1", 2, 2, 3 * H, Day0 + H, Day0 + 5 * H, "lab"},
        {"pc1", 1, 1, 2 * H, Day0 + 2 * H, Day0 + 2 * H, "town"},
    };
    const std::vector<UsageRow> users{
        {"alice", 1, 1, 2 * H, Day0 + H, Day0 + H, "lab"},
        {"alice", 1, 1, 2 * H, Day0 + 2 * H, Day0 + 2 * H, "town"},
        {"bob", 1, 1, H, Day0 + 5 * H, Day0 + 5 * H, "lab"},
    };
    EXPECT_EQ(usage.hosts, hosts);
    EXPECT_EQ(usage.users, users);
    EXPECT_EQ(usageCsv(usage).substr(usageCsv(usage).rfind("user,bob")),
              "user,bob,1,1,1.00,0.0417,2026-03-10T05:00:00Z,2026-03-10T05:00:00Z,lab\r\n");
}

TEST(Usage, EmptyRange)
{
    const Usage usage = usageOf({}, Day0, Day0 + 24 * H - 1, Day0);
    EXPECT_EQ(usageJson(usage), R"({"from":"2026-03-10T00:00:00Z","hosts":[],"to":"2026-03-10T23:59:59Z","users":[]})");
    EXPECT_EQ(usageCsv(usage), "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login,site\r\n");
}

TEST(Usage, CsvQuotesAndDisarmsFormulas)
{
    const std::vector<HistorySession> sessions{
        session("=cmd|' /C calc'!A0", "a,b", Day0, Day0 + 6 * H),
        session("pc\"1", "-2+3", Day0 + 6 * H, Day0 + 12 * H),
    };
    const Usage usage = usageOf(sessions, Day0, Day0 + 24 * H - 1, Day0 + 24 * H);
    EXPECT_EQ(usageCsv(usage), "kind,name,sessions,distinct,hours_in_use,share,first_login,last_login,site\r\n"
                               "host,'=cmd|' /C calc'!A0,1,1,6.00,0.2500,2026-03-10T00:00:00Z,2026-03-10T00:00:00Z,\r\n"
                               "host,\"pc\"\"1\",1,1,6.00,0.2500,2026-03-10T06:00:00Z,2026-03-10T06:00:00Z,\r\n"
                               "user,'-2+3,1,1,6.00,0.2500,2026-03-10T06:00:00Z,2026-03-10T06:00:00Z,\r\n"
                               "user,\"a,b\",1,1,6.00,0.2500,2026-03-10T00:00:00Z,2026-03-10T00:00:00Z,\r\n");
}

} // namespace
