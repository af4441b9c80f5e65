#include "ipv4networks.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

int prefixLengthOfMask(uint32_t mask)
{
    int length = 0;
    while (length < 32 && (mask & (0x80000000u >> length)))
        ++length;
    return length;
}

std::vector<LocalIpv4Network> localIpv4Networks(unsigned long &error)
{
    // The table can grow between asking its size and reading it (an
    // interface coming up): ask again, a bounded number of times.
    std::vector<unsigned char> buffer(sizeof(MIB_IPADDRTABLE) + 16 * sizeof(MIB_IPADDRROW));
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = ULONG(buffer.size());
        error = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE *>(buffer.data()), &size, FALSE);
        if (error == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size);
            continue;
        }
        if (error != NO_ERROR)
            return {};
        const auto *table = reinterpret_cast<const MIB_IPADDRTABLE *>(buffer.data());
        std::vector<LocalIpv4Network> networks;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_IPADDRROW &row = table->table[i];
            // An adapter without an address lists 0.0.0.0 with mask 0.0.0.0:
            // taken as a network it would admit every sender there is.
            if (row.dwAddr == 0)
                continue;
            networks.push_back({ntohl(row.dwAddr), prefixLengthOfMask(ntohl(row.dwMask))});
        }
        return networks;
    }
    return {};
}
