#pragma once

#include "ipv4.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What the daemon's logic needs of the platform's two UDP endpoints. Each
// edition supplies them over its own sockets; the notifications (a datagram
// waiting, a socket error) reach TRwhoDaemon through the window that owns
// both.
//
// Socket failures are not thrown: they are reported through the endpoint's
// error event with the platform's error code and text. A port text that is
// neither a service name nor a decimal number throws ConvertError from open().

// A socket handle as the platform's notification names it.
using SocketHandle = std::intptr_t;

// Listens on one port ("who") on all local addresses.
class UdpServerEndpoint
{
public:
    virtual ~UdpServerEndpoint() = default;

    // Protocol "udp", the port through the services database, a datagram
    // socket with the broadcast option, read notifications, bind on all local
    // addresses. On failure the endpoint stays closed and holds no socket.
    virtual void open() = 0;
    // Cancels notifications, shuts down both ways, zero linger, closes: the
    // port is free again at once. Closing a closed endpoint does nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Has every open() from now on also join the multicast `group` on the
    // interface that holds `interfaceAddress` (both dotted), or join nothing
    // when `group` is empty (as at first). A join that fails is reported
    // through the error event; the endpoint stays open for what is sent to
    // it directly.
    virtual void setMulticastGroup(const std::string &group, const std::string &interfaceAddress) = 0;

    // Reads one datagram from `socket` into `buffer`. Returns its length; 0
    // when nothing is waiting; -1 after reporting a failure, including a
    // datagram longer than the buffer (its bytes are discarded) and a socket
    // that is not this endpoint's own open one. With a datagram read,
    // `sender` is its sender's IPv4 address; otherwise it is left as it was.
    virtual int read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender) = 0;

    // The platform's host name (at most 128 characters); on failure reported
    // and empty.
    virtual std::string localHostName() = 0;
    // The first IPv4 address the resolver gives for the host name, dotted;
    // empty when there is none (reported only when the name itself fails).
    virtual std::string localAddress() = 0;
    // The IPv4 address and prefix length of every interface that has one,
    // loopback included, whether or not it is up. On failure reported and
    // empty.
    virtual std::vector<Ipv4Network> localNetworks() = 0;
};

// How a client's opens reach their host. It holds until set again: the
// daemon sets it at the start of each announcement and wherever the next
// target's differs.
struct Delivery
{
    enum class Kind {
        Unicast,   // one host, as always
        Broadcast, // a directed broadcast address: the broadcast option is set
                   // before connecting, or the system refuses the destination
        Multicast, // a group: the datagrams leave through the interface that
                   // holds `interfaceAddress`, with `timeToLive`
    };
    Kind kind = Kind::Unicast;
    std::string interfaceAddress; // Multicast: dotted, one of the own addresses
    int timeToLive = 1;           // Multicast: 1..32

    bool operator==(const Delivery &) const = default;
};

// Sends datagrams to one host and port. With authorized() true, open() binds
// first to the service port itself, then, while every attempt finds its port
// in use, to 1024, 1023, ... 513; if all are in use it stays unbound. Any
// other bind failure ends the open. A failed open leaves no socket behind.
//
// open() looks up protocol "udp" and the port text itself, unless
// lookUpService() has done so since the port was last set: an announcement
// opens the client once for each of up to 253 neighbours, and reading the
// services database that often costs more than the sends themselves.
class UdpClientEndpoint
{
public:
    virtual ~UdpClientEndpoint() = default;

    virtual void setHost(const std::string &host) = 0;
    // Drops what lookUpService() found.
    virtual void setPort(const std::string &port) = 0;
    virtual void setAuthorized(bool authorized) = 0;
    // For the opens that follow; the socket options it needs are set after
    // creating the socket and before binding and connecting it. A failure to
    // set them fails the open, reported as other socket failures are.
    virtual void setDelivery(const Delivery &delivery) = 0;

    // Looks up protocol "udp" and the port text now, and has the opens that
    // follow use what it found, without looking anything up, until the port
    // is set or this is called again. False, without a report, when the
    // protocols database does not know "udp": no open could succeed. Throws
    // ConvertError, as open() does, for a port text that is neither a
    // service name nor a number; nothing is kept then.
    virtual bool lookUpService() = 0;
    virtual void open() = 0;
    virtual bool connected() const = 0;
    // One datagram to the connected destination, no flags.
    virtual void send(std::span<const uint8_t> bytes) = 0;
    // As UdpServerEndpoint::close(); the client can then be opened with new
    // settings.
    virtual void close() = 0;
};
