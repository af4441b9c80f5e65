/*
 * Follows a reach from its text to the datagrams it causes. parseReach turns the text into items,
 * planSends turns the items, the own address and the machine's networks into targets, and
 * senderAccepted uses the same items and networks to judge who may send records here. The later
 * tests run a whole TRwhoDaemon over fake endpoints that write what they are asked to do into one
 * Log, while reports, boxes and spool files are captured. There the reach is set before
 * FormCreate, UpdateData stands for one announcement period, and UDPRwhodData takes in the records
 * queued in the Log.
 */
#include "reach.h"

#include "errorcapture.h"
#include "errorreport.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "trwhodaemon.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Kind = ReachItem::Kind;

// 10.0.0.10 on a /22, loopback beside it.
const std::vector<Ipv4Network> OfficeNetworks = {{0x7F000001, 8}, {0x0A00000A, 22}};

TEST(Ipv4, ReadsOnlyPlainDottedQuads)
{
    const struct
    {
        const char *text;
        std::optional<Ipv4Address> address;
    } cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"192.168.100.254", 0xC0A864FE},
        {"", std::nullopt},
        {"10.1.2", std::nullopt},
        {"10.1.2.3.4", std::nullopt},
        {"10.1.2.256", std::nullopt},
        {"10.1.2.03", std::nullopt},     // octal to other readers
        {"10.1.2.1000", std::nullopt},
        {"10.1.2.-1", std::nullopt},
        {"10.1.2.+1", std::nullopt},
        {"10.1.2.3 ", std::nullopt},
        {"10..2.3", std::nullopt},
        {"10.1.2.3.", std::nullopt},
        {"a.b.c.d", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIpv4(c.text), c.address);
    }
    // The first number of the quad sits in the highest byte: 0x0A, 0x00, 0x03, 0xFF come out as
    // 10, 0, 3, 255. The hexadecimal addresses in the other tests are read the same way.
    EXPECT_EQ(dottedIpv4(0x0A0003FF), "10.0.3.255");
    EXPECT_EQ(dottedIpv4(0), "0.0.0.0");
}

