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
        {"2026-03-10T14:30:00", 1773149400, 1773149400},     // no zone: a local time
        {"2026-03-10T15:30", 1773153000, 1773153000},
        {"2026-03-10 15:30:07", 1773153007, 1773153007},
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

// Every part of each form, its edges, and what comes near a form without
// being one. Texts are UTC or in Berlin, one hour east of UTC in March.
TEST(HistoryTime, FormsAndTheirEdges)
{
    const Zone zone("Europe/Berlin");
    const std::string fraction38(38, '7');
    struct Case
    {
        std::string text;
        std::optional<int64_t> start, end;
    };
    const std::vector<Case> cases = {
        // Separators: T, t or a blank between date and time; Z or z.
        {"2026-03-10 14:30:00Z", 1773153000, 1773153000},
        {"2026-03-10T14:30:00z", 1773153000, 1773153000},
        {"2026-03-10T14:30:00+00:00", 1773153000, 1773153000},
        {"2026-03-10T14:30:00-00:00", 1773153000, 1773153000},
        {"2026-03-11T00:30:00+10:00", 1773153000, 1773153000},
        {"2026-03-10T01:30:00-13:00", 1773153000, 1773153000},
        {"2026-03-10T14:30:00+23:59", 1773066660, 1773066660},
        // A leap second reads as the second before it.
        {"2016-12-31T23:59:60Z", 1483228799, 1483228799},
        {"2026-03-10T14:30:61Z", std::nullopt, std::nullopt},
        // A fraction of any length up to the bound: the longest text taken.
        {"2026-03-10T14:30:00." + fraction38 + "+00:00", 1773153000, 1773153000},
        {"2026-03-10T14:30:00." + fraction38 + "9+00:00", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00.Z", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00,5Z", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00.5.5Z", std::nullopt, std::nullopt},
        // Offsets out of range or not HH:MM.
        {"2026-03-10T14:30:00+24:00", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00+01:60", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00+0100", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00+01", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00ZZ", std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00 Z", std::nullopt, std::nullopt},
        // Fields out of range.
        {"2026-00-10", std::nullopt, std::nullopt},
        {"2026-03-00", std::nullopt, std::nullopt},
        {"2026-03-32", std::nullopt, std::nullopt},
        {"2026-02-29", std::nullopt, std::nullopt},
        {"2028-02-29", 1835391600, 1835477999},
        {"1969-12-31T23:59:59Z", std::nullopt, std::nullopt},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 253402300799},
        {"2026-03-10T24:00:00Z", std::nullopt, std::nullopt},
        {"2026-03-10T23:60:00Z", std::nullopt, std::nullopt},
        {"2026-03-10 23:59", 1773183540, 1773183540},
        {"2026-03-10 12:60", std::nullopt, std::nullopt},
        // Wrong separators, digits missing or over, anything around a form.
        {"2026/03/10", std::nullopt, std::nullopt},
        {"2026-03-10  15:30", std::nullopt, std::nullopt},
        {"2026-03-10 15:30:60", std::nullopt, std::nullopt},
        {"2026-03-10 15:30:", std::nullopt, std::nullopt},
        {"2026-03-10 15:30:0", std::nullopt, std::nullopt},
        {"2026-03-10 15.30", std::nullopt, std::nullopt},
        {"2026-3-10", std::nullopt, std::nullopt},
        {"02026-03-10", std::nullopt, std::nullopt},
        {"2026-03-100", std::nullopt, std::nullopt},
        {"2026-03-10 ", std::nullopt, std::nullopt},
        {" 2026-03-10", std::nullopt, std::nullopt},
        {"+2026-03-10", std::nullopt, std::nullopt},
        {"2026-03-1a", std::nullopt, std::nullopt},
        {"2026-03-10\n", std::nullopt, std::nullopt},
        {std::string("2026-03-10\0", 11), std::nullopt, std::nullopt},
        {"\xd9\xa2" "026-03-10", std::nullopt, std::nullopt}, // an Arabic-Indic digit
        // Over the bound, whatever follows: a command line may be long.
        {std::string(50000, '9'), std::nullopt, std::nullopt},
        {"2026-03-10T14:30:00." + std::string(50000, '0') + "Z", std::nullopt, std::nullopt},
        {"2026-03-10" + std::string(50000, ' '), std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseHistoryTime(c.text), c.start) << c.text.substr(0, 80);
        EXPECT_EQ(parseHistoryTimeEnd(c.text), c.end) << c.text.substr(0, 80);
    }
}

// The command line's words and clock times, read against a moment: Berlin,
// 2026-03-29 12:00 local (10:00 UTC), the day the clocks go forward at
// 02:00, so the day has 23 hours; and 00:30 the next day, for "yesterday".
TEST(HistoryTime, CommandLineWordsAndClockTimes)
{
    const Zone zone("Europe/Berlin");
    const int64_t noon = 1774778400;     // 2026-03-29T10:00:00Z
    const int64_t nextDay = 1774823400;  // 2026-03-30T00:30:00+02:00
    struct Case
    {
        std::string text;
        int64_t now;
        std::optional<int64_t> start, end;
    };
    const std::vector<Case> cases = {
        {"today", noon, 1774738800, 1774821599},     // 00:00+01:00 to 23:59:59+02:00
        {"yesterday", noon, 1774652400, 1774738799}, // the 28th, 24 hours
        {"yesterday", nextDay, 1774738800, 1774821599},
        {"09:15", noon, 1774768500, 1774768500},     // after the change: +02:00
        {"01:15", noon, 1774743300, 1774743300},     // before it: +01:00
        {"09:15:30", noon, 1774768530, 1774768530},
        {"24:00", noon, std::nullopt, std::nullopt},
        {"9:15", noon, std::nullopt, std::nullopt},
        {"09:15 ", noon, std::nullopt, std::nullopt},
        {"Today", noon, std::nullopt, std::nullopt},
        {"tomorrow", noon, std::nullopt, std::nullopt},
        // The other forms as they are.
        {"2026-03-10", noon, 1773097200, 1773183599},
        {"2026-03-10T14:30:00Z", noon, 1773153000, 1773153000},
        {std::string(50000, '1'), noon, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseCommandTime(c.text, false, c.now), c.start) << c.text.substr(0, 80);
        EXPECT_EQ(parseCommandTime(c.text, true, c.now), c.end) << c.text.substr(0, 80);
    }
}

const HistorySession Open{"pc1", "alice", "pts/0", 1773153000, std::nullopt, std::nullopt, 1773156600, "lab"};
const HistorySession Ended{"pc\"2", "bj\xc3\xb8rn", "tty1", 1773153000, 1773160200, EndReason::HostDown, 1773160200,
                           "town b", 2400, 1800};

TEST(HistoryJson, SessionObjectsAndTheDocument)
{
    EXPECT_EQ(sessionsJson({}), "{\n  \"sessions\": []\n}\n");
    EXPECT_EQ(sessionsJson({Open, Ended}),
              "{\n"
              "  \"sessions\": [\n"
              "    {\n"
              "      \"host\": \"pc1\",\n"
              "      \"idle_longest_seconds\": null,\n"
              "      \"idle_seconds\": null,\n"
              "      \"last_seen\": \"2026-03-10T15:30:00Z\",\n"
              "      \"login\": \"2026-03-10T14:30:00Z\",\n"
              "      \"site\": \"lab\",\n"
              "      \"terminal\": \"pts/0\",\n"
              "      \"user\": \"alice\"\n"
              "    },\n"
              "    {\n"
              "      \"end\": \"2026-03-10T16:30:00Z\",\n"
              "      \"end_reason\": \"host down\",\n"
              "      \"host\": \"pc\\\"2\",\n"
              "      \"idle_longest_seconds\": 1800,\n"
              "      \"idle_seconds\": 2400,\n"
              "      \"last_seen\": \"2026-03-10T16:30:00Z\",\n"
              "      \"login\": \"2026-03-10T14:30:00Z\",\n"
              "      \"site\": \"town b\",\n"
              "      \"terminal\": \"tty1\",\n"
              "      \"user\": \"bj\xc3\xb8rn\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// The library escapes C0 controls itself; DEL and the C1 controls it would
// write as they are.
TEST(HistoryJson, EveryControlCharacterEscaped)
{
    const HistorySession hostile{"pc\x1b]0;x\x07", "a\x7f\xc2\x9b\xc2\xa0", "tty1", 1773153000,
                                 std::nullopt, std::nullopt, 1773156600};
    const std::string document = sessionsJson({hostile});
    EXPECT_NE(document.find("\"host\": \"pc\\u001b]0;x\\u0007\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"user\": \"a\\u007f\\u009b\xc2\xa0\""), std::string::npos) << document;
}

TEST(HistoryText, TableInLocalTime)
{
    const Zone zone("Europe/Berlin");
    EXPECT_EQ(sessionsText({Open, Ended}),
              "Host  User   Terminal  Login                End                  How it ended  Last seen\n"
              "pc1   alice  pts/0     2026-03-10 15:30:00                                     2026-03-10 16:30:00\n"
              "pc\"2  bj\xc3\xb8rn  tty1      2026-03-10 15:30:00  2026-03-10 17:30:00  host down     2026-03-10 17:30:00\n");
    EXPECT_EQ(sessionsText({}), "Host  User  Terminal  Login  End  How it ended  Last seen\n");
    // The zone named as it stands at each moment: winter, then summer time.
    EXPECT_EQ(zoneLine(1773153000), "Times in CET (UTC+01:00).\n");
    EXPECT_EQ(zoneLine(1782909000), "Times in CEST (UTC+02:00).\n");
}

// A peer's names as they were recorded, control characters and all: the
// table shows them as escapes, aligned on the escapes' width, so that a
// user "ESC[1A ESC[2K" cannot erase the row above nor a host retitle the
// terminal.
TEST(HistoryText, ControlCharactersAsEscapes)
{
    const Zone zone("Europe/Berlin");
    const HistorySession hostile{"pc\x1b]0;x\x07", "\x1b[1A\x1b[2K", "tty\xc2\x9b", 1773153000,
                                 std::nullopt, std::nullopt, 1773156600};
    EXPECT_EQ(sessionsText({hostile, Open}),
              "Host            User            Terminal   Login                End  How it ended  Last seen\n"
              "pc\\x1b]0;x\\x07  \\x1b[1A\\x1b[2K  tty\\u009b  2026-03-10 15:30:00"
              + std::string(21, ' ') + "2026-03-10 16:30:00\n"
              "pc1             alice           pts/0      2026-03-10 15:30:00"
              + std::string(21, ' ') + "2026-03-10 16:30:00\n");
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
