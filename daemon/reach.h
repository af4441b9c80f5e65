#pragma once

#include "ipv4.h"
#include "udpendpoint.h"

#include <string>
#include <string_view>
#include <vector>

// The reach: where the daemon's announcements go, and from where beyond the
// machine's own networks records are taken. It is one text of items joined
// by commas (blanks around an item are ignored):
//
//   /24               the other hosts 1..253 of the own address's /24 (the
//                     neighbour table; the default)
//   broadcast         the directed broadcast address of the interface that
//                     holds the own address: the whole link, whatever its size
//   multicast[:T]     the group 224.0.1.3 with time-to-live T (1..32, default
//                     1), sent through the interface that holds the own
//                     address; the server joins the group there
//   A.B.C.D/N         every host of that subnet (N 24..32; the network and
//                     broadcast addresses left out below /31); its records
//                     are taken
//   A.B.C.D           that one host; its records are taken
//   from:A.B.C.D/N    sends nothing; records from that subnet (N 8..32, A
//                     1..223) are taken
//
// An empty text is the default. A reach of only from: items sends to the
// /24 as well. A target named twice is sent once, the own address never.
struct ReachItem
{
    enum class Kind { Table24, Broadcast, Multicast, Subnet, From };

    Kind kind = Kind::Table24;
    std::string text;    // as written, for reports
    Ipv4Network network; // Subnet (a host is a /32), From
    int timeToLive = 1;  // Multicast

    bool operator==(const ReachItem &) const = default;
};

struct Reach
{
    // In the order written; never empty once parsed.
    std::vector<ReachItem> items;
};

// The group registered for the service "who".
inline constexpr const char *WhoGroup = "224.0.1.3";
inline constexpr int MaxTimeToLive = 32;
// The whole machine's neighbour table holds 1,024 entries on Linux by
// default; a daemon that addresses more hosts than that overflows it, and
// the hosts late in its list get nothing.
inline constexpr int MaxUnicastTargets = 1024;

// A reach read from its text, or the one report saying which item cannot be
// read and what is allowed (then `reach` is empty).
struct ParsedReach
{
    Reach reach;
    std::string refusal;
};
ParsedReach parseReach(std::string_view text);

// One datagram's destination: the client's host and how it is reached.
struct SendTarget
{
    std::string address; // dotted
    Delivery delivery;

    bool operator==(const SendTarget &) const = default;
};

// Every destination of one announcement, in the order of the reach's items,
// or the report why the reach cannot be used on this machine (then no
// targets): more than MaxUnicastTargets unicast targets, or broadcast or
// multicast with no interface holding the own address, or broadcast on an
// interface of /31 or /32.
struct SendPlan
{
    std::vector<SendTarget> targets;
    std::string refusal;
    // The refusal comes from the own address or the interfaces, which may
    // change while the daemon runs (an address from DHCP, a dock, a VPN);
    // the other refusals are the reach's own and stay, and come first.
    bool awaitsNetwork = false;
};
// `ownAddress` is the local address text as the server endpoint gives it;
// the /24 item fills exactly the neighbour table built from it.
// `networks` are the machine's interfaces.
SendPlan planSends(const Reach &reach, const std::string &ownAddress,
                   const std::vector<Ipv4Network> &networks);

// The targets in a few words for a report line: runs of consecutive
// unicast addresses as "A to B", then "broadcast X" and "multicast G via I
// (time-to-live T)", joined by commas; "nobody" when there are none.
std::string describeTargets(const std::vector<SendTarget> &targets);

// An interface with a shorter prefix than this (a /0 has been seen in a lab)
// would make every sender one of its own: it vouches for nobody, as from:
// takes none that short either.
inline constexpr int ShortestTrustedPrefix = 8;

// Whether `network` may vouch for its senders.
bool trustedNetwork(const Ipv4Network &network);

// Whether `sender` is the network or the broadcast address of one of the
// machine's trusted networks of a /30 or wider: no host sends from those,
// so whatever comes from them is forged.
bool subnetEdge(Ipv4Address sender, const std::vector<Ipv4Network> &networks);

// Whether a record from `sender` may be stored: it lies within the prefix of
// one of the machine's trusted interfaces, loopback included, or within a
// subnet or host the reach names (A.B.C.D/N, A.B.C.D, from:), and is no
// subnetEdge(). The sender's port does not matter: the fallback sends from
// ports other than 513.
bool senderAccepted(Ipv4Address sender, const std::vector<Ipv4Network> &networks,
                    const Reach &reach);
