/*
 * Exercises the date-time conversions and renderings against a clock the tests control. A
 * date-time here is a double counting days, with the time of day as its fraction, so most checks
 * turn it back into text or compare it with a known day number. The fixture swaps in a fixed clock
 * and overwrites the epoch and offset globals that the conversions read; a derived fixture also
 * guards the environment and the C locale for the start-up tests. A test must set the clock before
 * it takes the offset, since the offset is worked out from the two clock readings.
 */
#include "platformerror.h"
#include "timebase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

// Loops that run up to this value count in int64_t, because an int32_t counter could not step past
// it to end the loop.
constexpr int32_t MaxSeconds = std::numeric_limits<int32_t>::max();

// Hands back whatever the test last stored. The two readings are independent, so a test can play
// any zone by choosing them.
class FixedClock : public Clock
{
public:
    CivilTime utc;
    CivilTime local;
    CivilTime utcNow() const override { return utc; }
    CivilTime localNow() const override { return local; }
};

// Fixed width and zero padding let the tests compare readings as plain strings, and a failure
// prints them readably.
std::string text(const CivilTime &t)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

// DecodeDateTime rounds to the nearest millisecond, so the small error of adding day fractions
// does not reach the text.
std::string localText(TDateTime value)
{
    return text(DecodeDateTime(value));
}

// Pins the clock and the two start-up values, and puts everything back after,
// so that no test sees what another one left behind.
class TimeBaseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before anything is overwritten, so TearDown has the real earlier values to put
        // back.
        savedEpoch = UnixEpochDate;
        savedOffset = LocalOffset;
        setClock(&clock);
        // The day number of 1970-01-01 counted from 1899-12-30. Setting it here means the tests do
        // not depend on TimeBaseStartup having run.
        UnixEpochDate = 25569.0;
        LocalOffset = 0.0;
        // This also drops any platform renderers, which would otherwise take precedence over the
        // patterns.
        setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    }

    void TearDown() override
    {
        // Null selects the system clock again. It has to happen here because the clock is a member
        // of the fixture and the library keeps a bare pointer to it.
        setClock(nullptr);
        UnixEpochDate = savedEpoch;
        LocalOffset = savedOffset;
        setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    }

    // Both clocks, and LocalOffset taken from them as start-up would.
    void pin(const CivilTime &utc, const CivilTime &local)
    {
        clock.utc = utc;
        clock.local = local;
        // Must come last, because UtcOffset reads the clock that was just set. For MarchUtc and
        // MarchLocal it gives 2/24 of a day.
        LocalOffset = UtcOffset();
    }

    FixedClock clock;
    TDateTime savedEpoch = 0;
    double savedOffset = 0;
};

// 2024-03-15, two hours east of UTC.
constexpr CivilTime MarchUtc{2024, 3, 15, 8, 20, 30, 250};
constexpr CivilTime MarchLocal{2024, 3, 15, 10, 20, 30, 250};

// 2024-03-15 is day 45366, which is 19797 days after 1970-01-01. UnixNow is then 19797 * 86400 +
// 30030 for 08:20:30 UTC, with the 250 ms dropped, while Now keeps them.
TEST_F(TimeBaseTest, ClockReadingsComeThroughTheSeam)
{
    pin(MarchUtc, MarchLocal);
    EXPECT_EQ(Date(), 45366.0);
    EXPECT_EQ(localText(Now()), "2024-03-15 10:20:30.250");
    EXPECT_EQ(UnixNow(), 1710490830);
}

