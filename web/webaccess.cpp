#include "webaccess.h"

#include "reach.h"

#include <algorithm>

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isLoopback(Ipv4Address address)
{
    return (address >> 24) == 127;
}

bool within(const std::vector<Ipv4Network> &networks, Ipv4Address address)
{
    return std::any_of(networks.begin(), networks.end(),
                       [address](const Ipv4Network &network) { return networkContains(network, address); });
}

} // namespace

std::optional<std::vector<Ipv4Network>> parseAccessList(std::string_view text, std::string &report)
{
    std::vector<Ipv4Network> networks;
    if (trimmed(text).empty())
        return networks;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = trimmed(text.substr(start, comma - start));
        // The reach's "from:" item is this rule already: a subnet whose
        // records are taken. A lone address is its /32.
        std::string asReach = "from:" + std::string(item);
        if (item.find('/') == std::string_view::npos)
            asReach += "/32";
        const ParsedReach parsed = parseReach(asReach);
        // A reach of only from: items sends to the /24 as well: that item is
        // the reach's own, not ours.
        const auto from = std::find_if(parsed.reach.items.begin(), parsed.reach.items.end(),
                                       [](const ReachItem &r) { return r.kind == ReachItem::Kind::From; });
        if (item.empty() || item.find(',') != std::string_view::npos || !parsed.refusal.empty()
            || from == parsed.reach.items.end()) {
            report = "\"" + std::string(item) + "\" is not a client address; allowed: A.B.C.D or A.B.C.D/N "
                     "(N from 8 to 32), joined by commas";
            return std::nullopt;
        }
        networks.push_back(from->network);
        start = comma + 1;
    }
    return networks;
}

std::optional<Ipv4Address> clientIpv4(const std::string &text)
{
    if (text == "::1")
        return 0x7F000001;
    constexpr std::string_view mapped = "::ffff:";
    std::string_view address = text;
    if (address.size() > mapped.size() && std::equal(mapped.begin(), mapped.end(), address.begin(),
                                                      [](char a, char b) { return a == (b | 0x20) || a == b; }))
        address.remove_prefix(mapped.size());
    return parseIpv4(address);
}

WebAccess::WebAccess(AccessLists lists, std::vector<Ipv4Network> ownNetworks)
    : m_lists(std::move(lists)), m_own(std::move(ownNetworks))
{
}

bool WebAccess::mayAskPresent(const std::string &client) const
{
    const std::optional<Ipv4Address> address = clientIpv4(client);
    if (!address)
        return false;
    // The daemon's rule for records: an interface of a very short prefix (a
    // /0 has been seen in a lab) vouches for nobody.
    const bool onTrustedNetwork = std::any_of(m_own.begin(), m_own.end(), [&](const Ipv4Network &network) {
        return trustedNetwork(network) && networkContains(network, *address);
    });
    return isLoopback(*address) || onTrustedNetwork || within(m_lists.allow, *address);
}

bool WebAccess::mayAskHistory(const std::string &client) const
{
    const std::optional<Ipv4Address> address = clientIpv4(client);
    if (!address)
        return false;
    const bool ownAddress = std::any_of(m_own.begin(), m_own.end(),
                                        [&](const Ipv4Network &network) { return network.address == *address; });
    return isLoopback(*address) || ownAddress || within(m_lists.historyAllow, *address);
}
