#include "trwhodaemon.h"

#include "announcement.h"
#include "errorreport.h"
#include "reception.h"
#include "spoolfile.h"
#include "timebase.h"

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

void TRwhoDaemon::FormCreate()
{
    guarded([&] {
        BuildNeighbors();
        Running = true;
        startServer();
    });
}

void TRwhoDaemon::UpdateData()
{
    guarded([&] { announce(); });
    ErrorReport::writeDueRepeats();
}

void TRwhoDaemon::StartButtonClick()
{
    guarded([&] {
        if (Running)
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

void TRwhoDaemon::BuildNeighbors()
{
    const std::string address = UDPRwhod.localAddress();
    NeighborCount = buildNeighborTable(address, Neighbors);
    // Without an address the table stays empty for the program's life and
    // nothing is ever announced; said here, once, since no tick would say it.
    m_unresolved = address.empty();
    if (m_unresolved)
        ErrorReport::writeLine("the host name does not resolve to an IPv4 address: "
                               "no neighbours, nothing will be announced");
}

void TRwhoDaemon::startServer()
{
    UDPRwhod.open();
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
    // One lookup serves every neighbour of this announcement, and the next
    // announcement looks up anew, so an edited database, or one that failed
    // for a moment, is seen at the next tick. Without "udp" no open could
    // succeed; without "who" the ConvertError ends the announcement here,
    // with the server still closed, as the first open would have.
    const bool canOpen = NeighborCount > 0 && RwhoUDPClient.lookUpService();
    for (int i = 0; canOpen && i < NeighborCount; ++i) {
        RwhoUDPClient.setHost(Neighbors[std::size_t(i)].Address);
        RwhoUDPClient.open();
        if (RwhoUDPClient.connected()) {
            RwhoUDPClient.send(datagram);
            RwhoUDPClient.close();
        }
    }
    UDPRwhod.open();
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
    const int n = UDPRwhod.read(socket, buffer);
    // Nothing waiting, or a failure the endpoint has reported: reading on
    // would only repeat the report.
    if (n <= 0)
        return false;
    const std::span<uint8_t> datagram = std::span(buffer).first(std::size_t(n));
    if (const auto name = acceptDatagram(datagram, LocalToUnix(Now())))
        writeSpoolFile(*name, datagram);
    return true;
}
