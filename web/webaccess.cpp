/*
 * Decides whether a client address may ask for the present or the history, and whether a request's
 * host name is one this machine answers to. parseServerNames and parseAccessList turn comma-joined
 * settings into lists, giving either the whole list or nothing with a report. WebAccess holds such
 * lists with the machine's own networks and names; its checks read the client through clientIpv4
 * and the host through askedName, and refuse text these cannot read, save an empty host. Names are
 * compared exactly, so both sides have to pass through dnsName first.
 */
#include "webaccess.h"

#include "reach.h"

#include <algorithm>
#include <cctype>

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

std::string lowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

// A DNS name as a Host header or --server-name gives it, lower case, its
// trailing dot dropped; nothing when it is none.
std::optional<std::string> dnsName(std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return std::nullopt;
    // Characters since the last dot. A dot that finds it at 0 ends an empty label, so ".a" and
    // "a..b" are refused; past 63 the label is too long for DNS.
    std::size_t label = 0;
    for (const char c : text) {
        if (c == '.') {
            if (label == 0)
                return std::nullopt;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
            if (++label > 63)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Only one trailing dot was dropped: "a.." arrives here as "a." with its last label empty.
    if (label == 0)
        return std::nullopt;
    return lowered(text);
}

bool ipv6Literal(std::string_view text)
{
    return text.size() > 2 && text.front() == '[' && text.back() == ']'
        && std::count(text.begin(), text.end(), ':') >= 2
        && std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
}

bool portText(std::string_view text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::vector<std::string>> parseServerNames(std::string_view text, std::string &report)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // The <= lets a trailing comma yield one last, empty item, so "a," is refused, and so is an
    // empty text.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = trimmed(text.substr(start, comma - start));
        const std::optional<std::string> name = dnsName(item);
        if (!name) {
            report = "\"" + std::string(item) + "\" is not a host name; allowed: names such as "
                     "office.example.org (letters, digits, \"-\" and \"_\" between dots), joined by commas";
            return std::nullopt;
        }
        names.push_back(*name);
        start = comma + 1;
    }
    return names;
}

std::optional<std::string> askedName(std::string_view host)
{
    std::string_view name = host;
    // An address in brackets has colons of its own, so the port is looked for after the bracket:
    // "[::1]:8080" gives "[::1]". The brackets stay, as answersName knows an address by them.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !portText(rest.substr(1))))
            return std::nullopt;
        if (!ipv6Literal(name))
            return std::nullopt;
        return lowered(name);
    }
    // Without brackets the first colon must start a port: "Office:8080" gives "office", while a
    // bare "::1" is refused, since ":1" is not all digits.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!portText(host.substr(colon + 1)))
            return std::nullopt;
        name = host.substr(0, colon);
    }
    return dnsName(name);
}

std::optional<std::vector<Ipv4Network>> parseAccessList(std::string_view text, std::string &report)
{
    std::vector<Ipv4Network> networks;
    // Unlike a list of server names, an empty text is valid here and gives an empty list.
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

WebAccess::WebAccess(AccessLists lists, std::vector<Ipv4Network> ownNetworks, std::vector<std::string> machineNames)
    : m_lists(std::move(lists)), m_own(std::move(ownNetworks))
{
    // Names that are no DNS names are skipped. m_lists.serverNames is kept as given, so it has to
    // come in the form parseServerNames returns.
    for (const std::string &name : machineNames) {
        if (const std::optional<std::string> normal = dnsName(name))
            m_names.push_back(*normal);
    }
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
    // The last term makes everyone who may ask for the history able to ask for the present as
    // well, even when only historyAllow names them.
    return isLoopback(*address) || onTrustedNetwork || within(m_lists.allow, *address) || mayAskHistory(client);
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

bool WebAccess::answersName(const std::string &host) const
{
    if (host.empty())
        return true;
    const std::optional<std::string> name = askedName(host);
    if (!name)
        return false;
    // An address is no name a stranger's DNS can point here; "localhost"
    // resolves only to this machine.
    if (name->front() == '[' || parseIpv4(*name) || *name == "localhost")
        return true;
    // askedName has already dropped the port, the trailing dot and the capitals:
    // "OFFICE.example.org.:8080" is looked up as "office.example.org".
    const auto known = [&](const std::vector<std::string> &names) {
        return std::find(names.begin(), names.end(), *name) != names.end();
    };
    return known(m_names) || known(m_lists.serverNames);
}
