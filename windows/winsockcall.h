#pragma once

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>

// The Winsock calls both UDP endpoints make, each answering with 0 or the
// Winsock error code instead of leaving it in WSAGetLastError.
namespace WinsockCall {

// The protocol number of "udp" from the protocols database; nothing when it
// is not there.
std::optional<int> protocolNumber(const char *protocol);
// A service name of the services database for `protocol`, else a decimal
// number; throws ConvertError for anything else.
uint16_t port(const std::string &port, const char *protocol);

// A datagram socket, or INVALID_SOCKET with `error` set.
SOCKET openDatagramSocket(int protocol, int &error);
int bindAnyAddress(SOCKET socket, uint16_t port);
int setOption(SOCKET socket, int option, const void *value, int length);
// Options of the IP level, numbered as ws2_32 numbers them.
int setIpOption(SOCKET socket, int option, const void *value, int length);
// Joins `group` on the interface that holds `interfaceAddress`.
int joinGroup(SOCKET socket, in_addr group, in_addr interfaceAddress);
// Multicast datagrams leave through the interface that holds
// `interfaceAddress`, with time-to-live `ttl`.
int setMulticastSending(SOCKET socket, in_addr interfaceAddress, int ttl);
// Shut down both ways, zero linger, closesocket: the port is free at once.
int closeSocket(SOCKET socket);

// The host name, at most 128 characters; empty with `error` set on failure.
std::string hostName(int &error);
// The first IPv4 address the resolver gives for `name`; nothing with
// `error` set when the name is unknown.
std::optional<in_addr> resolveIPv4(const std::string &name, int &error);
std::string dotted(const in_addr &address);
uint16_t localPort(SOCKET socket);

std::string errorText(int code);

} // namespace WinsockCall
