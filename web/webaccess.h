#pragma once

// Who may ask what, and by which name. The present (the page, /api/now,
// /metrics, the events) is for clients on the machine's own networks,
// loopback included, and those of both allowed lists: the same rule as the
// daemon's for records, since every host already tells the whole link who is
// logged in now. The past is a record of people: the history, the usage and
// the day chart answer only the machine itself (any of its own addresses)
// and the history-allowed list, and then only with the history's key
// (historykey.h): loopback is every local user, not the administrator.
// Requests are answered only under the names the server knows, so that a
// page of another site, its name turned to this address, cannot read it.

#include "ipv4.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AccessLists
{
    std::vector<Ipv4Network> allow;
    std::vector<Ipv4Network> historyAllow;
    // Names besides the machine's own that requests may ask for (a reverse
    // proxy's), as parseServerNames gives them.
    std::vector<std::string> serverNames;
};

// Items "A.B.C.D/N" (N 8..32) or "A.B.C.D" joined by commas, blanks around an
// item ignored; an empty text is an empty list. On a bad item: nothing, and
// `report` says which item and what is allowed.
std::optional<std::vector<Ipv4Network>> parseAccessList(std::string_view text, std::string &report);

// The client's IPv4 address from the socket's text; an IPv4-mapped IPv6
// address counts as its IPv4 address, "::1" as 127.0.0.1. Any other IPv6
// address: nothing.
std::optional<Ipv4Address> clientIpv4(const std::string &text);

// Names "office.example.org" joined by commas, blanks around an item ignored;
// lower case, a trailing dot dropped. On a bad item: nothing, and `report`
// says which item and what is allowed.
std::optional<std::vector<std::string>> parseServerNames(std::string_view text, std::string &report);

// The name a Host header asks for: the port cut off, lower case, a trailing
// dot dropped; an IPv6 literal keeps its brackets. Nothing when the header
// is no host and port.
std::optional<std::string> askedName(std::string_view host);

class WebAccess
{
public:
    // `machineNames`: the machine's host name and its fully qualified one.
    WebAccess(AccessLists lists, std::vector<Ipv4Network> ownNetworks, std::vector<std::string> machineNames = {});

    // Whoever may ask the history may see the present too.
    bool mayAskPresent(const std::string &client) const;
    // The address's side only: the key is the routes' to check.
    bool mayAskHistory(const std::string &client) const;
    // Whether a request whose Host header is `host` is answered: no header
    // (HTTP/1.0), an IP literal, "localhost", the machine's names and the
    // server names.
    bool answersName(const std::string &host) const;

private:
    AccessLists m_lists;
    std::vector<Ipv4Network> m_own; // the interfaces' addresses with their prefixes
    std::vector<std::string> m_names;
};
