// The listing order of spool file names: case ignored first, then length,
// then bytes; each pair both ways round.
#include "spoolorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OrderCase
{
    const char *first;
    const char *second; // comes after `first`
};

class SpoolOrder : public testing::TestWithParam<OrderCase>
{
};

TEST_P(SpoolOrder, FirstBeforeSecondAndNeverBoth)
{
    const std::string a = GetParam().first;
    const std::string b = GetParam().second;
    EXPECT_TRUE(spoolNameLess(a, b));
    EXPECT_FALSE(spoolNameLess(b, a));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpoolOrder,
    testing::Values(OrderCase{"whod.alpha", "whod.Beta"},
                    OrderCase{"whod.Beta", "whod.gamma"},
                    // A prefix first, whatever the case of the rest.
                    OrderCase{"whod.A", "whod.ab"},
                    OrderCase{"whod.ab", "whod.AbC"},
                    // Equal but for case: the first differing byte, not a later one.
                    OrderCase{"whod.ALPHA", "whod.alpha"},
                    OrderCase{"whod.Ab", "whod.aB"},
                    // Folded, "B" reads as "b": after "_", which lies
                    // between "Z" and "a".
                    OrderCase{"whod._", "whod.B"},
                    OrderCase{"whod.z", "whod.\xc3\xa9"}));

TEST(SpoolOrder, EqualNamesNeitherBefore)
{
    EXPECT_FALSE(spoolNameLess("whod.pc1", "whod.pc1"));
    EXPECT_FALSE(spoolNameLess("", ""));
}

} // namespace
