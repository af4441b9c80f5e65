#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Lookups in the system's protocols and services databases, as the UDP
// endpoints need them on every open.
//
// Each answer is kept for the life of the process: an announcement opens a
// socket for each of up to 253 neighbours, and the C library reparses
// /etc/protocols and /etc/services on every call, which would cost more than
// the socket calls themselves. A database that is edited while the program
// runs is therefore not noticed until it is started again. The cache is not
// locked: the endpoints live on the one GUI thread.
namespace ServiceLookup {

// The protocol's number ("udp" gives 17), or nullopt when the protocols
// database does not know it.
std::optional<int> protocolNumber(const char *protocol);

// The port of the service named `port` for `protocol` ("who" for "udp" gives
// 513); a text that is no service name is read as a decimal number. Throws
// ConvertError when it is neither, or when the number is no port number.
uint16_t port(const QString &port, const char *protocol);

} // namespace ServiceLookup
