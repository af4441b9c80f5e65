/*
 * Turns the reach text into items, the items into send targets, and decides whose datagrams are
 * accepted. parseReach looks at the text alone; planSends resolves the parsed items against the
 * own address and the interfaces, so it can be run again when these change. Faults travel as
 * report text: an empty string means success in the parsing helpers, and a plan that cannot be
 * made carries its refusal instead of targets. senderAccepted reads the same items but only those
 * that name a network, beside the interfaces' own networks.
 */
#include "reach.h"

#include "neighbortable.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace {

const std::string AllowedItems =
    "/24, broadcast, multicast, multicast:T (T from 1 to 32), A.B.C.D/N (N from 24 to 32), "
    "A.B.C.D, from:A.B.C.D/N (N from 8 to 32)";

std::string quoted(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

std::string itemReport(std::string_view item, const std::string &what)
{
    return "reach item " + quoted(item) + ": " + what;
}

std::string_view trimmed(std::string_view text)
{
    // isspace is undefined for negative values, so the characters go through unsigned char first.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Only the text is lowered, so `word` must be given in lower case. It matches a beginning, not a
// whole word: callers check the length or the next character themselves.
bool startsWithWord(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    return std::equal(word.begin(), word.end(), text.begin(), [](char w, char t) {
        return w == std::tolower(static_cast<unsigned char>(t));
    });
}

// A decimal number of one or two digits without a leading zero, within
// [low, high].
std::optional<int> smallNumber(std::string_view text, int low, int high)
{
    // A leading '0' is refused even when it stands alone, so 0 is not accepted whatever `low` is.
    if (text.empty() || text.size() > 2 || text.front() == '0'
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// 0.0.0.0/8, the multicast groups and everything above them name no host
// that a datagram could be addressed to.
bool unicastHost(Ipv4Address address)
{
    return (address >> 24) != 0 && address < 0xE0000000;
}

// "A.B.C.D/N" or, where `hostAllowed`, "A.B.C.D" as a /32.
std::string parseNetwork(std::string_view item, std::string_view text, int lowestPrefix,
                         bool hostAllowed, Ipv4Network &network)
{
    // Without a slash the substr below runs to the end and takes the whole text as the address.
    const std::size_t slash = text.find('/');
    const std::string_view addressText = text.substr(0, slash);
    const std::optional<Ipv4Address> address = parseIpv4(addressText);
    if (!address)
        return itemReport(item, quoted(addressText)
                                    + " is not an IPv4 address; allowed: four numbers from 0 to "
                                      "255 joined by dots, without leading zeros");
    network.address = *address;
    network.prefixLength = 32;
    if (slash == std::string_view::npos) {
        if (!hostAllowed)
            return itemReport(item, "the prefix length is missing; allowed: A.B.C.D/N, N from "
                                        + std::to_string(lowestPrefix) + " to 32");
        return {};
    }
    const std::optional<int> prefix = smallNumber(text.substr(slash + 1), lowestPrefix, 32);
    if (!prefix)
        return itemReport(item, "the prefix length must be a number from "
                                    + std::to_string(lowestPrefix) + " to 32");
    network.prefixLength = *prefix;
    return {};
}

std::string parseItem(std::string_view item, ReachItem &parsed)
{
    // The item's own wording is kept because planSends quotes it in its refusals, long after the
    // reach text was parsed.
    parsed.text = std::string(item);
    if (item == "/24") {
        parsed.kind = ReachItem::Kind::Table24;
        return {};
    }
    // The length check makes "broadcasts" an unknown item instead of a match.
    if (item.size() == 9 && startsWithWord(item, "broadcast")) {
        parsed.kind = ReachItem::Kind::Broadcast;
        return {};
    }
    // startsWithWord has proved nine characters, so item[9] is read only when there is a tenth.
    // "multicastx" falls through to the unknown item report.
    if (startsWithWord(item, "multicast") && (item.size() == 9 || item[9] == ':')) {
        parsed.kind = ReachItem::Kind::Multicast;
        if (item.size() == 9)
            return {};
        // "multicast:4" leaves "4" here; "multicast:" leaves an empty text, which smallNumber
        // refuses.
        const std::optional<int> ttl = smallNumber(item.substr(10), 1, MaxTimeToLive);
        if (!ttl)
            return itemReport(item, "the time-to-live must be a number from 1 to 32");
        parsed.timeToLive = *ttl;
        return {};
    }
    if (startsWithWord(item, "from:")) {
        parsed.kind = ReachItem::Kind::From;
        std::string report = parseNetwork(item, item.substr(5), 8, false, parsed.network);
        if (report.empty() && !unicastHost(parsed.network.address))
            report = itemReport(item, dottedIpv4(parsed.network.address)
                                          + " names no sender; allowed: 1.0.0.0 to "
                                            "223.255.255.255");
        return report;
    }
    // A leading digit is enough to read the item as an address, so "10.1" gets the report about
    // addresses, not the one about unknown items.
    if (!item.empty() && item.front() >= '0' && item.front() <= '9') {
        parsed.kind = ReachItem::Kind::Subnet;
        std::string report = parseNetwork(item, item, 24, true, parsed.network);
        if (report.empty() && !unicastHost(parsed.network.address))
            report = itemReport(item, dottedIpv4(parsed.network.address)
                                          + " is no host address; allowed: 1.0.0.0 to "
                                            "223.255.255.255");
        return report;
    }
    return "reach item " + quoted(item) + " is not known; allowed, joined by commas: "
        + AllowedItems;
}

} // namespace

ParsedReach parseReach(std::string_view text)
{
    ParsedReach result;
    // Only a wholly blank text means the default. An empty item between commas, as in
    // "/24,,broadcast", reaches parseItem and is refused.
    if (trimmed(text).empty()) {
        result.reach.items.push_back({ReachItem::Kind::Table24, "/24", {}, 1});
        return result;
    }
    bool targetNamed = false;
    for (;;) {
        const std::size_t comma = text.find(',');
        ReachItem item;
        const std::string report = parseItem(trimmed(text.substr(0, comma)), item);
        // One bad item discards the items already parsed, so a result never holds part of a reach
        // beside a report.
        if (!report.empty())
            return {{}, report};
        targetNamed = targetNamed || item.kind != ReachItem::Kind::From;
        result.reach.items.push_back(std::move(item));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (!targetNamed)
        result.reach.items.insert(result.reach.items.begin(),
                                  {ReachItem::Kind::Table24, "/24", {}, 1});
    return result;
}

namespace {

// Collects the targets of one plan in the order the items name them, each address once and the own
// address left out.
class PlanBuilder
{
public:
    PlanBuilder(const std::string &ownAddress) : m_ownAddress(ownAddress)
    {
        if (const std::optional<Ipv4Address> own = parseIpv4(ownAddress))
            m_ownDotted = dottedIpv4(*own);
    }

    // False once the unicast targets are too many, with the report set.
    bool add(const std::string &address, const Delivery &delivery, const ReachItem &item)
    {
        // Overlapping items are no fault, so a skipped address returns true and planning goes on.
        // The insert comes last in the condition: the own address never enters the set.
        if (address == m_ownAddress || address == m_ownDotted || !m_seen.insert(address).second)
            return true;
        plan.targets.push_back({address, delivery});
        // Broadcast and multicast targets do not count towards the limit. The target that exceeds
        // it is already in the list by now, so the whole list is cleared and the refusal stands
        // alone.
        if (delivery.kind == Delivery::Kind::Unicast && ++m_unicast > MaxUnicastTargets) {
            plan.targets.clear();
            const std::string limit = std::to_string(MaxUnicastTargets);
            plan.refusal = "reach item " + quoted(item.text)
                + " brings the unicast targets to more than " + limit + "; allowed: at most "
                + limit + " in all";
            return false;
        }
        return true;
    }

    SendPlan plan;

private:
    // This is a reference, so the string given to the constructor must outlive the builder.
    const std::string &m_ownAddress;
    std::string m_ownDotted;
    std::set<std::string> m_seen;
    int m_unicast = 0;
};

// The interface that holds the own address, or the report why there is none.
const Ipv4Network *ownInterface(const ReachItem &item, const std::string &ownAddress,
                                const std::vector<Ipv4Network> &networks, std::string &report)
{
    // An own address that is empty or does not parse ends in the same report as one that no
    // interface holds. The pointer returned on success leads into `networks` and holds only while
    // that vector is unchanged.
    const std::optional<Ipv4Address> own = parseIpv4(ownAddress);
    const auto found = !own ? networks.end()
                            : std::find_if(networks.begin(), networks.end(),
                                           [&](const Ipv4Network &n) { return n.address == *own; });
    if (found == networks.end()) {
        report = itemReport(item.text, "no interface holds the own address ("
                                           + (ownAddress.empty() ? std::string("none: the host "
                                                                               "name resolves to "
                                                                               "no IPv4 address")
                                                                 : ownAddress)
                                           + "); allowed only when the host name resolves to an "
                                             "address of one of this machine's interfaces");
        return nullptr;
    }
    return &*found;
}

} // namespace

// Too many unicast targets end the planning at once, and that refusal wins even when an earlier
// item is awaiting an address. Otherwise the first awaiting report replaces the targets of every
// item, so a plan is either complete or empty.
SendPlan planSends(const Reach &reach, const std::string &ownAddress,
                   const std::vector<Ipv4Network> &networks)
{
    PlanBuilder builder(ownAddress);
    // The first item that cannot be planned on this address; the items after
    // it are planned all the same, so that a fault of the reach's own (too
    // many targets) is found now, not once the address has come.
    std::string awaiting;
    const auto await = [&awaiting](std::string report) {
        if (awaiting.empty())
            awaiting = std::move(report);
    };
    for (const ReachItem &item : reach.items) {
        std::string report;
        switch (item.kind) {
        case ReachItem::Kind::Table24: {
            NeighborTable table;
            // An own address without a subnet gives a count of 0: the item then adds nothing and
            // reports nothing.
            const uint8_t count = buildNeighborTable(ownAddress, table);
            for (std::size_t i = 0; i < count; ++i)
                if (!builder.add(table[i].Address, {}, item))
                    return builder.plan;
            break;
        }
        case ReachItem::Kind::Broadcast: {
            const Ipv4Network *interface = ownInterface(item, ownAddress, networks, report);
            if (!interface) {
                await(report);
                break;
            }
            if (interface->prefixLength > 30) {
                await(itemReport(item.text, "the interface holding " + ownAddress + " is a /"
                                                + std::to_string(interface->prefixLength)
                                                + " and has no broadcast address; allowed on a "
                                                  "prefix of 30 or shorter"));
                break;
            }
            const Ipv4Address address = interface->address | ~prefixMask(interface->prefixLength);
            // The result can be ignored: add returns false only for a unicast target.
            builder.add(dottedIpv4(address), {Delivery::Kind::Broadcast, {}, 1}, item);
            break;
        }
        case ReachItem::Kind::Multicast:
            if (!ownInterface(item, ownAddress, networks, report)) {
                await(report);
                break;
            }
            // ownInterface has found the own address among the interfaces, so it parses here and
            // the optional holds a value.
            builder.add(WhoGroup, {Delivery::Kind::Multicast, dottedIpv4(*parseIpv4(ownAddress)),
                                   item.timeToLive},
                        item);
            break;
        case ReachItem::Kind::Subnet: {
            const Ipv4Address mask = prefixMask(item.network.prefixLength);
            Ipv4Address first = item.network.address & mask;
            Ipv4Address last = first | ~mask;
            if (item.network.prefixLength == 32)
                first = last = item.network.address;
            else if (item.network.prefixLength < 31)
                ++first, --last;
            for (Ipv4Address host = first; host <= last; ++host)
                if (!builder.add(dottedIpv4(host), {}, item))
                    return builder.plan;
            break;
        }
        case ReachItem::Kind::From:
            break;
        }
    }
    // The third value is set for these refusals alone, which tells them from a reach that names
    // too many targets whatever the address is.
    if (!awaiting.empty())
        return {{}, std::move(awaiting), true};
    return builder.plan;
}

std::string describeTargets(const std::vector<SendTarget> &targets)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < targets.size();) {
        const SendTarget &target = targets[i];
        switch (target.delivery.kind) {
        case Delivery::Kind::Broadcast:
            parts.push_back("broadcast " + target.address);
            ++i;
            continue;
        case Delivery::Kind::Multicast:
            parts.push_back("multicast " + target.address + " via " + target.delivery.interfaceAddress
                            + " (time-to-live " + std::to_string(target.delivery.timeToLive) + ")");
            ++i;
            continue;
        case Delivery::Kind::Unicast:
            break;
        }
        const std::optional<Ipv4Address> first = parseIpv4(target.address);
        std::size_t end = i + 1;
        // Each further target must be exactly its distance from the first one higher. An address
        // that does not parse compares unequal and ends the run; as the first of a run it stands
        // by itself.
        while (first && end < targets.size()
               && targets[end].delivery.kind == Delivery::Kind::Unicast
               && parseIpv4(targets[end].address) == *first + Ipv4Address(end - i))
            ++end;
        parts.push_back(end - i == 1 ? target.address
                                     : target.address + " to " + targets[end - 1].address);
        i = end;
    }
    if (parts.empty())
        return "nobody";
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += ", " + parts[i];
    return text;
}

// A longer prefix is a smaller network, so an interface on a very wide prefix does not count here.
bool trustedNetwork(const Ipv4Network &network)
{
    return network.prefixLength >= ShortestTrustedPrefix;
}

bool subnetEdge(Ipv4Address sender, const std::vector<Ipv4Network> &networks)
{
    return std::any_of(networks.begin(), networks.end(), [sender](const Ipv4Network &network) {
        if (!trustedNetwork(network) || network.prefixLength > 30
            || !networkContains(network, sender))
            return false;
        const Ipv4Address host = sender & ~prefixMask(network.prefixLength);
        return host == 0 || host == ~prefixMask(network.prefixLength);
    });
}

bool senderAccepted(Ipv4Address sender, const std::vector<Ipv4Network> &networks,
                    const Reach &reach)
{
    // This comes before both ways of being accepted, so a "from:" item that covers such an address
    // does not let it in.
    if (subnetEdge(sender, networks))
        return false;
    const auto within = [sender](const Ipv4Network &network) {
        return networkContains(network, sender);
    };
    // An interface network below the shortest trusted prefix admits nobody by itself; its senders
    // need a reach item that covers them.
    if (std::any_of(networks.begin(), networks.end(), [&](const Ipv4Network &network) {
            return trustedNetwork(network) && within(network);
        }))
        return true;
    return std::any_of(reach.items.begin(), reach.items.end(), [&](const ReachItem &item) {
        return (item.kind == ReachItem::Kind::Subnet || item.kind == ReachItem::Kind::From)
            && within(item.network);
    });
}
