#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Lookups in the system's protocols and services databases, made afresh on
// every open of the server endpoint and once per announcement for all of the
// client's opens (UdpClient::lookUpService). Nothing is kept here: a lookup
// that fails once (a database being rewritten, a name service down for a
// moment) costs that one open or announcement, and the next one asks again;
// a failure kept for the life of the process would leave the daemon deaf and
// mute for good.
namespace ServiceLookup {

// The protocol's number ("udp" gives 17), or nullopt when the protocols
// database does not know it.
std::optional<int> protocolNumber(const char *protocol);

// The port of the service named `port` for `protocol` ("who" for "udp" gives
// 513); a text that is no service name is read as a decimal number. Throws
// ConvertError when it is neither, or when the number is no port number.
uint16_t port(const QString &port, const char *protocol);

} // namespace ServiceLookup
