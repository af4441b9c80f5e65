/*
 * Converts between dotted text and numeric addresses and does prefix arithmetic on the numbers.
 * The parser eats its view from the front, so text left after the fourth number means failure.
 */
#include "ipv4.h"

#include <charconv>

std::optional<Ipv4Address> parseIpv4(std::string_view text)
{
    Ipv4Address address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        // Three digits at most keep the value below 1000, so from_chars cannot overflow; "0"
        // passes and "01" does not.
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0'))
            return std::nullopt;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        text.remove_prefix(digits);
    }
    if (!text.empty())
        return std::nullopt;
    return address;
}

std::string dottedIpv4(Ipv4Address address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
        + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

Ipv4Address prefixMask(int prefixLength)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered here; its mask of 0
    // makes networkContains accept every address.
    if (prefixLength <= 0)
        return 0;
    if (prefixLength >= 32)
        return 0xFFFFFFFF;
    return ~Ipv4Address(0) << (32 - prefixLength);
}

bool networkContains(const Ipv4Network &network, Ipv4Address address)
{
    const Ipv4Address mask = prefixMask(network.prefixLength);
    return (network.address & mask) == (address & mask);
}
