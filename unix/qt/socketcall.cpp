#include "socketcall.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SocketCall {

int openDatagramSocket(int protocol)
{
    // Non-blocking: a read notification must never turn into a wait, and a
    // connect or send that would block reports so instead of stalling the loop.
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void sizeReceiveQueue(int socket, int bytes)
{
    // The kernel doubles what it is asked for and counts the whole of it
    // against the queue, so half is asked.
    const int asked = bytes / 2 + bytes % 2;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0)
        return;
    // A service without CAP_NET_ADMIN: the kernel caps this at rmem_max.
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
}

int bindAnyAddress(int socket, uint16_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0 ? 0 : errno;
}

int closeSocket(int socket)
{
    int failure = 0;
    // An unbound or unconnected datagram socket answers ENOTCONN but is shut
    // down all the same; that is no failure of the close.
    if (::shutdown(socket, SHUT_RDWR) != 0 && errno != ENOTCONN)
        failure = errno;
    const linger immediate{1, 0};
    if (::setsockopt(socket, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate) != 0 && !failure)
        failure = errno;
    if (::close(socket) != 0 && !failure)
        failure = errno;
    return failure;
}

uint16_t localPort(int socket)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (socket < 0 || ::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0
        || local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

std::optional<in_addr> resolveIPv4(const QByteArray &name, int *code)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One answer per address rather than one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (code)
        *code = result;
    if (result != 0)
        return std::nullopt;
    std::optional<in_addr> first;
    for (const addrinfo *entry = found; entry && !first; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            first = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr;
    }
    ::freeaddrinfo(found);
    if (!first && code)
        *code = EAI_NONAME;
    return first;
}

QString dotted(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace SocketCall
