#pragma once

#include "udpendpoint.h"

#include <QObject>
#include <QString>

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;

// A UDP endpoint that listens on one port on all local addresses and tells
// through the Qt event loop when a datagram can be read.
//
// Socket failures are not thrown: they are reported through error() with the
// errno and its text. A port text that is neither a service name nor a decimal
// number throws ConvertError from open().
class UdpServer : public QObject, public UdpServerEndpoint
{
    Q_OBJECT

public:
    // The receive queue holds a whole /24 announcing at once: 253 hosts, each
    // a full 1068-byte record, at what the kernel charges per datagram. On
    // loopback that is 2304 bytes for a full record and 832 for an 84-byte
    // one; a network card's driver may charge a whole 4 KiB page for any
    // datagram, so 4096 each.
    static constexpr int ReceiveQueueBytes = 253 * 4096;

    explicit UdpServer(QObject *parent = nullptr);
    ~UdpServer() override;

    std::string port() const { return m_port; }
    void setPort(const std::string &port) { m_port = port; }

    // Protocol "udp", the port through the services database, a datagram
    // socket with the broadcast option and a receive queue of
    // ReceiveQueueBytes (less when the system's limit is lower and the
    // process may not pass it), read notifications, bind on all local
    // addresses. On failure the endpoint stays closed and holds no socket.
    void open() override;
    // Cancels notifications, shuts down both ways, zero linger, closes: the
    // port is free again at once. Closing a closed endpoint does nothing.
    void close() override;
    bool isOpen() const override { return m_socket >= 0; }
    int socketHandle() const { return m_socket; }

    // Reads one datagram from `socket` into `buffer`. Returns its length; 0
    // when nothing is waiting; -1 after reporting a failure, including a
    // datagram longer than the buffer (its bytes are discarded) and a socket
    // that is not this endpoint's own open one. `from` gets the sender's
    // dotted address when given.
    int read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender) override;
    int read(SocketHandle socket, std::span<uint8_t> buffer, QString *from = nullptr);

    // Each open() joins `group` (IP_ADD_MEMBERSHIP) on the interface that
    // holds `interfaceAddress`; a failed join is reported, the socket kept.
    void setMulticastGroup(const std::string &group, const std::string &interfaceAddress) override;

    // The platform's host name; on failure reported and empty.
    std::string localHostName() override;
    // The first IPv4 address the resolver gives for the host name, dotted;
    // empty when there is none (reported only when the name itself fails).
    std::string localAddress() override;
    // From getifaddrs: every interface's IPv4 address and netmask.
    std::vector<Ipv4Network> localNetworks() override;

signals:
    // Once per read notification; `socket` is the handle it names. The next
    // notification comes only after a read() of the open socket, so a handler
    // that leaves a datagram waiting does not make the loop spin.
    void data(int socket);
    void error(int code, const QString &text);

private:
    void fail(int code);
    int receive(SocketHandle socket, std::span<uint8_t> buffer, in_addr &sender);
    void joinGroup();

    std::string m_port = "who";
    std::string m_group;
    std::string m_groupInterface;
    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};