// An empty or blank text means the /24 item, and so does a text of nothing but from: items, since
// those add senders and no targets. The keyword matches in either case, yet the item keeps the
// spelling it was given ("Broadcast"), which later reports can quote.
TEST(ParseReach, ReadsEveryItem)
{
    const struct
    {
        const char *text;
        std::vector<ReachItem> items;
    } cases[] = {
        {"", {{Kind::Table24, "/24", {}, 1}}},
        {"  ", {{Kind::Table24, "/24", {}, 1}}},
        {"/24", {{Kind::Table24, "/24", {}, 1}}},
        {"broadcast", {{Kind::Broadcast, "broadcast", {}, 1}}},
        {"Broadcast", {{Kind::Broadcast, "Broadcast", {}, 1}}},
        {"multicast", {{Kind::Multicast, "multicast", {}, 1}}},
        {"multicast:1", {{Kind::Multicast, "multicast:1", {}, 1}}},
        {"multicast:32", {{Kind::Multicast, "multicast:32", {}, 32}}},
        {"10.20.5.0/24", {{Kind::Subnet, "10.20.5.0/24", {0x0A140500, 24}, 1}}},
        {"10.20.5.7/30", {{Kind::Subnet, "10.20.5.7/30", {0x0A140507, 30}, 1}}},
        {"10.20.5.9", {{Kind::Subnet, "10.20.5.9", {0x0A140509, 32}, 1}}},
        {"10.20.5.9/32", {{Kind::Subnet, "10.20.5.9/32", {0x0A140509, 32}, 1}}},
        // Only from: items: the /24 is sent to as well, first.
        {"from:172.16.0.0/12",
         {{Kind::Table24, "/24", {}, 1}, {Kind::From, "from:172.16.0.0/12", {0xAC100000, 12}, 1}}},
        {"from:10.9.0.0/8",
         {{Kind::Table24, "/24", {}, 1}, {Kind::From, "from:10.9.0.0/8", {0x0A090000, 8}, 1}}},
        {"from:1.0.0.0/8",
         {{Kind::Table24, "/24", {}, 1}, {Kind::From, "from:1.0.0.0/8", {0x01000000, 8}, 1}}},
        {"from:223.255.255.255/32",
         {{Kind::Table24, "/24", {}, 1},
          {Kind::From, "from:223.255.255.255/32", {0xDFFFFFFF, 32}, 1}}},
        {"multicast:2, from:10.0.2.0/24",
         {{Kind::Multicast, "multicast:2", {}, 2}, {Kind::From, "from:10.0.2.0/24", {0x0A000200, 24}, 1}}},
        {"broadcast,10.20.5.0/24,/24",
         {{Kind::Broadcast, "broadcast", {}, 1},
          {Kind::Subnet, "10.20.5.0/24", {0x0A140500, 24}, 1},
          {Kind::Table24, "/24", {}, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedReach parsed = parseReach(c.text);
        // An empty refusal is the sign of success; the items count only then.
        EXPECT_EQ(parsed.refusal, "");
        EXPECT_EQ(parsed.reach.items, c.items);
    }
}

// Any bad item refuses the whole reach. The messages are compared in full because they tell the
// user what would be allowed, and the limits differ by kind: a subnet to send to takes a prefix
// from 24 to 32, a from: item one from 8 to 32.
TEST(ParseReach, RefusesWithOneReportNamingTheItem)
{
    const std::string allowed =
        "allowed, joined by commas: /24, broadcast, multicast, multicast:T (T from 1 to 32), "
        "A.B.C.D/N (N from 24 to 32), A.B.C.D, from:A.B.C.D/N (N from 8 to 32)";
    const std::string address = " is not an IPv4 address; allowed: four numbers from 0 to 255 "
                                "joined by dots, without leading zeros";
    const struct
    {
        const char *text;
        std::string report;
    } cases[] = {
        {"everywhere", "reach item \"everywhere\" is not known; " + allowed},
        {"/23", "reach item \"/23\" is not known; " + allowed},
        {"broadcasts", "reach item \"broadcasts\" is not known; " + allowed},
        {"broadcast,", "reach item \"\" is not known; " + allowed},
        {"broadcast,,multicast", "reach item \"\" is not known; " + allowed},
        {"multicast2", "reach item \"multicast2\" is not known; " + allowed},
        {"multicast:0", "reach item \"multicast:0\": the time-to-live must be a number from 1 to 32"},
        {"multicast:33", "reach item \"multicast:33\": the time-to-live must be a number from 1 to 32"},
        {"multicast:", "reach item \"multicast:\": the time-to-live must be a number from 1 to 32"},
        {"multicast:02", "reach item \"multicast:02\": the time-to-live must be a number from 1 to 32"},
        {"multicast:x", "reach item \"multicast:x\": the time-to-live must be a number from 1 to 32"},
        {"10.20.5.0/23", "reach item \"10.20.5.0/23\": the prefix length must be a number from 24 to 32"},
        {"10.20.5.0/33", "reach item \"10.20.5.0/33\": the prefix length must be a number from 24 to 32"},
        {"10.20.5.0/", "reach item \"10.20.5.0/\": the prefix length must be a number from 24 to 32"},
        {"10.20.5.256/24", "reach item \"10.20.5.256/24\": \"10.20.5.256\"" + address},
        {"10.20.5", "reach item \"10.20.5\": \"10.20.5\"" + address},
        {"10.20.05.1", "reach item \"10.20.05.1\": \"10.20.05.1\"" + address},
        {"224.0.1.3", "reach item \"224.0.1.3\": 224.0.1.3 is no host address; allowed: 1.0.0.0 to "
                      "223.255.255.255"},
        {"0.0.0.0/24", "reach item \"0.0.0.0/24\": 0.0.0.0 is no host address; allowed: 1.0.0.0 to "
                       "223.255.255.255"},
        {"255.255.255.255", "reach item \"255.255.255.255\": 255.255.255.255 is no host address; "
                            "allowed: 1.0.0.0 to 223.255.255.255"},
        {"from:10.0.0.0/7", "reach item \"from:10.0.0.0/7\": the prefix length must be a number from 8 to 32"},
        {"from:10.0.0.0", "reach item \"from:10.0.0.0\": the prefix length is missing; allowed: "
                          "A.B.C.D/N, N from 8 to 32"},
        {"from:host.lan/24", "reach item \"from:host.lan/24\": \"host.lan\"" + address},
        // No sender can be in 0.0.0.0/8, a multicast group or above.
        {"from:0.0.0.0/8", "reach item \"from:0.0.0.0/8\": 0.0.0.0 names no sender; allowed: "
                           "1.0.0.0 to 223.255.255.255"},
        {"from:0.1.2.3/32", "reach item \"from:0.1.2.3/32\": 0.1.2.3 names no sender; allowed: "
                            "1.0.0.0 to 223.255.255.255"},
        {"from:224.0.0.0/8", "reach item \"from:224.0.0.0/8\": 224.0.0.0 names no sender; allowed: "
                             "1.0.0.0 to 223.255.255.255"},
        {"from:240.1.0.0/16", "reach item \"from:240.1.0.0/16\": 240.1.0.0 names no sender; "
                              "allowed: 1.0.0.0 to 223.255.255.255"},
        {"from:255.255.255.255/32", "reach item \"from:255.255.255.255/32\": 255.255.255.255 names no "
                                    "sender; allowed: 1.0.0.0 to 223.255.255.255"},
        // The first bad item is the one reported.
        {"broadcast,nowhere,multicast:99", "reach item \"nowhere\" is not known; " + allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedReach parsed = parseReach(c.text);
        EXPECT_EQ(parsed.refusal, c.report);
        // Items read before the bad one are dropped too: "broadcast,nowhere,multicast:99" leaves
        // no broadcast behind, so a caller cannot go on with half a reach.
        EXPECT_TRUE(parsed.reach.items.empty());
    }
}

// Parses a text the calling test takes to be valid. The check is an EXPECT because GoogleTest's
// ASSERT macros need a function returning void; a refused text therefore fails here, under its own
// name, and the test runs on.
Reach reachOf(const char *text)
{
    const ParsedReach parsed = parseReach(text);
    EXPECT_EQ(parsed.refusal, "") << text;
    return parsed.reach;
}

// The plan for the default reach is held against buildNeighborTable entry by entry, so the two
// cannot drift apart in order, range or handling of odd own addresses. With the own address "" the
// table is empty, and the plan is then empty as well, without being a refusal.
TEST(PlanSends, TheDefaultIsTheNeighbourTableAddressForAddress)
{
    for (const char *own : {"10.1.2.3", "10.1.2.254", "10.1.2.", ""}) {
        SCOPED_TRACE(own);
        NeighborTable table;
        const uint8_t count = buildNeighborTable(own, table);
        const SendPlan plan = planSends(reachOf(""), own, OfficeNetworks);
        EXPECT_EQ(plan.refusal, "");
        // Stops the test on a wrong length, so that the loop does not index past the end of the
        // targets.
        ASSERT_EQ(plan.targets.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(plan.targets[i].address, table[i].Address);
            EXPECT_EQ(plan.targets[i].delivery, Delivery{});
        }
    }
    const SendPlan plan = planSends(reachOf(""), "10.1.2.3", {});
    ASSERT_EQ(plan.targets.size(), 252u);
    EXPECT_EQ(plan.targets[0].address, "10.1.2.1");
    EXPECT_EQ(plan.targets[2].address, "10.1.2.4");
    EXPECT_EQ(plan.targets[251].address, "10.1.2.253");
}

TEST(PlanSends, EachItemsTargets)
{
    const Delivery unicast;
    const struct
    {
        const char *reach;
        std::vector<SendTarget> targets;
    } cases[] = {
        {"broadcast", {{"10.0.3.255", {Delivery::Kind::Broadcast, "", 1}}}},
        {"multicast", {{"224.0.1.3", {Delivery::Kind::Multicast, "10.0.0.10", 1}}}},
        {"multicast:2", {{"224.0.1.3", {Delivery::Kind::Multicast, "10.0.0.10", 2}}}},
        {"multicast,multicast:5", {{"224.0.1.3", {Delivery::Kind::Multicast, "10.0.0.10", 1}}}},
        {"10.20.5.0/30", {{"10.20.5.1", unicast}, {"10.20.5.2", unicast}}},
        {"10.20.5.3/30", {{"10.20.5.1", unicast}, {"10.20.5.2", unicast}}},
        {"10.20.5.4/31", {{"10.20.5.4", unicast}, {"10.20.5.5", unicast}}},
        {"10.20.5.7/32", {{"10.20.5.7", unicast}}},
        {"10.20.5.7", {{"10.20.5.7", unicast}}},
        // The own address is never a target, a repeated one goes once.
        {"10.0.0.10,10.0.0.9/31,10.0.0.8/30", {{"10.0.0.8", unicast}, {"10.0.0.9", unicast}}},
        {"10.20.5.7,broadcast,10.20.5.7", {{"10.20.5.7", unicast}, {"10.0.3.255", {Delivery::Kind::Broadcast, "", 1}}}},
        {"from:10.30.0.0/16,broadcast", {{"10.0.3.255", {Delivery::Kind::Broadcast, "", 1}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reach);
        const SendPlan plan = planSends(reachOf(c.reach), "10.0.0.10", OfficeNetworks);
        EXPECT_EQ(plan.refusal, "");
        EXPECT_EQ(plan.targets, c.targets);
    }
}

// Targets keep the order of the items, and the two kinds of /24 differ in length: a written subnet
// runs from .1 to .254, the /24 item from .1 to .253 without the own address.
TEST(PlanSends, ASubnetItemSendsToEveryHostButTheOwnInOrder)
{
    const SendPlan plan = planSends(reachOf("10.0.1.0/24,/24"), "10.0.0.10", OfficeNetworks);
    ASSERT_EQ(plan.targets.size(), 254u + 252u);
    EXPECT_EQ(plan.targets[0].address, "10.0.1.1");
    EXPECT_EQ(plan.targets[253].address, "10.0.1.254");
    EXPECT_EQ(plan.targets[254].address, "10.0.0.1");
    EXPECT_EQ(plan.targets[262].address, "10.0.0.9");
    EXPECT_EQ(plan.targets[263].address, "10.0.0.11");
    EXPECT_EQ(plan.targets.back().address, "10.0.0.253");

    // An overlap with the /24 is sent once, where it comes first.
    const SendPlan overlap = planSends(reachOf("/24,10.0.0.0/24"), "10.0.0.10", OfficeNetworks);
    // The /24 item has already given .1 to .253 without .10, so the written subnet adds one
    // address, 10.0.0.254.
    ASSERT_EQ(overlap.targets.size(), 252u + 1u);
    EXPECT_EQ(overlap.targets.back().address, "10.0.0.254");
}

// Two sorts of refusal are told apart by awaitsNetwork. True means another address or interface
// may make the plan possible, so a daemon can wait for it; false means the reach itself asks for
// too many targets, and waiting would change nothing.
TEST(PlanSends, RefusesWhatCannotBeSentHere)
{
    const std::string noInterface = "no interface holds the own address (";
    const std::string onlyWhen = "); allowed only when the host name resolves to an address of "
                                 "one of this machine's interfaces";
    // Whether the refusal may end with another address or interface, or is
    // the reach's own whatever the network.
    constexpr bool network = true;
    constexpr bool reach = false;
    const struct
    {
        const char *reach;
        std::string own;
        std::vector<Ipv4Network> networks;
        std::string report;
        bool awaitsNetwork;
    } cases[] = {
        {"broadcast", "10.9.9.9", OfficeNetworks,
         "reach item \"broadcast\": " + noInterface + "10.9.9.9" + onlyWhen, network},
        {"/24,multicast:3", "10.9.9.9", OfficeNetworks,
         "reach item \"multicast:3\": " + noInterface + "10.9.9.9" + onlyWhen, network},
        {"broadcast", "", OfficeNetworks,
         "reach item \"broadcast\": " + noInterface
             + "none: the host name resolves to no IPv4 address" + onlyWhen,
         network},
        {"multicast", "10.0.0.10", {},
         "reach item \"multicast\": " + noInterface + "10.0.0.10" + onlyWhen, network},
        {"broadcast", "10.0.0.10", {{0x0A00000A, 32}},
         "reach item \"broadcast\": the interface holding 10.0.0.10 is a /32 and has no "
         "broadcast address; allowed on a prefix of 30 or shorter",
         network},
        {"broadcast", "10.0.0.10", {{0x0A00000A, 31}},
         "reach item \"broadcast\": the interface holding 10.0.0.10 is a /31 and has no "
         "broadcast address; allowed on a prefix of 30 or shorter",
         network},
        // 252 + 3 × 254 = 1014 fit; a fourth /24 does not.
        {"/24,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24", "10.0.0.10", OfficeNetworks,
         "reach item \"10.1.3.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all",
         reach},
        // 4 × 254 + 6 + 2 = 1024 fit; one host more does not.
        {"from:10.0.0.0/8,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24,10.1.4.0/29,10.1.4.9,"
         "10.1.4.10,10.1.4.11",
         "10.0.0.10", OfficeNetworks,
         "reach item \"10.1.4.11\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all",
         reach},
        // Too many targets whatever the address: said before a broadcast or
        // multicast that has no interface, wherever that stands.
        {"10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24,10.1.4.0/24,broadcast", "", {},
         "reach item \"10.1.4.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all",
         reach},
        {"multicast,broadcast,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24,10.1.4.0/24", "", {},
         "reach item \"10.1.4.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all",
         reach},
        // Of two items that cannot be planned here, the first is said.
        {"10.20.5.0/24,multicast,broadcast", "10.9.9.9", OfficeNetworks,
         "reach item \"multicast\": " + noInterface + "10.9.9.9" + onlyWhen, network},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reach);
        const SendPlan plan = planSends(reachOf(c.reach), c.own, c.networks);
        EXPECT_EQ(plan.refusal, c.report);
        EXPECT_EQ(plan.awaitsNetwork, c.awaitsNetwork);
        // A refused plan holds no targets, even when other items could be planned:
        // "/24,multicast:3" with an own address on no interface does not fall back to the /24.
        EXPECT_TRUE(plan.targets.empty());
    }
    // Exactly at the limit: 252 + 3 × 254 + 10 = 1024.
    const SendPlan full = planSends(
        reachOf("/24,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.1/32,10.1.3.2,10.1.3.3,10.1.3.4,"
                "10.1.3.5,10.1.3.6,10.1.3.7,10.1.3.8,10.1.3.9,10.1.3.10"),
        "10.0.0.10", OfficeNetworks);
    EXPECT_EQ(full.refusal, "");
    EXPECT_FALSE(full.awaitsNetwork);
    EXPECT_EQ(full.targets.size(), 1024u);
}

// Checks both sources of acceptance: the networks the machine is on, and the addresses the reach
// names. Subnets and hosts to send to also count as senders, so a neighbour that is announced to
// can answer without a from: item of its own.
TEST(SenderAccepted, TheMachinesNetworksAndWhatTheReachNames)
{
    const Reach reach = reachOf("broadcast,10.20.5.0/24,10.30.0.7,from:172.16.0.0/12");
    const struct
    {
        Ipv4Address sender;
        bool accepted;
    } cases[] = {
        {0x0A000001, true},  // 10.0.0.1: on the /22
        {0x0A0003FE, true},  // 10.0.3.254: the /22's far end
        {0x0A000400, false}, // 10.0.4.0: just past it
        {0x7F000001, true},  // loopback
        {0x7F0101FE, true},  // 127.1.1.254: loopback's /8
        {0x0A140501, true},  // 10.20.5.1: a named subnet
        {0x0A140601, false}, // 10.20.6.1
        {0x0A1E0007, true},  // 10.30.0.7: a named host
        {0x0A1E0008, false}, // 10.30.0.8
        {0xAC1FFFFF, true},  // 172.31.255.255: from:
        {0xAC200000, false}, // 172.32.0.0
        {0xCB007109, false}, // 203.0.113.9
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(dottedIpv4(c.sender));
        EXPECT_EQ(senderAccepted(c.sender, OfficeNetworks, reach), c.accepted);
    }
    // Nothing beyond the networks without a reach that names it.
    EXPECT_FALSE(senderAccepted(0x0A140501, OfficeNetworks, reachOf("")));
    // A reach that names no senders still accepts those on the machine's own networks.
    EXPECT_TRUE(senderAccepted(0x0A000001, OfficeNetworks, reachOf("")));
}

// What the machine's own networks vouch for: nobody through a prefix
// shorter than /8, and never the network or broadcast address of a /30 or
// wider, even where the reach names it.
TEST(SenderAccepted, ShortPrefixesAndSubnetEdgesVouchForNobody)
{
    const std::vector<Ipv4Network> lab = {{0x7F000001, 8},  {0xC0A80105, 0},  {0xC0A80205, 7},
                                          {0x0A00000A, 22}, {0xAC100105, 30}, {0xAC100209, 31},
                                          {0xAC100311, 32}};
    const Reach reach = reachOf("from:10.0.0.0/8");
    const struct
    {
        Ipv4Address sender;
        bool accepted;
        bool edge;
    } cases[] = {
        {0xCB007109, false, false}, // 203.0.113.9: only the /0 holds it
        {0xC0A80209, false, false}, // 192.168.2.9: only the /7 holds it
        {0x0A000001, true, false},  // 10.0.0.1: the /22
        {0x0A000000, false, true},  // 10.0.0.0: its network address
        {0x0A0003FF, false, true},  // 10.0.3.255: its broadcast address, from: or not
        {0x7F000000, false, true},  // 127.0.0.0
        {0x7FFFFFFF, false, true},  // 127.255.255.255
        {0x7F000001, true, false},  // 127.0.0.1
        {0xAC100104, false, true},  // 172.16.1.4: the /30's network address
        {0xAC100106, true, false},  // 172.16.1.6
        {0xAC100107, false, true},  // 172.16.1.7: the /30's broadcast address
        {0xAC100208, true, false},  // 172.16.2.8: a /31 has no edges
        {0xAC100209, true, false},  // 172.16.2.9
        {0xAC100311, true, false},  // 172.16.3.17: a /32
        {0xC0A80000, false, false}, // 192.168.0.0: an edge of the /7, which counts for nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(dottedIpv4(c.sender));
        EXPECT_EQ(senderAccepted(c.sender, lab, reach), c.accepted);
        EXPECT_EQ(subnetEdge(c.sender, lab), c.edge);
    }
}

// Endpoints over one log, for the daemon as a whole.
struct Log
{
    // What both endpoints were asked to do, in the order it happened. Keeping server and client in
    // one list lets a test see that, for example, the group is set before the socket is opened.
    std::vector<std::string> lines;
    // Records waiting to be read, each with its sender, oldest first.
    std::deque<std::pair<Ipv4Address, std::vector<uint8_t>>> waiting;
};

// A server endpoint without a socket. The host name is fixed, while address and networks are
// public so that a test can change them under a running daemon, as a new lease or a plugged-in
// cable would. Opening and group settings are logged; closing is not.
class ReachServer : public UdpServerEndpoint
{
public:
    explicit ReachServer(Log &log) : m_log(log) {}
    void open() override { m_log.lines.push_back("open"); m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    void setMulticastGroup(const std::string &group, const std::string &interface) override
    {
        m_log.lines.push_back("group " + group + " on " + interface);
    }
    // Hands out one queued record per call and returns its length, or 0 once the queue is empty,
    // in which case buffer and sender stay untouched.
    int read(SocketHandle, std::span<uint8_t> buffer, Ipv4Address &sender) override
    {
        if (m_log.waiting.empty())
            return 0;
        // The binding copies the front entry. It has to, because pop_front destroys that entry
        // before its bytes and sender are used below.
        const auto [from, bytes] = m_log.waiting.front();
        m_log.waiting.pop_front();
        // The whole record is copied, so a test must not queue one longer than the caller's
        // buffer. Those built by record() have 84 bytes.
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        sender = from;
        return int(bytes.size());
    }
    std::string localHostName() override { return "alpha"; }
    std::string localAddress() override { return address; }
    std::vector<Ipv4Network> localNetworks() override
    {
        // Counts how often the daemon asks for the networks, which is how a test sees whether a
        // record caused a new look.
        ++networkReads;
        return networks;
    }

    std::string address = "10.0.0.10";
    std::vector<Ipv4Network> networks = OfficeNetworks;
    int networkReads = 0;

private:
    Log &m_log;
    bool m_open = false;
};

// A client endpoint that logs a line per send instead of sending. Host and delivery are remembered
// by the setters and read in send, so the log shows what was set last before each send; the
// payload is ignored.
class ReachClient : public UdpClientEndpoint
{
public:
    explicit ReachClient(Log &log) : m_log(log) {}
    void setHost(const std::string &host) override { m_host = host; }
    void setPort(const std::string &) override {}
    void setAuthorized(bool) override {}
    void setDelivery(const Delivery &delivery) override { m_delivery = delivery; }
    bool lookUpService() override { return true; }
    void open() override { m_connected = true; }
    bool connected() const override { return m_connected; }
    void send(std::span<const uint8_t>) override
    {
        // Indexed by the value of Delivery::Kind, so the order here must match that enum's.
        const char *kinds[] = {"unicast", "broadcast", "multicast"};
        std::string line = std::string("send ") + kinds[int(m_delivery.kind)] + " " + m_host;
        if (m_delivery.kind == Delivery::Kind::Multicast)
            line += " via " + m_delivery.interfaceAddress + " ttl " + std::to_string(m_delivery.timeToLive);
        m_log.lines.push_back(line);
    }
    void close() override { m_connected = false; }

private:
    Log &m_log;
    std::string m_host;
    Delivery m_delivery;
    bool m_connected = false;
};

class ReachDaemon : public ::testing::Test
{
protected:
    ReachDaemon()
    {
        // The sink is shared by the whole process and this lambda holds the fixture's address, so
        // the destructor has to take it away again before `reports` is gone.
        ErrorReport::setLineSink([this](const std::string &text) { reports.push_back(text); });
    }
    ~ReachDaemon() override
    {
        // Repeats are flushed while the sink still belongs to this test; otherwise a line said
        // here could count as a repeat in the next test. The destructor's body runs before the
        // members are destroyed, so `reports` can still take lines.
        ErrorReport::flushRepeats();
        ErrorReport::setLineSink({});
    }

    std::vector<std::string> sends() const
    {
        std::vector<std::string> result;
        // rfind with start position 0 can match at the beginning only, which makes it a test for
        // the prefix "send ".
        for (const std::string &line : log.lines)
            if (line.rfind("send ", 0) == 0)
                result.push_back(line);
        return result;
    }

    // The order of these members matters. server and client keep references to log, and daemon
    // refers to system, server and client, so each must be declared before its users. Destruction
    // runs backwards: the daemon goes first and the scratch spool last.
    ScratchSpool spool{"tavrin-reach-"};
    ErrorCapture boxes;
    std::vector<std::string> reports;
    Log log;
    FixedSystemSource system;
    ReachServer server{log};
    ReachClient client{log};
    TRwhoDaemon daemon{system, server, client, [](const std::string &) {}};
};

TEST_F(ReachDaemon, AnnouncesToEachTargetWithItsDelivery)
{
    daemon.setReach("multicast:2,broadcast,10.20.5.0/30,from:10.30.0.0/16");
    ASSERT_TRUE(daemon.FormCreate());
    // The group is set before the server opens, or "open" would be the first line. It gets the
    // address of the interface the multicast goes out by.
    EXPECT_EQ(log.lines.front(), "group 224.0.1.3 on 10.0.0.10");
    EXPECT_EQ(sends(), (std::vector<std::string>{
                           "send multicast 224.0.1.3 via 10.0.0.10 ttl 2",
                           "send broadcast 10.0.3.255",
                           "send unicast 10.20.5.1",
                           "send unicast 10.20.5.2",
                       }));
    // The neighbour count belongs to the /24 item. This reach has none, so it stays 0 although
    // there are four targets.
    EXPECT_EQ(daemon.NeighborCount, 0);
    EXPECT_TRUE(daemon.Running);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ReachDaemon, TheDefaultJoinsNoGroupAndSendsTheTable)
{
    ASSERT_TRUE(daemon.FormCreate());
    EXPECT_EQ(log.lines.front(), "open");
    const std::vector<std::string> sent = sends();
    ASSERT_EQ(sent.size(), 252u);
    EXPECT_EQ(sent.front(), "send unicast 10.0.0.1");
    EXPECT_EQ(sent.back(), "send unicast 10.0.0.253");
    EXPECT_EQ(daemon.NeighborCount, 252);
}

// These refusals hold on any network, so FormCreate fails instead of waiting. The first case is
// refused by the parser and the others by the planner, yet the user sees the same: one Stop box
// and one report line with the same text, ended by a full stop.
TEST_F(ReachDaemon, ARefusedReachIsReportedOnceAndNothingStarts)
{
    const struct
    {
        const char *reach;
        std::string report;
    } cases[] = {
        {"multicast:40", "reach item \"multicast:40\": the time-to-live must be a number from 1 to 32"},
        {"/24,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24",
         "reach item \"10.1.3.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all"},
        // No address would make these fit: refused though the broadcast
        // waits for an interface too.
        {"broadcast,10.1.0.0/24,10.1.1.0/24,10.1.2.0/24,10.1.3.0/24,10.1.4.0/24",
         "reach item \"10.1.4.0/24\" brings the unicast targets to more than 1024; allowed: at "
         "most 1024 in all"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reach);
        // Each case gets a daemon, endpoints and log of its own; the fixture's daemon is not
        // started. Only boxes, reports and the spool are shared, and the first two are cleared
        // below before the reach is set.
        Log quiet;
        ReachServer idle{quiet};
        idle.address = "10.9.9.9"; // on no interface: these are refused whatever the address
        ReachClient mute{quiet};
        TRwhoDaemon refused{system, idle, mute, [](const std::string &) {}};
        boxes.boxes.clear();
        reports.clear();
        refused.setReach(c.reach);

        EXPECT_FALSE(refused.FormCreate());
        EXPECT_EQ(refused.refusal(), c.report);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, ErrorReport::Icon::Stop);
        EXPECT_EQ(boxes.boxes[0].text, c.report + ".");
        EXPECT_EQ(reports, std::vector<std::string>{c.report + "."});
        // Neither opened nor sent, and the start button does not start it.
        refused.StartButtonClick();
        // A period that passes after the refusal must do nothing either. The checks below find an
        // empty log, so no socket was opened, and an empty spool, so not even the machine's own
        // record was written.
        refused.UpdateData();
        EXPECT_TRUE(quiet.lines.empty());
        EXPECT_FALSE(refused.Running);
        EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
    }
}

// An 84-byte record from host `name`, as it comes off the wire.
std::vector<uint8_t> record(const std::string &name)
{
    // Zeros fill the record, so the name copied in at byte 12 is ended by the zero after it:
    // "near" takes bytes 12 to 15. The daemon names the spool file after it, here whod.near.
    std::vector<uint8_t> d(84, 0);
    d[0] = d[1] = 1;
    std::copy(name.begin(), name.end(), d.begin() + 12);
    return d;
}

// Covers a known network, a from: range and two strangers, one of which sends three times. Its
// records are all dropped but reported once, and the second stranger gets a line of its own.
TEST_F(ReachDaemon, RecordsFromElsewhereAreDroppedAndEachSenderSaidOnce)
{
    daemon.setReach("from:10.30.0.0/16");
    ASSERT_TRUE(daemon.FormCreate());
    // FormCreate has written the machine's own record. Removing it leaves the directory to the
    // records received, so the comparison below can be exact.
    std::filesystem::remove(spool.path() / "whod.alpha");
    log.waiting = {
        {0x0A000205, record("near")},   // 10.0.2.5: on the /22
        {0xCB007109, record("far")},    // 203.0.113.9
        {0x0A1E0102, record("named")},  // 10.30.1.2: from:
        {0xCB007109, record("far")},
        {0xC6336407, record("other")},  // 198.51.100.7
        {0xCB007109, record("far")},
    };
    daemon.UDPRwhodData(1);

    // A set, because directory iteration gives the files in no fixed order.
    std::set<std::string> stored;
    for (const auto &entry : std::filesystem::directory_iterator(spool.path()))
        stored.insert(entry.path().filename().string());
    EXPECT_EQ(stored, (std::set<std::string>{"whod.near", "whod.named"}));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "record from 203.0.113.9 dropped: the sender is on none of this "
                           "machine's networks and not named by the reach",
                           "record from 198.51.100.7 dropped: the sender is on none of this "
                           "machine's networks and not named by the reach",
                       }));
    // Dropped records go to the report lines alone. A box for each stranger would let the network
    // fill the screen.
    EXPECT_TRUE(boxes.boxes.empty());
}

// Follows the number of times the networks are read. A sender on no known network is worth one new
// look per period; without that limit, a stream of strangers would cause a read for each record.
TEST_F(ReachDaemon, AnInterfaceThatCameSinceIsLookedForOnceAPeriod)
{
    ASSERT_TRUE(daemon.FormCreate());
    std::filesystem::remove(spool.path() / "whod.alpha");
    // Counted from here, so the test does not depend on how often FormCreate reads the networks.
    const int reads = server.networkReads;
    // Records from the machine's known networks cost no look.
    log.waiting = {{0x0A000205, record("near")}};
    daemon.UDPRwhodData(1);
    EXPECT_EQ(server.networkReads, reads);

    // A cable plugged in since: 192.168.7.0/24. Its first record makes the
    // daemon look, and is taken.
    server.networks.push_back({0xC0A80702, 24});
    log.waiting = {{0xC0A80709, record("wifi")}, {0xCB007109, record("far")}, {0xCB007109, record("far")}};
    daemon.UDPRwhodData(1);
    EXPECT_TRUE(std::filesystem::exists(spool.path() / "whod.wifi"));
    EXPECT_FALSE(std::filesystem::exists(spool.path() / "whod.far"));
    // The stranger after it found nothing new: no second look this period.
    EXPECT_EQ(server.networkReads, reads + 1);

    // The next announcement reads them, and a stranger after it makes the
    // daemon look once more.
    daemon.UpdateData();
    // The announcement itself reads the networks once, which makes two since the start of the
    // count.
    EXPECT_EQ(server.networkReads, reads + 2);
    // Two different strangers this time, and still one look: the limit holds for the period, not
    // for each sender.
    log.waiting = {{0xCB00710A, record("far")}, {0xCB00710B, record("far")}};
    daemon.UDPRwhodData(1);
    EXPECT_EQ(server.networkReads, reads + 3);
    EXPECT_FALSE(std::filesystem::exists(spool.path() / "whod.far"));
}

// A network that went away (a VPN's) vouches for nobody from the next
// announcement on, though no sender failed to match since.
TEST_F(ReachDaemon, ANetworkThatWentAwayStopsCountingAtTheNextAnnouncement)
{
    server.networks.push_back({0xAC100005, 12}); // 172.16.0.5/12
    ASSERT_TRUE(daemon.FormCreate());
    log.waiting = {{0xAC100909, record("vpn1")}};
    daemon.UDPRwhodData(1);
    EXPECT_TRUE(std::filesystem::exists(spool.path() / "whod.vpn1"));

    server.networks.pop_back();
    daemon.UpdateData();
    // Another name than before, because whod.vpn1 is still in the spool and would hide whether
    // this record was stored.
    log.waiting = {{0xAC10090A, record("vpn2")}};
    daemon.UDPRwhodData(1);
    EXPECT_FALSE(std::filesystem::exists(spool.path() / "whod.vpn2"));
}

// Started before the network gave its address, the daemon announces from
// the first period after it came, and says so once.
TEST_F(ReachDaemon, AnnouncementsBeginWithTheFirstPeriodAfterTheAddressCame)
{
    server.address = "";
    server.networks = {{0x7F000001, 8}};
    // A missing address is no failure of the start: the daemon runs, sends nothing, and leaves one
    // report line. The period after it adds no second line.
    ASSERT_TRUE(daemon.FormCreate());
    daemon.UpdateData();
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "the host name does not resolve to an IPv4 address: no neighbours, "
                           "nothing is announced until it does"}));

    server.address = "10.0.0.10";
    server.networks = OfficeNetworks;
    daemon.UpdateData();
    const std::vector<std::string> sent = sends();
    ASSERT_EQ(sent.size(), 252u);
    EXPECT_EQ(sent.front(), "send unicast 10.0.0.1");
    EXPECT_EQ(sent.back(), "send unicast 10.0.0.253");
    EXPECT_EQ(daemon.NeighborCount, 252);
    daemon.UpdateData();
    // Two periods of 252 sends each. The reports below show that the second period said nothing
    // more, since its targets had not changed.
    EXPECT_EQ(sends().size(), 504u);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "the host name does not resolve to an IPv4 address: no neighbours, "
                           "nothing is announced until it does",
                           "announcing to 10.0.0.1 to 10.0.0.9, 10.0.0.11 to 10.0.0.253 from now on"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

