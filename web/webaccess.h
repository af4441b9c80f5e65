#pragma once

// Who may ask what. The present (the page, /api/now, /metrics, the events)
// is for clients on the machine's own networks, loopback included, and those
// of the allowed list: the same rule as the daemon's for records, since every
// host already tells the whole link who is logged in now. The past is a
// record of people: the history, the usage and the day chart answer only the
// machine itself (any of its own addresses) and the history-allowed list.

#include "ipv4.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AccessLists
{
    std::vector<Ipv4Network> allow;
    std::vector<Ipv4Network> historyAllow;
};

// Items "A.B.C.D/N" (N 8..32) or "A.B.C.D" joined by commas, blanks around an
// item ignored; an empty text is an empty list. On a bad item: nothing, and
// `report` says which item and what is allowed.
std::optional<std::vector<Ipv4Network>> parseAccessList(std::string_view text, std::string &report);

// The client's IPv4 address from the socket's text; an IPv4-mapped IPv6
// address counts as its IPv4 address, "::1" as 127.0.0.1. Any other IPv6
// address: nothing.
std::optional<Ipv4Address> clientIpv4(const std::string &text);

class WebAccess
{
public:
    WebAccess(AccessLists lists, std::vector<Ipv4Network> ownNetworks);

    bool mayAskPresent(const std::string &client) const;
    bool mayAskHistory(const std::string &client) const;

private:
    AccessLists m_lists;
    std::vector<Ipv4Network> m_own; // the interfaces' addresses with their prefixes
};
