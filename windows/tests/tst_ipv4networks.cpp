// The machine's IPv4 networks as the IP helper gives them.
#include "ipv4networks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Ipv4Networks, MaskLengths)
{
    const struct
    {
        uint32_t mask;
        int length;
    } cases[] = {
        {0x00000000, 0},  {0x80000000, 1},  {0xFF000000, 8},  {0xFFFFFC00, 22},
        {0xFFFFFF00, 24}, {0xFFFFFFFE, 31}, {0xFFFFFFFF, 32}, {0xFF00FF00, 8}, // a gap ends it
    };
    for (const auto &c : cases)
        EXPECT_EQ(prefixLengthOfMask(c.mask), c.length) << std::hex << c.mask;
}

// Loopback is one of them on every machine.
TEST(Ipv4Networks, ListLoopbackWithItsPrefix)
{
    unsigned long error = 1;
    const std::vector<LocalIpv4Network> networks = localIpv4Networks(error);
    EXPECT_EQ(error, 0u);
    EXPECT_NE(std::find(networks.begin(), networks.end(), LocalIpv4Network{0x7F000001, 8}), networks.end());
    for (const LocalIpv4Network &network : networks)
        EXPECT_NE(network.address, 0u);
}

} // namespace
