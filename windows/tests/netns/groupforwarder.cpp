// The reach test's router for the group 224.0.1.3, native, run in the
// test's router namespace: the kernel here has no multicast routing, so this
// re-sends, on the other interface, every UDP datagram to the group that
// arrives on one of the two with a time-to-live above 1, the time-to-live one
// lower, the source kept, both checksums computed anew (a veth hands frames
// over before the UDP checksum is filled in).
//
//   groupforwarder SECONDS IF1 IF2   forwards for SECONDS, at most 1000
//                                    datagrams, then exits 0
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t Group = 0xE0000103; // 224.0.1.3
constexpr int MaxForwarded = 1000;

uint32_t sum16(const uint8_t *bytes, std::size_t length, uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        sum += uint32_t(bytes[length - 1] << 8);
    return sum;
}

uint16_t folded(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(uint8_t *at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

// Rewrites an IPv4 UDP datagram to the group for its next hop; false when it
// is none to forward.
bool nextHop(uint8_t *packet, std::size_t length)
{
    if (length < 28 || (packet[0] >> 4) != 4)
        return false;
    const std::size_t header = std::size_t(packet[0] & 0x0F) * 4;
    const std::size_t total = std::size_t(packet[2] << 8 | packet[3]);
    uint32_t destination;
    std::memcpy(&destination, packet + 16, 4);
    if (header < 20 || total > length || total < header + 8 || packet[9] != IPPROTO_UDP
        || ntohl(destination) != Group || packet[8] <= 1)
        return false;
    packet[8] -= 1;
    put16(packet + 10, 0);
    put16(packet + 10, folded(sum16(packet, header)));
    uint8_t *udp = packet + header;
    const std::size_t udpLength = total - header;
    put16(udp + 6, 0);
    uint32_t sum = sum16(packet + 12, 8); // source and destination
    sum += IPPROTO_UDP + uint32_t(udpLength);
    uint16_t checksum = folded(sum16(udp, udpLength, sum));
    put16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
    return true;
}

int openOn(const char *name, int &index)
{
    index = int(if_nametoindex(name));
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = index;
    packet_mreq all{};
    all.mr_ifindex = index;
    all.mr_type = PACKET_MR_ALLMULTI;
    if (index == 0 || fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
        || setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &all, sizeof all) != 0) {
        std::fprintf(stderr, "groupforwarder: %s: %s\n", name, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

long long nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: groupforwarder SECONDS IF1 IF2\n");
        return 2;
    }
    int index[2];
    const int fd[2] = {openOn(argv[2], index[0]), openOn(argv[3], index[1])};
    const long long end = nowMs() + std::atoi(argv[1]) * 1000LL;
    int forwarded = 0;
    std::printf("forwarding\n");
    std::fflush(stdout);
    for (long long left = end - nowMs(); left > 0 && forwarded < MaxForwarded; left = end - nowMs()) {
        pollfd waiting[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
        if (poll(waiting, 2, int(left < 1000 ? left : 1000)) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            if (!(waiting[side].revents & POLLIN))
                continue;
            uint8_t packet[2048];
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = recvfrom(fd[side], packet, sizeof packet, 0,
                                            reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (length <= 0 || from.sll_pkttype == PACKET_OUTGOING || !nextHop(packet, std::size_t(length)))
                continue;
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_protocol = htons(ETH_P_IP);
            to.sll_ifindex = index[1 - side];
            to.sll_halen = 6;
            const uint8_t groupMac[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, 0x03};
            std::memcpy(to.sll_addr, groupMac, 6);
            if (sendto(fd[1 - side], packet, std::size_t(length), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
                == length) {
                ++forwarded;
                std::printf("forwarded from %s\n", argv[2 + side]);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
