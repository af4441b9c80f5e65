// A host status peer for the package test, run inside the test's own network
// namespace: it hears one datagram on port 513, or sends one there.
//
//   udppeer listen SECONDS    prints "ADDRESS PORT HEX" of the first datagram
//                             that reaches port 513 within SECONDS; exits 1
//                             when none does
//   udppeer listen-to SECONDS the same as "ADDRESS PORT DESTINATION HEX",
//                             DESTINATION being the address it was sent to
//                             (a broadcast address, a group, or this host's)
//   udppeer send IPV4 HEX     sends the bytes HEX to IPV4 port 513

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t WhoPort = 513;

int fail(const char *what)
{
    std::fprintf(stderr, "udppeer: %s: %s\n", what, std::strerror(errno));
    return 1;
}

std::optional<std::vector<uint8_t>> fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(uint8_t(hex[i])) || !std::isxdigit(uint8_t(hex[i + 1])))
            return std::nullopt;
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

sockaddr_in whoAddress(in_addr_t address)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(WhoPort);
    where.sin_addr.s_addr = address;
    return where;
}

void printDatagram(const sockaddr_in &from, const in_addr *to, const uint8_t *bytes, ssize_t length)
{
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    std::printf("%s %d ", address, int(ntohs(from.sin_port)));
    if (to) {
        ::inet_ntop(AF_INET, to, address, sizeof address);
        std::printf("%s ", address);
    }
    for (ssize_t i = 0; i < length; ++i)
        std::printf("%02x", bytes[i]);
    std::printf("\n");
}

int listenOnce(int seconds, bool destination)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = whoAddress(htonl(INADDR_ANY));
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0)
        return fail("bind to port 513");
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, seconds * 1000) != 1) {
        std::fprintf(stderr, "udppeer: nothing reached port 513 within %d s\n", seconds);
        return 1;
    }
    uint8_t bytes[2048];
    sockaddr_in from{};
    iovec buffer{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0)
        return fail("receive");
    const in_addr *to = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            to = &reinterpret_cast<const in_pktinfo *>(CMSG_DATA(c))->ipi_addr;
    if (destination && !to) {
        std::fprintf(stderr, "udppeer: the datagram came without its destination\n");
        return 1;
    }
    printDatagram(from, destination ? to : nullptr, bytes, n);
    ::close(fd);
    return 0;
}

// True when this process runs in a network namespace made with `ip netns`,
// as the test's hosts are: what it sends then reaches only the test's hosts.
bool inTestNetwork()
{
    struct stat self{};
    if (::stat("/proc/self/ns/net", &self) != 0)
        return false;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/run/netns", error)) {
        struct stat made{};
        if (::stat(entry.path().c_str(), &made) == 0 && made.st_dev == self.st_dev
            && made.st_ino == self.st_ino)
            return true;
    }
    return false;
}

int sendOnce(const char *address, const std::vector<uint8_t> &bytes)
{
    in_addr target{};
    if (::inet_pton(AF_INET, address, &target) != 1) {
        std::fprintf(stderr, "udppeer: '%s' is no IPv4 address\n", address);
        return 2;
    }
    const bool loopback = (ntohl(target.s_addr) >> 24) == 127;
    if (!loopback && !inTestNetwork()) {
        std::fprintf(stderr, "udppeer: refusing to send to %s from outside the test's network namespaces\n", address);
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = whoAddress(target.s_addr);
    if (fd < 0
        || ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
               != ssize_t(bytes.size()))
        return fail("send");
    ::close(fd);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: udppeer listen SECONDS | udppeer listen-to SECONDS | udppeer send IPV4 HEX\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0)
        return listenOnce(std::atoi(argv[2]), false);
    if (argc == 3 && std::strcmp(argv[1], "listen-to") == 0)
        return listenOnce(std::atoi(argv[2]), true);
    if (argc == 4 && std::strcmp(argv[1], "send") == 0) {
        const auto bytes = fromHex(argv[3]);
        return bytes ? sendOnce(argv[2], *bytes) : usage();
    }
    return usage();
}