// When the own address or the machine's networks change, the targets are
// planned anew at the next announcement and the change said in one line; a
// reach that cannot be planned there sends nothing, says so once, and the
// daemon runs on until it can.
TEST_F(ReachDaemon, TheTargetsFollowTheAddressAndTheNetworks)
{
    const std::vector<Ipv4Network> moved = {{0x7F000001, 8}, {0x0A00070A, 24}}; // 10.0.7.10/24
    const std::vector<Ipv4Network> wider = {{0x7F000001, 8}, {0x0A00000A, 23}};
    const std::vector<Ipv4Network> wifi = {{0x7F000001, 8}, {0xC0A80702, 24}}; // 192.168.7.2/24
    // The planner's refusal with the daemon's own ending, which tells the user that it goes on
    // running and waits.
    const std::string cannot = "reach item \"broadcast\": no interface holds the own address "
                               "(10.9.9.9); allowed only when the host name resolves to an address "
                               "of one of this machine's interfaces; nothing is announced until it "
                               "can be planned";
    const struct
    {
        const char *name;
        const char *reach;
        std::string address;
        std::vector<Ipv4Network> networks;
        std::vector<std::string> firstAndLastSends;
        // Sends per announcement. The test makes two announcements, so the log must hold twice as
        // many.
        std::size_t sendCount;
        std::vector<std::string> reports;
        std::string group; // the server's join from then on
    } cases[] = {
        {"another /24", "", "10.0.7.10", moved,
         {"send unicast 10.0.7.1", "send unicast 10.0.7.253"}, 252,
         {"announcing to 10.0.7.1 to 10.0.7.9, 10.0.7.11 to 10.0.7.253 from now on"}, ""},
        {"a wider prefix", "broadcast", "10.0.0.10", wider,
         {"send broadcast 10.0.1.255", "send broadcast 10.0.1.255"}, 1,
         {"announcing to broadcast 10.0.1.255 from now on"}, ""},
        {"the same prefix elsewhere", "broadcast", "10.0.7.10", moved,
         {"send broadcast 10.0.7.255", "send broadcast 10.0.7.255"}, 1,
         {"announcing to broadcast 10.0.7.255 from now on"}, ""},
        {"another interface", "multicast:2", "192.168.7.2", wifi,
         {"send multicast 224.0.1.3 via 192.168.7.2 ttl 2", "send multicast 224.0.1.3 via 192.168.7.2 ttl 2"},
         1, {"announcing to multicast 224.0.1.3 via 192.168.7.2 (time-to-live 2) from now on"},
         "group 224.0.1.3 on 192.168.7.2"},
        {"an address no interface holds", "broadcast", "10.9.9.9", OfficeNetworks, {}, 0, {cannot}, ""},
        {"an address the targets do not depend on", "10.20.5.0/30", "10.0.0.11",
         {{0x7F000001, 8}, {0x0A00000B, 22}}, {"send unicast 10.20.5.1", "send unicast 10.20.5.2"}, 2, {}, ""},
        {"no address", "", "", {{0x7F000001, 8}}, {}, 0,
         {"announcing to nobody (the host name resolves to no IPv4 address) from now on"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Log quiet;
        ReachServer moving{quiet};
        ReachClient heard{quiet};
        TRwhoDaemon roaming{system, moving, heard, [](const std::string &) {}};
        roaming.setReach(c.reach);
        ASSERT_TRUE(roaming.FormCreate());
        // The change comes after a good start, and the log and reports are cleared after it, so
        // what is checked below was caused by the move.
        moving.address = c.address;
        moving.networks = c.networks;
        quiet.lines.clear();
        reports.clear();

        // Called twice on purpose: the first period plans anew and reports the change, the second
        // must send to the same targets without saying it again.
        roaming.UpdateData();
        roaming.UpdateData();
        std::vector<std::string> sent;
        std::vector<std::string> joins;
        for (const std::string &line : quiet.lines) {
            if (line.rfind("send ", 0) == 0)
                sent.push_back(line);
            if (line.rfind("group ", 0) == 0)
                joins.push_back(line);
        }
        EXPECT_EQ(sent.size(), 2 * c.sendCount);
        // front() and back() need a non-empty vector. Cases without sends have empty lists, and a
        // wrong number of sends has been reported by the check above.
        if (!c.firstAndLastSends.empty() && !sent.empty()) {
            EXPECT_EQ(sent.front(), c.firstAndLastSends.front());
            EXPECT_EQ(sent.back(), c.firstAndLastSends.back());
        }
        EXPECT_EQ(reports, c.reports);
        // For multicast the group has to be set again on the new interface, or records sent to it
        // would not be received there. One line over two periods shows that it is done once; the
        // other cases expect none.
        EXPECT_EQ(joins, c.group.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.group});
        EXPECT_TRUE(roaming.Running);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// A reach that could not be planned for a while announces again, and says
// so, once the address is back on an interface.
TEST_F(ReachDaemon, AReachThatCouldNotBePlannedResumes)
{
    daemon.setReach("broadcast");
    ASSERT_TRUE(daemon.FormCreate());
    server.address = "10.9.9.9";
    // Two periods pass without a plan, and the reports at the end hold a single line for both.
    daemon.UpdateData();
    daemon.UpdateData();
    server.address = "10.0.0.10";
    // Drops the sends made at the start, so the one found below comes from the period after the
    // address returned.
    log.lines.clear();
    daemon.UpdateData();
    EXPECT_EQ(sends(), std::vector<std::string>{"send broadcast 10.0.3.255"});
    // The target is the same as at the start, yet it is announced again, because the last thing
    // the user read was that nothing is announced.
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "reach item \"broadcast\": no interface holds the own address (10.9.9.9); "
                           "allowed only when the host name resolves to an address of one of this "
                           "machine's interfaces; nothing is announced until it can be planned",
                           "announcing to broadcast 10.0.3.255 from now on"}));
}

