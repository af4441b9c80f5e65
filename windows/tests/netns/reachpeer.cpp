// A peer of the reach test, native, run inside the test's own network
// namespaces: it hears one datagram on port 513, or sends one there.
//
//   reachpeer listen SECONDS [GROUP INTERFACE]
//       prints "SOURCE PORT DESTINATION TTL HEX" of the first datagram that
//       reaches port 513 within SECONDS, having joined GROUP on the
//       interface holding INTERFACE when given; exits 1 when none does
//   reachpeer send DESTINATION HEX [INTERFACE TTL]
//       sends the bytes HEX to DESTINATION port 513 (a broadcast address
//       too); to a group through the interface holding INTERFACE with TTL
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs one of two modes, chosen in main by the first argument and the argument count. The listener
// binds, asks for the extra packet facts, joins a group if given, prints "listening" and then
// describes a single datagram. The sender checks its arguments before it opens a socket and sends
// a single datagram. The exit status is 0 when done, 1 when a socket call fails or nothing comes
// in time, and 2 for refused arguments. Send only after "listening" has appeared: a datagram for a
// port that nobody has bound is lost.
constexpr uint16_t WhoPort = 513;

// Reads errno, so call it straight after the failed call. The 1 it returns serves the callers as
// exit status.
int fail(const char *what)
{
    std::fprintf(stderr, "reachpeer: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// Gives nullopt for an odd length or a character that is no hex digit. "0a1F" becomes the bytes
// 0x0a and 0x1f; an empty text becomes an empty vector, which is sent as an empty datagram.
std::optional<std::vector<uint8_t>> fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // Checked before stoul, which would take "+7" or " 7" and throw on "zz". The cast keeps a
        // negative char out of isxdigit.
        if (!std::isxdigit(uint8_t(hex[i])) || !std::isxdigit(uint8_t(hex[i + 1])))
            return std::nullopt;
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The group and interfaceAddress come both set or both null; main sees to that.
int listenOnce(int seconds, const char *group, const char *interfaceAddress)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The address stays zero, meaning all addresses. Bound to a single local address, the socket
    // would miss broadcast and group datagrams.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(WhoPort);
    const int on = 1;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0)
        return fail("bind to port 513");
    if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0)
        return fail("IP_PKTINFO, IP_RECVTTL");
    if (group) {
        ip_mreq membership{};
        ::inet_pton(AF_INET, group, &membership.imr_multiaddr);
        ::inet_pton(AF_INET, interfaceAddress, &membership.imr_interface);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            return fail("IP_ADD_MEMBERSHIP");
    }
    // Printed only once the socket is bound and joined, so a datagram sent from here on is queued
    // even before poll runs. The flush matters when stdout is a pipe, where the line would
    // otherwise wait in the buffer.
    std::printf("listening\n");
    std::fflush(stdout);
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, seconds * 1000) != 1) {
        std::fprintf(stderr, "reachpeer: nothing reached port 513 within %d s\n", seconds);
        return 1;
    }
    uint8_t bytes[2048];
    // Aligned because the CMSG macros read cmsghdr structures straight out of it.
    alignas(cmsghdr) char control[256];
    sockaddr_in from{};
    iovec part{bytes, sizeof bytes};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(fd, &message, 0);
    if (length < 0)
        return fail("recvmsg");
    in_addr destination{};
    int ttl = -1;
    // The items are told apart by type, so their order does not matter. What IP_RECVTTL asked for
    // arrives under the type IP_TTL, as an int. The ipi_addr is the destination from the packet's
    // header, so a group datagram shows the group's address here.
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            destination = reinterpret_cast<const in_pktinfo *>(CMSG_DATA(c))->ipi_addr;
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    std::printf("%s %d %s %d ", dotted(from.sin_addr).c_str(), int(ntohs(from.sin_port)),
                dotted(destination).c_str(), ttl);
    for (ssize_t i = 0; i < length; ++i)
        std::printf("%02x", bytes[i]);
    std::printf("\n");
    return 0;
}

// With a null interfaceAddress the routing table picks the interface and ttl is not used.
int sendOnce(const char *destination, const std::string &hex, const char *interfaceAddress, int ttl)
{
    const std::optional<std::vector<uint8_t>> bytes = fromHex(hex);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(WhoPort);
    if (!bytes || ::inet_pton(AF_INET, destination, &to.sin_addr) != 1) {
        std::fprintf(stderr, "reachpeer: bad destination or hex\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The kernel refuses a send to a broadcast address without this option; for other destinations
    // it changes nothing.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail("socket");
    if (interfaceAddress) {
        in_addr where{};
        ::inet_pton(AF_INET, interfaceAddress, &where);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &where, sizeof where) != 0
            || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
            return fail("IP_MULTICAST_IF, IP_MULTICAST_TTL");
    }
    if (::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
        != ssize_t(bytes->size()))
        return fail("sendto");
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // A GROUP without its INTERFACE makes argc 4, which matches neither form and ends at the usage
    // text.
    if (mode == "listen" && (argc == 3 || argc == 5))
        return listenOnce(std::atoi(argv[2]), argc == 5 ? argv[3] : nullptr, argc == 5 ? argv[4] : nullptr);
    if (mode == "send" && (argc == 4 || argc == 6))
        return sendOnce(argv[2], argv[3], argc == 6 ? argv[4] : nullptr, argc == 6 ? std::atoi(argv[5]) : 1);
    std::fprintf(stderr, "usage: reachpeer listen SECONDS [GROUP INTERFACE] | "
                         "send DESTINATION HEX [INTERFACE TTL]\n");
    return 2;
}
