#pragma once

#include <cstdint>
#include <vector>

// One IPv4 address of this machine with the prefix length of its network,
// the address's most significant byte first (10.1.2.3 is 0x0A010203). Not
// the core's Ipv4Network: the IP helper's headers bring a type of the core's
// address's name, so its users and the core's meet only in the endpoint.
struct LocalIpv4Network
{
    uint32_t address;
    int prefixLength;
    bool operator==(const LocalIpv4Network &) const = default;
};

// Every IPv4 address of the machine's interfaces, loopback included, up or
// not, as the IP helper's address table gives them (available from the oldest Windows
// these programs start on). Empty, with `error` set to the system's error
// code, when the table cannot be read.
std::vector<LocalIpv4Network> localIpv4Networks(unsigned long &error);

// The length of a network mask given in host byte order: its leading one
// bits. A mask with a gap (never one an interface holds) counts up to it.
int prefixLengthOfMask(uint32_t mask);
