// The server endpoint's receive queue, inside the test's own network
// namespace: a whole /24 announcing at once must fit in it.
#include "socketcall.h"
#include "udpserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <vector>

namespace {

// Gives the size as the kernel keeps it, which is twice what SO_RCVBUF was asked for; -1 on
// failure.
int receiveQueueSize(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return -1;
    return size;
}

TEST(ReceiveQueue, HoldsAWholeSubnetOfFullRecords)
{
    UdpServer server;
    server.open();
    ASSERT_TRUE(server.isOpen());
    // 253 hosts at 4096 bytes each.
    EXPECT_GE(receiveQueueSize(server.socketHandle()), 1036288);
}

// Nothing is read until all 253 datagrams are sent, so the queue alone has to hold them.
TEST(ReceiveQueue, KeepsEveryDatagramOfASubnetSentBeforeAnyRead)
{
    UdpServer server;
    server.open();
    ASSERT_TRUE(server.isOpen());
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(513);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> record(1068, 0x5A);
    for (int host = 1; host <= 253; ++host) {
        // The first byte numbers the sender, so the reads below show loss as well as a change of
        // order.
        record[0] = uint8_t(host);
        ASSERT_EQ(::sendto(sender, record.data(), record.size(), 0,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  1068);
    }
    ::close(sender);

    std::array<uint8_t, 1068> buffer{};
    for (int host = 1; host <= 253; ++host) {
        ASSERT_EQ(server.read(server.socketHandle(), buffer), 1068) << host;
        EXPECT_EQ(buffer[0], uint8_t(host));
    }
    // One more read finds the queue empty, which is 0 and not a failure.
    EXPECT_EQ(server.read(server.socketHandle(), buffer), 0);
}

// Drops CAP_NET_ADMIN from the calling process's effective set, as a service
// that holds only CAP_NET_BIND_SERVICE lacks it.
bool dropNetAdmin()
{
    // Version 3 of the interface splits the capabilities into two 32-bit words, hence the array of
    // two and the division and remainder by 32.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0)
        return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

TEST(ReceiveQueue, WithoutTheRightToPassTheSystemLimitTakesTheLimit)
{
    int rmemMax = 0;
    ASSERT_TRUE(std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax);
    // The right is dropped in a child, so the other tests in this process keep it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 as expected, 1 no way to drop the right, 2 another size.
        if (!dropNetAdmin())
            ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        SocketCall::sizeReceiveQueue(fd, 1036288);
        // Half of 1036288 is 518144; the kernel caps that at rmem_max and then doubles it. With a
        // limit of 212992 the result is 425984.
        const int expected = 2 * std::min(518144, rmemMax);
        ::_exit(receiveQueueSize(fd) == expected ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
