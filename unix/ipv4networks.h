#pragma once

#include "ipv4.h"

#include <vector>

// Every IPv4 address of the machine's interfaces with the prefix length of
// its network, loopback included, up or not, as getifaddrs gives them.
// Empty, with `error` set to errno, when they cannot be read.
std::vector<Ipv4Network> localIpv4Networks(int &error);