// The two branches of UnixToLocal meet at 86400. One second below it, the result is today plus
// 23:59:59; at 86400 it is 1 + 25569 + 2/24, which reads 02:00 on 1970-01-02.
TEST_F(TimeBaseTest, UnixToLocal)
{
    pin(MarchUtc, MarchLocal);
    struct Case
    {
        int32_t seconds;
        const char *local;
    };
    const Case cases[] = {
        {0, "2024-03-15 00:00:00.000"},         // a duration: today plus the time
        {1, "2024-03-15 00:00:01.000"},
        {3661, "2024-03-15 01:01:01.000"},
        {86399, "2024-03-15 23:59:59.000"},
        {86400, "1970-01-02 02:00:00.000"},     // a point in time, shifted by the zone
        {951782400, "2000-02-29 02:00:00.000"},
        {MaxSeconds, "2038-01-19 05:14:07.000"},
        {-86400, "2024-03-15 00:00:00.000"},    // whole days below zero: today at 00:00
        {-172800, "2024-03-15 00:00:00.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localText(UnixToLocal(c.seconds)), c.local) << c.seconds;
    // Exact comparison holds because midnight encodes as exactly 0.0 and a whole day number has no
    // rounding error in a double.
    EXPECT_EQ(UnixToLocal(0), 45366.0);
    EXPECT_EQ(UnixToLocal(-86400), 45366.0);
}

// Today's date is read from the clock at the moment of the call and not remembered. One
// millisecond apart, the same 5 seconds land on different dates.
TEST_F(TimeBaseTest, UnixToLocalOfADurationFollowsTheDateAcrossMidnight)
{
    pin({2024, 3, 15, 23, 59, 59, 999}, {2024, 3, 15, 23, 59, 59, 999});
    EXPECT_EQ(localText(UnixToLocal(5)), "2024-03-15 00:00:05.000");
    pin({2024, 3, 16, 0, 0, 0, 0}, {2024, 3, 16, 0, 0, 0, 0});
    EXPECT_EQ(localText(UnixToLocal(5)), "2024-03-16 00:00:05.000");
}

// In C++ a remainder keeps the sign of the dividend, so -59 gives second -59, -3600 gives hour -1
// and -86401 gives second -1. EncodeTime refuses them. Whole negative days leave remainders of
// zero and pass, as the previous table shows.
TEST_F(TimeBaseTest, UnixToLocalOfNegativeSecondsFails)
{
    pin(MarchUtc, MarchLocal);
    for (const int32_t seconds :
         {-1, -59, -60, -3600, -86399, -86401, -86460, std::numeric_limits<int32_t>::min()}) {
        try {
            UnixToLocal(seconds);
            // Reached only when the call did not throw. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << seconds << " gave a date-time";
        } catch (const TimeEncodingError &error) {
            EXPECT_STREQ(error.what(), "Invalid argument to time encode");
        }
    }
}

// LocalToUnix reads no clock, so the two globals are the whole state behind these rows. For 25570
// + 2/24 it takes off the offset and the epoch, leaving 1 day, or 86400 seconds. For -1.5 it adds
// minus one day to a positive half day, giving -43200.
TEST_F(TimeBaseTest, LocalToUnix)
{
    UnixEpochDate = 25569.0;
    LocalOffset = 2.0 / 24.0;
    struct Case
    {
        TDateTime value;
        int32_t seconds;
    };
    const Case cases[] = {
        {0.0, 0},
        {0.5, 43200},               // 1.0 or less is a duration, never shifted
        {1.0, 86400},
        {-0.5, 43200},              // a negative time of day is its absolute fraction
        {-0.125, 10800},
        {-1.5, -86400 + 43200},     // whole days keep their sign
        {86399.999 / 86400.0, 86399}, // milliseconds are dropped
        {25570.0 + 2.0 / 24.0, 86400},
        {25569.5 + 2.0 / 24.0, 43200},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalToUnix(c.value), c.seconds) << c.value;
}

struct Zone
{
    const char *name;
    CivilTime local; // when UTC reads 2024-06-01 12:00
    // Minutes east of UTC, negative to the west.
    int minutes;
    // A zone west of UTC shows the evening of 1970-01-01 here. That is still far above 1.0 as a
    // day number, so LocalToUnix shifts it back as a point in time.
    const char *dayOne; // UnixToLocal(86400)
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one TimeBaseTest already has.
class RoundTripTest : public TimeBaseTest, public testing::WithParamInterface<Zone> {};

// The trip starts at 86400 because smaller counts are durations: UnixToLocal puts them on today's
// date, and LocalToUnix would then return a present-day timestamp instead of the count.
TEST_P(RoundTripTest, LocalToUnixUndoesUnixToLocal)
{
    const Zone &zone = GetParam();
    pin({2024, 6, 1, 12, 0, 0, 0}, zone.local);
    // An assertion that stops the test, since with a wrong offset the scan below would say nothing
    // useful. The tolerance covers the rounding left when two day numbers are subtracted.
    ASSERT_NEAR(LocalOffset * 1440.0, zone.minutes, 1e-6);
    EXPECT_EQ(localText(UnixToLocal(86400)), zone.dayOne);

    int64_t failures = 0;
    int32_t first = 0;
    // Counts mismatches instead of expecting on each value, so a broken conversion gives one
    // message and not thousands. The increment runs only on a mismatch, and the first one met is
    // kept for that message.
    const auto check = [&](int64_t t) {
        if (LocalToUnix(UnixToLocal(int32_t(t))) != t && failures++ == 0)
            first = int32_t(t);
    };
    // A prime step walks through every kind of time of day; both ends are
    // covered second by second.
    for (int64_t t = 86400; t <= MaxSeconds; t += 7919)
        check(t);
    // 200000 seconds is a little over two days, so this passes through several midnights as well
    // as the start of the range.
    for (int64_t t = 86400; t < 86400 + 200000; ++t)
        check(t);
    // Near the top of the range the day numbers are largest, which leaves the fewest bits of the
    // double for the time of day.
    for (int64_t t = MaxSeconds - 200000; t <= MaxSeconds; ++t)
        check(t);
    EXPECT_EQ(failures, 0) << "first at " << first << ", which came back as "
                           << LocalToUnix(UnixToLocal(first));
}

// The parameter's own name becomes the test suffix, so the names stay alphanumeric as the
// framework requires. East13h45 is already on the next date when UTC reads noon: 13 * 60 + 45 is
// 825 minutes.
INSTANTIATE_TEST_SUITE_P(
    TimeBase, RoundTripTest,
    testing::Values(Zone{"Utc", {2024, 6, 1, 12, 0, 0, 0}, 0, "1970-01-02 00:00:00.000"},
                    Zone{"East1h", {2024, 6, 1, 13, 0, 0, 0}, 60, "1970-01-02 01:00:00.000"},
                    Zone{"West5h", {2024, 6, 1, 7, 0, 0, 0}, -300, "1970-01-01 19:00:00.000"},
                    Zone{"East5h30", {2024, 6, 1, 17, 30, 0, 0}, 330, "1970-01-02 05:30:00.000"},
                    Zone{"East13h45", {2024, 6, 2, 1, 45, 0, 0}, 825, "1970-01-02 13:45:00.000"}),
    [](const testing::TestParamInfo<Zone> &zone) { return std::string(zone.param.name); });

// The offset is a difference of full day numbers, so a change of day, month or year needs no
// special case. In the first row local is 45367 + 1.5/24 and UTC is 45366 + 23.5/24, which differ
// by 2/24, or 120 minutes.
TEST_F(TimeBaseTest, UtcOffsetSpansADateChange)
{
    struct Case
    {
        CivilTime utc;
        CivilTime local;
        int minutes;
    };
    const Case cases[] = {
        {{2024, 3, 15, 23, 30, 0, 0}, {2024, 3, 16, 1, 30, 0, 0}, 120},
        {{2024, 3, 15, 0, 30, 0, 0}, {2024, 3, 14, 19, 30, 0, 0}, -300},
        {{2023, 12, 31, 23, 0, 0, 0}, {2024, 1, 1, 8, 45, 0, 0}, 585},
        {{2024, 2, 29, 20, 0, 0, 0}, {2024, 3, 1, 1, 30, 0, 0}, 330},
        {{2024, 3, 1, 3, 0, 0, 0}, {2024, 2, 29, 17, 0, 0, 0}, -600},
        // Seconds and milliseconds are dropped from each reading.
        {{2024, 3, 15, 12, 0, 59, 999}, {2024, 3, 15, 13, 0, 0, 0}, 60},
        {{2024, 3, 15, 12, 0, 0, 0}, {2024, 3, 15, 12, 0, 59, 999}, 0},
    };
    for (const Case &c : cases) {
        // The clock is set directly, without pin, because the expectation calls UtcOffset itself
        // and LocalOffset plays no part.
        clock.utc = c.utc;
        clock.local = c.local;
        EXPECT_NEAR(UtcOffset() * 1440.0, c.minutes, 1e-6) << text(c.utc) << " / " << text(c.local);
    }
}

// 1.0 - 1e-10 is about 86399999.99 ms, which rounds to a full 86400000 and leaves a time of day of
// zero. The zone row checks that the space before %Z goes too.
TEST_F(TimeBaseTest, TimeRendering)
{
    struct Case
    {
        const char *format;
        TDateTime value;
        const char *rendered;
    };
    const Case cases[] = {
        {"%H:%M:%S", 0.125, "03:00:00"},
        {"%H:%M:%S", -0.125, "03:00:00"},
        {"%H:%M:%S", 0.0, "00:00:00"},
        {"%H:%M:%S", 86399.0 / 86400.0, "23:59:59"},
        {"%H:%M:%S", 1.0 - 1e-10, "00:00:00"}, // rounds up into the next day
        {"%H:%M:%S", 2.5, "12:00:00"},         // whole days never show
        {"%H:%M:%S", -2.5, "12:00:00"},
        {"%H:%M:%S", 45366.75, "18:00:00"},
        {"%I:%M:%S %p", 45366.75, "06:00:00 PM"},
        {"%H:%M:%S %Z", 45366.75, "18:00:00"}, // no zone is known to name
    };
    for (const Case &c : cases) {
        setLocaleFormats(c.format, "%m/%d/%y");
        EXPECT_EQ(TimeRendering(c.value), c.rendered) << c.format << " " << c.value;
    }
}

// Durations read alike whatever the locale's clock: the time rendering of
// the same values under a 12-hour locale is "12:01:00 AM", "03:00:00 AM".
TEST_F(TimeBaseTest, DurationRenderingIgnoresTheLocale)
{
    struct Setting
    {
        const char *name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*install)();
    };
    const Setting settings[] = {
        {"24-hour pattern", [] { setLocaleFormats("%H:%M:%S", "%m/%d/%y"); }},
        {"12-hour pattern", [] { setLocaleFormats("%I:%M:%S %p", "%m/%d/%y"); }},
        {"%r", [] { setLocaleFormats("%r", "%m/%d/%y"); }},
        {"platform renderers", [] {
             // These answers would show at once in the result if DurationRendering ever asked a
             // platform renderer.
             setLocaleRenderers([](const CivilTime &) -> std::optional<std::string> { return "T"; },
                                [](const CivilTime &) -> std::optional<std::string> { return "D"; });
         }},
    };
    struct Case
    {
        TDateTime value;
        const char *rendered;
    };
    const Case cases[] = {
        {0.0, "00:00:00"},
        {60.0 / 86400.0, "00:01:00"},
        {125.0 / 86400.0, "00:02:05"},
        {1200.0 / 86400.0, "00:20:00"},
        {0.125, "03:00:00"},
        {-0.125, "03:00:00"},                 // its absolute fraction, like TimeRendering
        {0.5, "12:00:00"},
        {0.75 + 1.0 / 86400.0, "18:00:01"},
        {86399.0 / 86400.0, "23:59:59"},
        {1.0 - 1e-10, "00:00:00"},            // rounds up into the next day
        {2.5, "12:00:00"},                    // whole days never show
        {45366.0 + 125.0 / 86400.0, "00:02:05"}, // a duration on today's date
    };
    for (const Setting &setting : settings) {
        // Stays in force for the whole inner loop. The last setting leaves renderers installed,
        // which TearDown clears by setting patterns.
        setting.install();
        for (const Case &c : cases)
            EXPECT_EQ(DurationRendering(c.value), c.rendered) << setting.name << " " << c.value;
    }
}

// The %a and %j patterns expose the weekday and the day of the year, which DateRendering computes
// itself. The rows before 1970 check that negative day counts still give a valid weekday: day 0 is
// a Saturday and the 364th day of 1899.
TEST_F(TimeBaseTest, DateRendering)
{
    struct Case
    {
        const char *format;
        TDateTime value;
        const char *rendered;
    };
    const Case cases[] = {
        {"%m/%d/%y", 45366.75, "03/15/24"},
        {"%m/%d/%y", 25569.0, "01/01/70"},
        {"%a %Y-%m-%d %j", 0.0, "Sat 1899-12-30 364"},
        {"%a %Y-%m-%d %j", -1.25, "Fri 1899-12-29 363"},
        {"%a %Y-%m-%d %j", 25569.0, "Thu 1970-01-01 001"},
        {"%a %Y-%m-%d %j", EncodeDate(2000, 2, 29) + 0.5, "Tue 2000-02-29 060"},
        {"%a %Y-%m-%d %j", EncodeDate(2024, 12, 31), "Tue 2024-12-31 366"},
    };
    for (const Case &c : cases) {
        setLocaleFormats("%H:%M:%S", c.format);
        EXPECT_EQ(DateRendering(c.value), c.rendered) << c.format << " " << c.value;
    }
}

// 1900 is divisible by 100 but not by 400, so it has no February 29, while 2024 does. Year 0 lies
// below the accepted range of 1 to 9999.
TEST_F(TimeBaseTest, EncodeDateRefusesDatesThatDoNotExist)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
    for (const CivilTime d : {CivilTime{2023, 2, 29}, CivilTime{1900, 2, 29}, CivilTime{2024, 4, 31},
                              CivilTime{2024, 13, 1}, CivilTime{2024, 0, 1}, CivilTime{2024, 1, 0},
                              CivilTime{0, 1, 1}})
        EXPECT_THROW(EncodeDate(d.year, d.month, d.day), ConvertError) << text(d);
}

// Start-up reads LC_TIME from the environment; restores both afterwards.
class StartupTest : public TimeBaseTest
{
protected:
    void SetUp() override
    {
        TimeBaseTest::SetUp();
        // Stays empty when the variable is unset, so TearDown can tell that from a variable set to
        // an empty string.
        if (const char *all = std::getenv("LC_ALL"))
            savedLcAll = all;
        // A null locale only queries. The name is copied because a later setlocale call may
        // overwrite the returned text.
        savedLocale = std::setlocale(LC_TIME, nullptr);
#ifndef _WIN32
        ::setenv("LC_ALL", "C", 1);
#endif
    }

    void TearDown() override
    {
#ifndef _WIN32
        if (savedLcAll)
            ::setenv("LC_ALL", savedLcAll->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
#endif
        std::setlocale(LC_TIME, savedLocale.c_str());
        // Last, so the derived fixture undoes its own changes before the base it was built on.
        TimeBaseTest::TearDown();
    }

    std::optional<std::string> savedLcAll;
    std::string savedLocale;
};

TEST_F(StartupTest, TakesTheEpochTheOffsetAndTheLocaleFormats)
{
    // The seconds differ by 10 between the readings, yet the offset must come out as two hours,
    // because both are cut to the minute.
    clock.utc = {2024, 3, 15, 23, 30, 10, 0};
    clock.local = {2024, 3, 16, 1, 30, 20, 0};
    // Wrong values on purpose: the ones SetUp left would satisfy some checks below even if
    // start-up set nothing.
    UnixEpochDate = 0;
    LocalOffset = 0;
    setLocaleFormats("[%S]", "[%d]");

    TimeBaseStartup();

    EXPECT_EQ(UnixEpochDate, 25569.0);
    EXPECT_NEAR(LocalOffset * 24.0, 2.0, 1e-9);
#ifdef _WIN32
    // The test prefix's user locale is English (United States): "h:mm:ss tt"
    // and "M/d/yyyy", rendered by Windows itself.
    EXPECT_EQ(TimeRendering(0.5 + 1.0 / 86400.0), "12:00:01 PM");
    EXPECT_EQ(DateRendering(45366.0), "3/15/2024");
#else
    EXPECT_EQ(TimeRendering(0.5 + 1.0 / 86400.0), "12:00:01");
    EXPECT_EQ(DateRendering(45366.0), "03/15/24");
#endif
}

// The locale every 12-hour user has: times of day follow it, durations do
// not. On Linux it comes from LC_ALL like any user's; scripts/deps.sh
// generates en_US.UTF-8, and without it the test fails rather than pass
// under the C locale's 24-hour clock.
TEST_F(StartupTest, DurationsIgnoreATwelveHourLocale)
{
    clock.utc = {2024, 3, 15, 8, 0, 0, 0};
    // Equal readings give an offset of zero.
    clock.local = clock.utc;
#ifndef _WIN32
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
#endif

    TimeBaseStartup();

#ifdef _WIN32
    EXPECT_EQ(TimeRendering(9.0 / 24.0 + 61.0 / 86400.0), "9:01:01 AM");
    EXPECT_EQ(DateRendering(45366.0), "3/15/2024");
#else
    // Stops here if start-up did not make the locale active, so the renderings below are not
    // judged under another one.
    ASSERT_STREQ(std::setlocale(LC_TIME, nullptr), "en_US.UTF-8")
        << "en_US.UTF-8 is not generated here: scripts/deps.sh does it";
    EXPECT_EQ(TimeRendering(9.0 / 24.0 + 61.0 / 86400.0), "09:01:01 AM");
    EXPECT_EQ(DateRendering(45366.0), "03/15/2024");
#endif
    // 125 seconds is 00:02:05 on today's date, and hour 0 on a 12-hour clock reads as 12 AM. That
    // is the misreading DurationRendering avoids for the same value.
    EXPECT_EQ(TimeRendering(UnixToLocal(125)), "12:02:05 AM");
    EXPECT_EQ(DurationRendering(UnixToLocal(125)), "00:02:05");
    EXPECT_EQ(DurationRendering(UnixToLocal(0)), "00:00:00");
    EXPECT_EQ(DurationRendering(UnixToLocal(3 * 3600)), "03:00:00");
}

TEST_F(TimeBaseTest, PlatformRenderersTakeOverUntilFormatsAreSetAgain)
{
    setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    setLocaleRenderers(
        [](const CivilTime &t) -> std::optional<std::string> {
            return "T" + std::to_string(t.hour) + "." + std::to_string(t.minute) + "."
                   + std::to_string(t.second);
        },
        [](const CivilTime &d) -> std::optional<std::string> {
            // Refusing some dates lets one test cover both paths: an answer from the renderer and
            // the fall back to the pattern.
            if (d.year < 1971)
                return std::nullopt;
            return "D" + std::to_string(d.day) + "." + std::to_string(d.month) + "."
                   + std::to_string(d.year);
        });
    EXPECT_EQ(TimeRendering(-0.125), "T3.0.0");
    EXPECT_EQ(TimeRendering(45366.75 + 1.0 / 86400.0), "T18.0.1");
    EXPECT_EQ(DateRendering(45366.75), "D15.3.2024");
    EXPECT_EQ(DateRendering(25569.0), "01/01/70"); // refused: the pattern renders it

    // Setting patterns removes both renderers, so the same calls go back to pattern output.
    setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    EXPECT_EQ(TimeRendering(0.125), "03:00:00");
    EXPECT_EQ(DateRendering(45366.75), "03/15/24");
}

} // namespace
