#include "trwhodaemon.h"

#include "announcement.h"
#include "errorreport.h"
#include "reception.h"
#include "spoolfile.h"
#include "timebase.h"

#include <algorithm>
#include <array>
#include <exception>

namespace {

const std::string WhoService = "who";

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

    const std::string address = UDPRwhod.localAddress();
    m_networks = UDPRwhod.localNetworks();
    SendPlan plan = planSends(m_reach, address, *m_networks);
    if (!plan.refusal.empty())
        return plan.refusal;
    Targets = std::move(plan.targets);
    const auto &items = m_reach.items;
    const bool table = std::any_of(items.begin(), items.end(), [](const ReachItem &item) {
        return item.kind == ReachItem::Kind::Table24;
    });
    NeighborCount = table ? buildNeighborTable(address, Neighbors) : 0;
    const auto multicast = std::find_if(Targets.begin(), Targets.end(), [](const SendTarget &t) {
        return t.delivery.kind == Delivery::Kind::Multicast;
    });
    if (multicast != Targets.end())
        UDPRwhod.setMulticastGroup(multicast->address, multicast->delivery.interfaceAddress);

    // Without an address the table stays empty for the program's life and
    // nothing is ever announced; said here, once, since no tick would say it.
    m_unresolved = address.empty();
    if (m_unresolved && Targets.empty())
        ErrorReport::writeLine("the host name does not resolve to an IPv4 address: "
                               "no neighbours, nothing will be announced");
    return {};
}

void TRwhoDaemon::openServer()
{
    UDPRwhod.open();
    // An interface that came or went since (a cable, an address from DHCP)
    // is looked for again when a sender seems to be from elsewhere, at most
    // once a period: reading the interfaces at every announcement would
    // cost it more than a tenth of its time, for what rarely changes.
    m_networksChecked = false;
}

void TRwhoDaemon::startServer()
{
    openServer();
    m_statusLine(m_unresolved ? "Status: server started; host name does not resolve."
                              : "Status: server started.");
    announce();
}

void TRwhoDaemon::announce()
{
    if (!Running)
        return;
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
        writeSpoolFile(*name, datagram);
    return true;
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
        ErrorReport::writeLine("record from " + dottedIpv4(sender)
                               + " dropped: the sender is on none of this machine's networks "
                                 "and not named by the reach");
        return;
    }
    // Past that many, one line that repeats collapse like any other.
    ErrorReport::writeLine("records from further senders dropped: on none of this machine's "
                           "networks and not named by the reach");
}
