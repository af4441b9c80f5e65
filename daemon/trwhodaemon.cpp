#include "trwhodaemon.h"

#include "announcement.h"
#include "errorreport.h"
#include "reception.h"
#include "spoolfile.h"
#include "spoollisting.h"
#include "timebase.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iomanip>
#include <sstream>

namespace {

const std::string WhoService = "who";

// A host name for a report line: what is not printable ASCII as \xNN.
std::string printableText(const std::string &text)
{
    std::ostringstream out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E)
            out << c;
        else
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int(byte);
    }
    return out.str();
}

} // namespace

TRwhoDaemon::TRwhoDaemon(SystemSource &system, UdpServerEndpoint &server,
                         UdpClientEndpoint &client, StatusLine statusLine)
    : UDPRwhod(server), RwhoUDPClient(client), SysInfo(std::make_unique<TSysInfo32>(system)),
      m_system(system), m_statusLine(std::move(statusLine))
{
}

bool TRwhoDaemon::FormCreate()
{
    guarded([&] {
        m_refusal = BuildNeighbors();
        if (!m_refusal.empty()) {
            ShowErrorReport(m_refusal);
            return;
        }
        Running = true;
        startServer();
    });
    return m_refusal.empty();
}

void TRwhoDaemon::UpdateData()
{
    guarded([&] { announce(); });
    ErrorReport::writeDueRepeats();
}

void TRwhoDaemon::StartButtonClick()
{
    guarded([&] {
        if (Running || !m_refusal.empty())
            return;
        Running = true;
        startServer();
    });
}

void TRwhoDaemon::StopButtonClick()
{
    guarded([&] {
        if (!Running)
            return;
        Running = false;
        UDPRwhod.close();
        m_statusLine("Status: server stopped.");
    });
}

void TRwhoDaemon::UDPRwhodData(SocketHandle socket)
{
    guarded([&] { receive(socket); });
}

void TRwhoDaemon::UDPRwhodError(int code, const std::string &text)
{
    guarded([&] {
        // The box says only "Error"; whoever looks after the machine finds
        // the cause on standard error.
        ShowInformation("Error", "socket error " + std::to_string(code) + ": " + text);
    });
}

std::string TRwhoDaemon::BuildNeighbors()
{
    ParsedReach parsed = parseReach(m_reachText);
    if (!parsed.refusal.empty())
        return parsed.refusal;
    m_reach = std::move(parsed.reach);

    m_plannedAddress = UDPRwhod.localAddress();
    m_plannedNetworks = UDPRwhod.localNetworks();
    m_networks = m_plannedNetworks;
    SendPlan plan = planSends(m_reach, m_plannedAddress, m_plannedNetworks);
    if (plan.awaitsNetwork) {
        // A service may start before DHCP, Wi-Fi or the name service has
        // given its address: refused, it would never announce until
        // somebody restarted it. It runs, takes records, and plans again at
        // each announcement, as it does when the address goes later.
        awaitPlan(plan.refusal);
        return {};
    }
    if (!plan.refusal.empty())
        return plan.refusal;
    adoptPlan(std::move(plan.targets));

    // Said here, once, since a tick says only what changes.
    if (m_unresolved && Targets.empty())
        ErrorReport::writeLine("the host name does not resolve to an IPv4 address: "
                               "no neighbours, nothing is announced until it does");
    return {};
}

void TRwhoDaemon::adoptPlan(std::vector<SendTarget> targets)
{
    Targets = std::move(targets);
    const auto &items = m_reach.items;
    const bool table = std::any_of(items.begin(), items.end(), [](const ReachItem &item) {
        return item.kind == ReachItem::Kind::Table24;
    });
    Neighbors = {};
    NeighborCount = table ? buildNeighborTable(m_plannedAddress, Neighbors) : 0;
    const auto multicast = std::find_if(Targets.begin(), Targets.end(), [](const SendTarget &t) {
        return t.delivery.kind == Delivery::Kind::Multicast;
    });
    // Takes effect at the server's next open, which follows every
    // announcement's sends.
    std::pair<std::string, std::string> group;
    if (multicast != Targets.end())
        group = {multicast->address, multicast->delivery.interfaceAddress};
    if (group != m_group) {
        m_group = group;
        UDPRwhod.setMulticastGroup(group.first, group.second);
    }
    m_unresolved = m_plannedAddress.empty();
}

void TRwhoDaemon::awaitPlan(const std::string &refusal)
{
    if (refusal != m_planRefusal)
        ErrorReport::writeLine(refusal + "; nothing is announced until it can be planned");
    m_planRefusal = refusal;
    m_plannedTargetsSaid = false;
    adoptPlan({});
}

