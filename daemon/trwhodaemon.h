#pragma once

#include "neighbortable.h"
#include "statusrecord.h"
#include "sysinf32.h"
#include "systemsource.h"
#include "udpendpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// The daemon itself, apart from any window: the run state, the own status
// record, the neighbour table and the probe, and what each event does. Both
// editions' daemon windows own the endpoints and the timer, and hand every
// event to the handler of the same name here.
//
// Run states: started (Running, UDPRwhod open on port 513, a tick announces)
// and stopped (not Running, UDPRwhod closed, a tick does nothing).
//
// Every handler runs inside guarded(): a failure is shown by the standard
// error report and the daemon goes on with its next event.
class TRwhoDaemon
{
public:
    // How many datagrams one read notification takes in at most; the rest
    // wait for the next pass of the event loop.
    static constexpr int MaxDatagramsPerNotification = 64;

    // Shows the run state's text in the window's status line.
    using StatusLine = std::function<void(const std::string &)>;

    // `system`, `server` and `client` must outlive the daemon. The probe runs
    // here, so it has finished before FormCreate.
    TRwhoDaemon(SystemSource &system, UdpServerEndpoint &server, UdpClientEndpoint &client,
                StatusLine statusLine);

    UdpServerEndpoint &UDPRwhod;
    UdpClientEndpoint &RwhoUDPClient;
    std::unique_ptr<TSysInfo32> SysInfo;

    StatusRecord Status; // host byte order, refreshed in place
    bool Running = false;
    NeighborTable Neighbors;
    uint8_t NeighborCount = 0;
    MemoryStatus MemStatus;

    // Whose name an announcement carries. A program that starts at log-on
    // and ends at log-off may keep the name the probe found at its start; a
    // service outlives the sessions at its machine, so it asks the system
    // anew at every announcement. The other probed facts stay as found.
    void setUserEachAnnouncement(bool each) { m_userEachAnnouncement = each; }

    void FormCreate();
    void UpdateData();
    void StartButtonClick();
    void StopButtonClick();
    void UDPRwhodData(SocketHandle socket);
    void UDPRwhodError(int code, const std::string &text);

private:
    void BuildNeighbors();
    // The bodies of the handlers above; these may throw.
    void announce();
    void sendToNeighbors(std::span<const uint8_t> datagram);
    void startServer();
    std::string announcedUser();
    void receive(SocketHandle socket);
    // Reads and stores (or drops) one datagram; false when none was read.
    bool receiveOne(SocketHandle socket);

    SystemSource &m_system;
    StatusLine m_statusLine;
    // The local host name gave no address, so the table is empty.
    bool m_unresolved = false;
    bool m_userEachAnnouncement = false;
};
