#pragma once

#include "neighbortable.h"
#include "reach.h"
#include "statusrecord.h"
#include "sysinf32.h"
#include "systemsource.h"
#include "udpendpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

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
    // The /24 part of the reach, as built from the own address; empty when
    // the reach has no /24. Built anew, like Targets, whenever the own
    // address or the machine's networks change.
    NeighborTable Neighbors;
    uint8_t NeighborCount = 0;
    // Every destination of an announcement, in order: the neighbours first
    // in the default reach, which holds nothing else.
    std::vector<SendTarget> Targets;
    MemoryStatus MemStatus;

    // Whose name an announcement carries. A program that starts at log-on
    // and ends at log-off may keep the name the probe found at its start; a
    // service outlives the sessions at its machine, so it asks the system
    // anew at every announcement. The other probed facts stay as found.
    void setUserEachAnnouncement(bool each) { m_userEachAnnouncement = each; }

    // The most spool files the daemon makes: past it, records of hosts not
    // yet in the spool are dropped, so that senders inventing names cannot
    // fill the disk. Far above any link's hosts.
    static constexpr std::size_t DefaultSpoolFileLimit = 65536;
    void setSpoolFileLimit(std::size_t limit) { m_spoolFileLimit = limit; }

    // The reach's text as the user gave it (empty: the default /24). Set
    // before FormCreate, which reads it.
    void setReach(const std::string &text) { m_reachText = text; }
    // The reach read at FormCreate, and why it was refused (empty when not).
    const Reach &reach() const { return m_reach; }
    const std::string &refusal() const { return m_refusal; }

    // Reads the reach and builds the targets; then as the window's creation
    // handler always did. False when the reach is refused: that was said in
    // one standard error report and nothing was opened or sent. The owner
    // then ends the program with a failure status (a service: failed), and
    // StartButtonClick never starts it. A reach that cannot be planned on
    // the address or the interfaces of the moment is no refusal: the daemon
    // starts, says so in one line, and sends nothing until it can be planned.
    bool FormCreate();
    void UpdateData();
    void StartButtonClick();
    void StopButtonClick();
    void UDPRwhodData(SocketHandle socket);
    void UDPRwhodError(int code, const std::string &text);

private:
    // Empty, or the reach's refusal.
    std::string BuildNeighbors();
    // No targets until the reach can be planned; `refusal` said once.
    void awaitPlan(const std::string &refusal);
    // Makes `targets` those of every announcement from now on, with the
    // neighbour table and the group for the planned address.
    void adoptPlan(std::vector<SendTarget> targets);
    // Resolves the own address and reads the networks anew, and plans the
    // targets anew when either has changed, saying so in one line.
    void replan();
    std::string startedStatus() const;
    // Opens the server and takes the machine's networks anew, for the
    // records that follow.
    void openServer();
    // Whether a record from `sender` may be stored.
    bool accepted(Ipv4Address sender);
    void dropRecordFrom(Ipv4Address sender);
    // The bodies of the handlers above; these may throw.
    void announce();
    void sendToNeighbors(std::span<const uint8_t> datagram);
    void startServer();
    std::string announcedUser();
    void receive(SocketHandle socket);
    // Reads and stores (or drops) one datagram; false when none was read.
    bool receiveOne(SocketHandle socket);
    // Writes a received record, unless it is a new host's and the spool is
    // full; a failed write is reported, never thrown.
    void store(const std::string &name, std::span<const uint8_t> datagram);
    bool roomFor(const std::string &name);
    void listSpool();
    void dropUnusableName(const std::string &hostName);

    SystemSource &m_system;
    StatusLine m_statusLine;
    // The local host name gave no address, so the table is empty.
    bool m_unresolved = false;
    // What the targets were planned from, and why the last plan was refused
    // (empty when it was not): each change is said once.
    std::string m_plannedAddress;
    std::vector<Ipv4Network> m_plannedNetworks;
    std::string m_planRefusal;
    // The group the server joins at each open, and on which interface.
    std::pair<std::string, std::string> m_group;
    // Whether the targets in use were said since a refusal.
    bool m_plannedTargetsSaid = true;
    bool m_userEachAnnouncement = false;
    std::string m_reachText;
    Reach m_reach;
    std::string m_refusal;
    // The machine's networks: taken at FormCreate and every announcement, or
    // at the first read, and again for a sender from none of them, once
    // after each open.
    std::optional<std::vector<Ipv4Network>> m_networks;
    bool m_networksChecked = false;
    // Senders already reported as dropped, so that each is said once.
    std::set<Ipv4Address> m_droppedSenders;
    // Host names already reported as unusable for a file, likewise.
    std::set<std::string> m_droppedNames;
    // The spool files, as listed at the first record and once a period while
    // the spool is full, with every file written since.
    std::optional<std::set<std::string>> m_spoolNames;
    std::size_t m_spoolFileLimit = DefaultSpoolFileLimit;
    bool m_spoolListedThisPeriod = false;
    bool m_spoolFullSaid = false;
};
