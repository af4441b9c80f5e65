#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An IPv4 address as a number whose most significant byte is the one written
// first: 10.1.2.3 is 0x0A010203. The platforms convert from their socket
// addresses' network byte order at their edge, so nothing in the core ever
// swaps bytes of an address.
using Ipv4Address = uint32_t;

// An interface's address with its prefix length, or a subnet named by any of
// its addresses and its prefix length (10.20.5.0/24 or 10.20.5.7/24 alike).
struct Ipv4Network
{
    Ipv4Address address = 0;
    int prefixLength = 32; // 0..32

    bool operator==(const Ipv4Network &) const = default;
};

// Four decimal numbers of 0..255 joined by dots and nothing else: no leading
// zeros, which other readers of addresses take for octal, no signs, no blanks.
std::optional<Ipv4Address> parseIpv4(std::string_view text);
std::string dottedIpv4(Ipv4Address address);

// The netmask of a prefix length of 0..32 (24 gives 0xFFFFFF00).
Ipv4Address prefixMask(int prefixLength);
// Whether `address` lies within the prefix of `network`.
bool networkContains(const Ipv4Network &network, Ipv4Address address);