void TRwhoDaemon::replan()
{
    // A service may start before DHCP or Wi-Fi has given the address, and a
    // laptop docks, roams and joins VPNs: one name look-up and one interface
    // read a period keep the targets, and the senders trusted, current.
    const std::string address = UDPRwhod.localAddress();
    std::vector<Ipv4Network> networks = UDPRwhod.localNetworks();
    m_networks = networks;
    if (address == m_plannedAddress && networks == m_plannedNetworks)
        return;
    m_plannedAddress = address;
    m_plannedNetworks = std::move(networks);
    SendPlan plan = planSends(m_reach, m_plannedAddress, m_plannedNetworks);
    if (!plan.refusal.empty()) {
        awaitPlan(plan.refusal);
        return;
    }
    m_planRefusal.clear();
    // Another interface may have changed, or an address that the reach's
    // targets do not depend on: then there is nothing to say.
    const bool unchanged = plan.targets == Targets && m_plannedTargetsSaid;
    const bool wasUnresolved = m_unresolved;
    adoptPlan(std::move(plan.targets));
    m_plannedTargetsSaid = true;
    if (!unchanged)
        ErrorReport::writeLine("announcing to " + describeTargets(Targets)
                               + (m_unresolved ? " (the host name resolves to no IPv4 address)" : "")
                               + " from now on");
    if (Running && m_unresolved != wasUnresolved)
        m_statusLine(startedStatus());
}

std::string TRwhoDaemon::startedStatus() const
{
    return m_unresolved ? "Status: server started; host name does not resolve."
                        : "Status: server started.";
}

void TRwhoDaemon::openServer()
{
    UDPRwhod.open();
    // The interfaces are read at every announcement; one that came since
    // (a cable, an address from DHCP) is looked for again when a sender
    // seems to be from elsewhere, at most once a period.
    m_networksChecked = false;
    m_spoolListedThisPeriod = false;
}

void TRwhoDaemon::startServer()
{
    openServer();
    m_statusLine(startedStatus());
    announce();
}

void TRwhoDaemon::announce()
{
    if (!Running)
        return;
    replan();
    const std::string hostName = UDPRwhod.localHostName();
    static_assert(sizeof(MemoryStatus) == 32);
    MemStatus.dwLength = sizeof(MemoryStatus);
    m_system.globalMemoryStatus(MemStatus);
    const int entries = refreshStatusRecord(Status, hostName, MemStatus.dwMemoryLoad,
                                            m_system.tickCount64(),
                                            announcedUser(), LocalToUnix(Now()));

    std::array<uint8_t, MaxRecordSize> bytes{};
    const std::size_t length = encodeRecord(Status, entries, ByteOrder::Spool, bytes);
    // A full or read-only spool must not take the host off the network: the
    // failure is held and reported only after the sends and the reopen. The
    // report can open a modal box whose loop runs other handlers; raised
    // here, it would hold the datagrams, and the closed server, until
    // somebody pressed OK.
    std::exception_ptr spoolFailure;
    try {
        writeSpoolFile(spoolFileName(Status), std::span(bytes).first(length));
    } catch (const PlatformError &) {
        spoolFailure = std::current_exception();
    }
    encodeRecord(Status, entries, ByteOrder::Network, bytes);
    sendToNeighbors(std::span(bytes).first(length));
    if (spoolFailure)
        std::rethrow_exception(spoolFailure);
}

std::string TRwhoDaemon::announcedUser()
{
    if (m_userEachAnnouncement)
        return TSysInfo32::UserNameOf(m_system).str();
    return SysInfo->LoginUserName().str();
}

void TRwhoDaemon::sendToNeighbors(std::span<const uint8_t> datagram)
{
    // Letting go of port 513 lets every datagram leave from it.
    UDPRwhod.close();
    RwhoUDPClient.setPort(WhoService);
    RwhoUDPClient.setAuthorized(true);
    // One lookup serves every target of this announcement, and the next
    // announcement looks up anew, so an edited database, or one that failed
    // for a moment, is seen at the next tick. Without "udp" no open could
    // succeed; without "who" the ConvertError ends the announcement here,
    // with the server still closed, as the first open would have.
    const bool canOpen = !Targets.empty() && RwhoUDPClient.lookUpService();
    Delivery delivery;
    RwhoUDPClient.setDelivery(delivery);
    for (std::size_t i = 0; canOpen && i < Targets.size(); ++i) {
        const SendTarget &target = Targets[i];
        if (!(target.delivery == delivery)) {
            delivery = target.delivery;
            RwhoUDPClient.setDelivery(delivery);
        }
        RwhoUDPClient.setHost(target.address);
        RwhoUDPClient.open();
        if (RwhoUDPClient.connected()) {
            RwhoUDPClient.send(datagram);
            RwhoUDPClient.close();
        }
    }
    openServer();
}

