/*
 * Lists this host's IPv4 addresses, loopback included, in host byte order with their prefix
 * lengths; an empty result means failure only when error is nonzero.
 */
#include "ipv4networks.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <ifaddrs.h>
#include <netinet/in.h>

std::vector<Ipv4Network> localIpv4Networks(int &error)
{
    error = 0;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = errno;
        return {};
    }
    std::vector<Ipv4Network> networks;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // An entry can have no address at all, so the null test must precede reading the family.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        const auto *mask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask);
        networks.push_back({ntohl(address->sin_addr.s_addr), std::popcount(ntohl(mask->sin_addr.s_addr))});
    }
    ::freeifaddrs(list);
    return networks;
}
