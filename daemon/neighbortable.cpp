/*
 * Derives the send targets from the own address as text, appending numbers to its prefix without
 * parsing it.
 */
#include "neighbortable.h"

namespace {

constexpr std::size_t AddressWidth = 15;

} // namespace

uint8_t buildNeighborTable(const std::string &ownAddress, NeighborTable &table)
{
    const std::string own = ownAddress.substr(0, AddressWidth);
    // The final character is never taken as the dot: "10.1.2." names no host.
    if (own.size() < 2)
        return 0;
    const std::size_t dot = own.rfind('.', own.size() - 2);
    if (dot == std::string::npos)
        return 0;
    const std::string prefix = own.substr(0, dot + 1);

    uint8_t count = 0;
    for (int i = 1; i <= 253; ++i) {
        std::string candidate = (prefix + std::to_string(i)).substr(0, AddressWidth);
        if (candidate != own)
            table[count++].Address = std::move(candidate);
    }
    return count;
}