void TRwhoDaemon::receive(SocketHandle socket)
{
    // One notification drains what is waiting, so that a burst (a whole
    // subnet announcing at once) is not left to overflow the socket's queue
    // at one datagram per pass of the loop. The bound keeps the window
    // responsive under a flood; whatever is left notifies again at once.
    for (int i = 0; i < MaxDatagramsPerNotification && Running; ++i) {
        if (!receiveOne(socket))
            return;
    }
}

bool TRwhoDaemon::receiveOne(SocketHandle socket)
{
    std::array<uint8_t, MaxRecordSize> buffer{};
    Ipv4Address sender = 0;
    const int n = UDPRwhod.read(socket, buffer, sender);
    // Nothing waiting, or a failure the endpoint has reported: reading on
    // would only repeat the report.
    if (n <= 0)
        return false;
    if (!accepted(sender)) {
        dropRecordFrom(sender);
        return true;
    }
    const std::span<uint8_t> datagram = std::span(buffer).first(std::size_t(n));
    if (const auto name = acceptDatagram(datagram, LocalToUnix(Now())))
        store(*name, datagram);
    else if (datagram.size() >= HeaderSize)
        dropUnusableName(fieldText(decodeRecord(datagram, ByteOrder::Network).wd_hostname));
    return true;
}

void TRwhoDaemon::store(const std::string &name, std::span<const uint8_t> datagram)
{
    if (!roomFor(name))
        return;
    try {
        writeSpoolFile(name, datagram);
        m_spoolNames->insert(name);
    } catch (const IoError &e) {
        // A full disk fails every name alike: one line that collapses, not a
        // line (or a box) for each host.
        std::string cause = e.what();
        if (cause.starts_with(name + ": "))
            cause.erase(0, name.size() + 2);
        ErrorReport::writeLine("records not stored in the spool: " + cause);
    }
}

bool TRwhoDaemon::roomFor(const std::string &name)
{
    if (!m_spoolNames)
        listSpool();
    if (m_spoolNames->contains(name) || m_spoolNames->size() < m_spoolFileLimit)
        return true;
    // Full: whoever looks after the machine may have cleared old files since
    // the last look; looked for again once a period.
    if (!m_spoolListedThisPeriod) {
        listSpool();
        if (m_spoolNames->size() < m_spoolFileLimit) {
            m_spoolFullSaid = false;
            return true;
        }
    }
    if (!m_spoolFullSaid) {
        m_spoolFullSaid = true;
        ErrorReport::writeLine("records of new hosts dropped: the spool holds "
                               + std::to_string(m_spoolNames->size())
                               + " files, the most this daemon makes; the hosts already in it "
                                 "are still stored");
    }
    return false;
}

void TRwhoDaemon::listSpool()
{
    m_spoolListedThisPeriod = true;
    m_spoolNames.emplace();
    try {
        const std::vector<std::string> names = listSpoolFiles(".");
        m_spoolNames->insert(names.begin(), names.end());
    } catch (const IoError &) {
        // An unreadable spool fails the writes too, which say so.
    }
}

void TRwhoDaemon::dropUnusableName(const std::string &hostName)
{
    constexpr std::size_t RememberedNames = 1024;
    if (m_droppedNames.contains(hostName))
        return;
    if (m_droppedNames.size() < RememberedNames) {
        m_droppedNames.insert(hostName);
        ErrorReport::writeLine("record of host \"" + printableText(hostName)
                               + "\" dropped: the name cannot name a spool file on every system");
        return;
    }
    ErrorReport::writeLine("records of further hosts dropped: their names cannot name a spool "
                           "file on every system");
}

bool TRwhoDaemon::accepted(Ipv4Address sender)
{
    if (m_networks && senderAccepted(sender, *m_networks, m_reach))
        return true;
    if (m_networks && m_networksChecked)
        return false;
    m_networks = UDPRwhod.localNetworks();
    m_networksChecked = true;
    return senderAccepted(sender, *m_networks, m_reach);
}

void TRwhoDaemon::dropRecordFrom(Ipv4Address sender)
{
    // Said once a sender, as a line and never a box: whoever sends from
    // outside may send often, and a service has nobody to click.
    constexpr std::size_t RememberedSenders = 1024;
    if (m_droppedSenders.contains(sender))
        return;
    if (m_droppedSenders.size() < RememberedSenders) {
        m_droppedSenders.insert(sender);
        ErrorReport::writeLine("record from " + dottedIpv4(sender) + " dropped: "
                               + (m_networks && subnetEdge(sender, *m_networks)
                                      ? "the sender is the network or broadcast address of one "
                                        "of this machine's networks"
                                      : "the sender is on none of this machine's networks and "
                                        "not named by the reach"));
        return;
    }
    // Past that many, one line that repeats collapse like any other.
    ErrorReport::writeLine("records from further senders dropped: on none of this machine's "
                           "networks and not named by the reach");
}
