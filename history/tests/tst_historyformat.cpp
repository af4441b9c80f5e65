#include "historyjson.h"
#include "historytext.h"
#include "historytime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The machine's zone for the test's lifetime.
class Zone
{
public:
    explicit Zone(const char *zone)
    {
        if (const char *tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_saved;
};

TEST(HistoryTime, ParsesRfc3339AndLocalDates)
{
    // Berlin: one hour east of UTC in March before the change, two in July.
    const Zone zone("Europe/Berlin");
    struct Case
    {
        const char *text;
        std::optional<int64_t> start, end;
    };
    const std::vector<Case> cases = {
        {"2026-03-10T14:30:00Z", 1773153000, 1773153000},
        {"2026-03-10t14:30:00z", 1773153000, 1773153000},
        {"2026-03-10T14:30:00.75Z", 1773153000, 1773153000},
        {"2026-03-10T15:30:00+01:00", 1773153000, 1773153000},
        {"2026-03-10T09:00:00-05:30", 1773153000, 1773153000},
        {"2026-03-10", 1773097200, 1773183599},             // local midnight, and the day's last second
        {"2026-03-10 15:30", 1773153000, 1773153000},
        {"2026-07-01 14:30", 1782909000, 1782909000},       // summer time
        {"2026-03-29", 1774738800, 1774821599},             // a day of 23 hours
        {"2026-02-30", std::nullopt, std::nullopt},
        {"2026-13-01", std::nullopt, std::nullopt},
        {"2026-03-10 24:00", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00", std::nullopt, std::nullopt}, // RFC 3339 needs its zone
        {"2026-03-10T14:30Z", std::nullopt, std::nullopt},
        {"10.03.2026", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"yesterday", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseHistoryTime(c.text), c.start) << c.text;
        EXPECT_EQ(parseHistoryTimeEnd(c.text), c.end) << c.text;
    }
}

const HistorySession Open{"pc1", "alice", "pts/0", 1773153000, std::nullopt, std::nullopt, 1773156600};
const HistorySession Ended{"pc\"2", "bj\xc3\xb8rn", "tty1", 1773153000, 1773160200, EndReason::HostDown, 1773160200};

TEST(HistoryJson, SessionObjectsAndTheDocument)
{
    EXPECT_EQ(sessionsJson({}), "{\n  \"sessions\": []\n}\n");
    EXPECT_EQ(sessionsJson({Open, Ended}),
              "{\n"
              "  \"sessions\": [\n"
              "    {\n"
              "      \"host\": \"pc1\",\n"
              "      \"last_seen\": \"2026-03-10T15:30:00Z\",\n"
              "      \"login\": \"2026-03-10T14:30:00Z\",\n"
              "      \"terminal\": \"pts/0\",\n"
              "      \"user\": \"alice\"\n"
              "    },\n"
              "    {\n"
              "      \"end\": \"2026-03-10T16:30:00Z\",\n"
              "      \"end_reason\": \"host down\",\n"
              "      \"host\": \"pc\\\"2\",\n"
              "      \"last_seen\": \"2026-03-10T16:30:00Z\",\n"
              "      \"login\": \"2026-03-10T14:30:00Z\",\n"
              "      \"terminal\": \"tty1\",\n"
              "      \"user\": \"bj\xc3\xb8rn\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(HistoryText, TableInLocalTime)
{
    const Zone zone("Europe/Berlin");
    EXPECT_EQ(sessionsText({Open, Ended}),
              "Host  User   Terminal  Login                End                  How it ended  Last seen\n"
              "pc1   alice  pts/0     2026-03-10 15:30:00                                     2026-03-10 16:30:00\n"
              "pc\"2  bj\xc3\xb8rn  tty1      2026-03-10 15:30:00  2026-03-10 17:30:00  host down     2026-03-10 17:30:00\n");
    EXPECT_EQ(sessionsText({}), "Host  User  Terminal  Login  End  How it ended  Last seen\n");
}

// A login of 0 is one the record did not give: "unknown", null, never 1970.
// A login past January 2038 is the widened time, 0x80000001 seconds.
TEST(HistoryFormat, UnknownAndLateLogins)
{
    const Zone zone("UTC");
    HistorySession unknown = Open;
    unknown.login = 0;
    HistorySession late = Open;
    late.login = 2147483649;
    late.lastSeen = 2147483709;
    EXPECT_EQ(sessionJson(unknown)["login"], nullptr);
    EXPECT_EQ(sessionJson(late)["login"], "2038-01-19T03:14:09Z");
    EXPECT_EQ(sessionsText({unknown, late}),
              "Host  User   Terminal  Login                End  How it ended  Last seen\n"
              "pc1   alice  pts/0     unknown                                 2026-03-10 15:30:00\n"
              "pc1   alice  pts/0     2038-01-19 03:14:09                     2038-01-19 03:15:09\n");
}

TEST(HistorySession, EndReasonTexts)
{
    EXPECT_EQ(endReasonText(EndReason::Logout), "logout");
    EXPECT_EQ(endReasonText(EndReason::HostDown), "host down");
    EXPECT_EQ(endReasonText(EndReason::Restart), "restart");
    EXPECT_EQ(endReasonText(EndReason::Unknown), "unknown");
    EXPECT_EQ(endReasonFromText("host down"), EndReason::HostDown);
    EXPECT_EQ(endReasonFromText("crash"), std::nullopt);
}

} // namespace
