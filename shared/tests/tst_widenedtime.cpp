/*
 * Checks the widening of a 32-bit seconds field to 64 bits with the help of a reference time.
 * Every row expects the value that matches the field modulo 4294967296 and lies nearest the
 * reference, so the field's sign alone decides nothing.
 */
#include "widenedtime.h"

#include <gtest/gtest.h>

namespace {

struct WideningCase
{
    const char *name;
    int32_t field;
    int64_t near;
    int64_t expected;
    // Makes a failure print the case name instead of the raw bytes of the struct.
    friend void PrintTo(const WideningCase &c, std::ostream *os) { *os << c.name; }
};

class WidenedUnixTime : public ::testing::TestWithParam<WideningCase>
{
};

TEST_P(WidenedUnixTime, IsTheTimeNearestTheReading)
{
    const WideningCase &c = GetParam();
    EXPECT_EQ(widenedUnixTime(c.field, c.near), c.expected);
}

constexpr int64_t March2026 = 1773153000; // 2026-03-10T14:30:00Z
// Past INT32_MAX, so the rows cast it through uint32_t and the field holds 2214950400 - 4294967296
// = -2080016896.
constexpr int64_t March2040 = 2214950400; // 2040-03-10T00:00:00Z

// Read at 2147483649, a field of 0 is 2147483649 seconds from 0 but 2147483647 from 4294967296, so
// the later time wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, WidenedUnixTime,
    ::testing::Values(
        WideningCase{"Today", int32_t(March2026 - 100), March2026, March2026 - 100},
        WideningCase{"Epoch", 0, March2026, 0},
        WideningCase{"LastSignedSecond", INT32_MAX, March2026, 2147483647},
        // 2038-01-19T03:14:08Z, which the signed reading makes 1901.
        WideningCase{"FirstSecondPast2038", INT32_MIN, March2026, 2147483648},
        WideningCase{"In2040ReadIn2026", int32_t(uint32_t(March2040)), March2026, March2040},
        WideningCase{"In2040ReadIn2040", int32_t(uint32_t(March2040 - 60)), March2040, March2040 - 60},
        // 2026 read in 2040: still behind, not 136 years ahead.
        WideningCase{"In2026ReadIn2040", int32_t(March2026), March2040, March2026},
        // 2106-02-07T06:28:15Z, the last time 32 bits hold.
        WideningCase{"Last2106Second", -1, 4294967295 - 3600, 4294967295},
        // 68 years after 1970 and no further: 1970 read in 2038 stays 1970.
        WideningCase{"EpochReadAtItsFarthest", 0, 2147483647, 0},
        WideningCase{"PastTheFarthestWrapsAhead", 0, 2147483649, 4294967296},
        WideningCase{"BeforeTheEpochNearIt", -5, 0, -5}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
