/*
 * Runs buildNeighborTable on own addresses of several shapes and compares the result with lists
 * built by expectedNeighbors or written out. neighborsOf turns the filled part of the table into
 * strings, so whole lists can be compared and entries past the returned count are left alone.
 */
#include "neighbortable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> neighborsOf(const std::string &address)
{
    NeighborTable table;
    // The fullest table in these tests holds 253 addresses, which a uint8_t can still count.
    const uint8_t count = buildNeighborTable(address, table);
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(table[std::size_t(i)].Address);
    return addresses;
}

// The subnet's addresses 1..253 except `own`, in ascending order.
std::vector<std::string> expectedNeighbors(const std::string &prefix, int own)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 253; ++i)
        if (i != own)
            addresses.push_back(prefix + std::to_string(i));
    return addresses;
}

TEST(NeighborTable, OtherHostsOfTheSubnetInAscendingOrder)
{
    const struct { const char *own; const char *prefix; int self; std::size_t count; } cases[] = {
        {"10.1.2.3", "10.1.2.", 3, 252},
        {"10.1.2.254", "10.1.2.", 0, 253},
        {"10.1.2.0", "10.1.2.", 0, 253},
        {"192.168.100.253", "192.168.100.", 253, 252},
        {"127.0.0.1", "127.0.0.", 1, 252},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> got = neighborsOf(c.own);
        EXPECT_EQ(got.size(), c.count) << c.own;
        EXPECT_EQ(got, expectedNeighbors(c.prefix, c.self)) << c.own;
    }
}

TEST(NeighborTable, SpotChecksAroundTheOwnAddress)
{
    const std::vector<std::string> got = neighborsOf("10.1.2.3");
    // A shorter table ends the test here, before got[251] would read past its end.
    ASSERT_EQ(got.size(), 252u);
    EXPECT_EQ(got[0], "10.1.2.1");
    EXPECT_EQ(got[1], "10.1.2.2");
    EXPECT_EQ(got[2], "10.1.2.4");
    EXPECT_EQ(got[251], "10.1.2.253");
}

TEST(NeighborTable, NoSubnetGivesAnEmptyTable)
{
    for (const char *own : {"", "localhost", "10.", ".", "7"}) {
        EXPECT_TRUE(neighborsOf(own).empty()) << '"' << own << '"';
    }
}

TEST(NeighborTable, AddressIsCutTo15Characters)
{
    // Only the first 15 characters count, so "10.100.200.3000" is this
    // daemon's own address and 10.100.200.3 is still a neighbour.
    const std::vector<std::string> got = neighborsOf("10.100.200.30001");
    ASSERT_EQ(got.size(), 253u);
    EXPECT_EQ(got[2], "10.100.200.3");
}

} // namespace
