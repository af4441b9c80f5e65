#pragma once

#include <QByteArray>
#include <QString>

#include <netinet/in.h>

#include <cstdint>
#include <optional>

// Socket steps that both UDP endpoints take alike. Each returns 0 or the
// errno of the step that failed, so that the endpoint reports it.
namespace SocketCall {

// A non-blocking datagram socket of `protocol`, closed on exec; -1 with errno set.
int openDatagramSocket(int protocol);

// Gives the socket a receive queue of at least `bytes` as the kernel counts
// them (per datagram its payload plus its buffer overhead). Forced past the
// system's net.core.rmem_max when the process may (CAP_NET_ADMIN); otherwise
// as much as that limit allows. Never fails: a smaller queue only drops
// sooner under a burst.
void sizeReceiveQueue(int socket, int bytes);

// Binds to `port` on all local addresses.
int bindAnyAddress(int socket, uint16_t port);

// Shuts the socket down both ways, sets a lingering close with a time-out of
// zero and closes it: the port is free again at once. The socket is closed
// whatever the earlier steps gave.
int closeSocket(int socket);

// The local port the socket is bound to; 0 when it is not bound.
uint16_t localPort(int socket);

// The first IPv4 address the resolver gives for `name`, or nullopt. `code`
// gets the resolver's failure (a getaddrinfo EAI_* value), 0 on success.
std::optional<in_addr> resolveIPv4(const QByteArray &name, int *code = nullptr);

// `address` as dotted decimal text.
QString dotted(const in_addr &address);

// The OS's text for an errno value.
QString errorText(int code);

} // namespace SocketCall