// A reach that cannot be planned on the address or the interfaces of the
// start (a service up before DHCP, or before its name resolves) is no
// refusal: the daemon runs and takes records, says why in one line, never a
// box, sends nothing, and announces from the first period the address
// allows it.
TEST_F(ReachDaemon, AReachThatCannotBePlannedAtStartWaitsForTheAddress)
{
    const Ipv4Network loopback = {0x7F000001, 8};
    const std::string onlyWhen = "; allowed only when the host name resolves to an address of one "
                                 "of this machine's interfaces; nothing is announced until it can "
                                 "be planned";
    // The status at the start tells whether the host name resolves, not whether the reach could be
    // planned: three of the cases start with the plain text although they cannot announce yet.
    const std::string started = "Status: server started.";
    const std::string unresolved = "Status: server started; host name does not resolve.";
    const struct
    {
        const char *name;
        const char *reach;
        std::string address; // at the start
        std::vector<Ipv4Network> networks;
        std::string report;
        std::string status;
        // Once 10.0.0.10/22 is there:
        std::vector<std::string> sends;
        std::string announcing;
        std::string group;
    } cases[] = {
        {"the name resolves to an address not yet on an interface", "broadcast", "10.0.0.10",
         {loopback},
         "reach item \"broadcast\": no interface holds the own address (10.0.0.10)" + onlyWhen,
         started, {"send broadcast 10.0.3.255"}, "announcing to broadcast 10.0.3.255 from now on",
         ""},
        {"the name does not resolve yet", "multicast:2", "", {loopback},
         "reach item \"multicast:2\": no interface holds the own address (none: the host name "
         "resolves to no IPv4 address)" + onlyWhen,
         unresolved, {"send multicast 224.0.1.3 via 10.0.0.10 ttl 2"},
         "announcing to multicast 224.0.1.3 via 10.0.0.10 (time-to-live 2) from now on",
         "group 224.0.1.3 on 10.0.0.10"},
        {"a /32 (a point-to-point link), with other targets", "10.20.5.7,broadcast", "10.0.0.10",
         {loopback, {0x0A00000A, 32}},
         "reach item \"broadcast\": the interface holding 10.0.0.10 is a /32 and has no broadcast "
         "address; allowed on a prefix of 30 or shorter; nothing is announced until it can be "
         "planned",
         started, {"send unicast 10.20.5.7", "send broadcast 10.0.3.255"},
         "announcing to 10.20.5.7, broadcast 10.0.3.255 from now on", ""},
        {"a /31", "broadcast,from:10.30.0.0/16", "10.0.0.10", {loopback, {0x0A00000A, 31}},
         "reach item \"broadcast\": the interface holding 10.0.0.10 is a /31 and has no broadcast "
         "address; allowed on a prefix of 30 or shorter; nothing is announced until it can be "
         "planned",
         started, {"send broadcast 10.0.3.255"}, "announcing to broadcast 10.0.3.255 from now on",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The spool is shared by all cases. A whod.alpha or whod.near left from the case before
        // would let the exists checks below pass without the daemon doing anything.
        for (const auto &entry : std::filesystem::directory_iterator(spool.path()))
            std::filesystem::remove(entry.path());
        // Each case's lines are its own, not repeats of the case before.
        ErrorReport::flushRepeats();
        boxes.boxes.clear();
        reports.clear();
        Log early;
        ReachServer booting{early};
        booting.address = c.address;
        booting.networks = c.networks;
        ReachClient heard{early};
        std::string status;
        TRwhoDaemon waiting{system, booting, heard,
                            [&status](const std::string &text) { status = text; }};
        waiting.setReach(c.reach);
        // Reads the log anew at each call, so after the log is cleared it returns the later sends
        // alone.
        const auto sent = [&early] {
            std::vector<std::string> result;
            for (const std::string &line : early.lines)
                if (line.rfind("send ", 0) == 0)
                    result.push_back(line);
            return result;
        };

        // The counterpart of the refused reaches: the same planner says no, but as the network may
        // still change, the start succeeds, refusal() stays empty and the server is open.
        ASSERT_TRUE(waiting.FormCreate());
        EXPECT_EQ(waiting.refusal(), "");
        EXPECT_TRUE(waiting.Running);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(booting.isOpen());
        EXPECT_TRUE(std::filesystem::exists(spool.path() / "whod.alpha"));
        // Records are taken meanwhile.
        early.waiting = {{0x7F000005, record("near")}};
        waiting.UDPRwhodData(1);
        EXPECT_TRUE(std::filesystem::exists(spool.path() / "whod.near"));
        waiting.UpdateData();
        waiting.UpdateData();
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_TRUE(waiting.Targets.empty());
        EXPECT_EQ(reports, std::vector<std::string>{c.report});

        booting.address = "10.0.0.10";
        booting.networks = OfficeNetworks;
        early.lines.clear();
        waiting.UpdateData();
        EXPECT_EQ(sent(), c.sends);
        waiting.UpdateData();
        // The second period after the address came sends the same again, and the report line for
        // the new targets is still said once.
        EXPECT_EQ(sent().size(), 2 * c.sends.size());
        EXPECT_EQ(reports, (std::vector<std::string>{c.report, c.announcing}));
        // For the name that did not resolve at first, the status has to change once it does; for
        // the others it stays as it was.
        EXPECT_EQ(status, started);
        const std::vector<std::string> joins = [&early] {
            std::vector<std::string> result;
            for (const std::string &line : early.lines)
                if (line.rfind("group ", 0) == 0)
                    result.push_back(line);
            return result;
        }();
        // The log was cleared before the address came, so this is the join made by that period:
        // one for multicast, none for broadcast.
        EXPECT_EQ(joins, c.group.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.group});
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST(DescribeTargets, RunsOfAddressesAndEachDelivery)
{
    const Delivery unicast;
    const struct
    {
        std::vector<SendTarget> targets;
        std::string text;
    } cases[] = {
        {{}, "nobody"},
        {{{"10.0.0.1", unicast}}, "10.0.0.1"},
        {{{"10.0.0.1", unicast}, {"10.0.0.2", unicast}, {"10.0.0.4", unicast}, {"10.0.1.0", unicast}},
         "10.0.0.1 to 10.0.0.2, 10.0.0.4, 10.0.1.0"},
        {{{"10.0.0.255", unicast}, {"10.0.1.0", unicast}}, "10.0.0.255 to 10.0.1.0"},
        {{{"224.0.1.3", {Delivery::Kind::Multicast, "10.0.0.10", 3}},
          {"10.0.3.255", {Delivery::Kind::Broadcast, {}, 1}},
          {"10.20.5.1", unicast}},
         "multicast 224.0.1.3 via 10.0.0.10 (time-to-live 3), broadcast 10.0.3.255, 10.20.5.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeTargets(c.targets), c.text);
    }
}

} // namespace
