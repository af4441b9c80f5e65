// The opening hours' text and the reader's zone as the page sends it: what
// is taken, what is refused, and local times across a change of offset.
#include "officehours.h"

#include <gtest/gtest.h>

namespace {

// Hours are minutes from midnight and days are a mask with Monday as bit 0, so Fri-Mon runs over
// the week's end: 0x10 + 0x20 + 0x40 + 0x01 = 0x71. No days means all seven, and 24:00 (1440) may
// close a day.
TEST(OpeningHours, Parsed)
{
    const struct
    {
        const char *text;
        std::optional<OpeningHours> expected;
    } cases[]{
        {"08:00-18:00,Mon-Fri", OpeningHours{480, 1080, 0x1f}},
        {"08:00-18:00", OpeningHours{480, 1080, 0x7f}},
        {"07:30-24:00,sat,Sun", OpeningHours{450, 1440, 0x60}},
        {"09:00-17:00,Fri-Mon", OpeningHours{540, 1020, 0x71}},
        {"09:00-17:00,Wed", OpeningHours{540, 1020, 0x04}},
        {"18:00-08:00", std::nullopt},
        {"08:00-08:00", std::nullopt},
        {"8-18", std::nullopt},
        {"08:00-18:60", std::nullopt},
        {"24:01-25:00", std::nullopt},
        {"08:00-18:00,", std::nullopt},
        {"08:00-18:00,Mon-Xyz", std::nullopt},
        {"08:00-18:00,Monday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_EQ(parseOpeningHours(c.text, problem), c.expected);
        // A refusal must give its reason and a success must leave the text empty; the string is
        // new for each case, so nothing carries over.
        EXPECT_EQ(problem.empty(), c.expected.has_value());
    }
    // The way back lists each day by name, never as a range, and leaves the days out when all
    // seven are set.
    for (const auto &[hours, text] : std::vector<std::pair<OpeningHours, std::string>>{
             {{480, 1080, 0x1f}, "08:00-18:00,Mon,Tue,Wed,Thu,Fri"},
             {{450, 1440, 0x7f}, "07:30-24:00"},
             {{540, 1020, 0x41}, "09:00-17:00,Mon,Sun"}}) {
        EXPECT_EQ(openingHoursText(hours), text);
    }
}

TEST(ReaderZone, Parsed)
{
    const struct
    {
        const char *text;
        // The text counts offsets in minutes and the value in seconds: "-300" becomes -300 * 60 =
        // -18000. A change pairs an instant with the offset that holds from then on.
        std::optional<ReaderZone> expected;
    } cases[]{
        {"0", ReaderZone{0, {}}},
        {"-300", ReaderZone{-18000, {}}},
        {"+330", ReaderZone{19800, {}}},
        {"60,1774746000:120", ReaderZone{3600, {{1774746000, 7200}}}},
        {"60,2:120,1:60", std::nullopt}, // changes out of order
        {"60,1774746000", std::nullopt},
        {"1081", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseReaderZone(c.text), c.expected);
    }
}

TEST(ReaderZone, LocalTimeAcrossAChange)
{
    const ReaderZone berlin{3600, {{1774746000, 7200}}};
    const struct
    {
        int64_t instant;
        // Weekday 6 is Sunday, and minute counts from local midnight: 01:59 is 119.
        int weekday, minute, day;
    } cases[]{
        {1774746000 - 1, 6, 1 * 60 + 59, 29}, // 01:59:59 CET
        {1774746000, 6, 3 * 60, 29},          // 03:00 CEST
        {1774738800 - 1, 5, 23 * 60 + 59, 28},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.instant);
        // The instant of the change already takes the new offset, so local time steps from
        // 01:59:59 to 03:00.
        const LocalTime local = localTime(berlin, c.instant);
        EXPECT_EQ(local.weekday, c.weekday);
        EXPECT_EQ(local.minute, c.minute);
        EXPECT_EQ(local.day, c.day);
        EXPECT_EQ(local.month, 3);
    }
}

} // namespace
