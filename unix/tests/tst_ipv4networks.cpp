// The machine's IPv4 networks as getifaddrs gives them. Read only: nothing
// is sent.
#include "ipv4networks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(LocalIpv4Networks, LoopbackIsAmongThem)
{
    int error = -1;
    const std::vector<Ipv4Network> networks = localIpv4Networks(error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(std::find(networks.begin(), networks.end(), Ipv4Network{0x7F000001, 8}), networks.end());
}

} // namespace
