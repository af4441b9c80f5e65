#include "udpserver.h"

#include "ipv4networks.h"
#include "servicelookup.h"
#include "socketcall.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

UdpServer::UdpServer(QObject *parent) : QObject(parent) {}

UdpServer::~UdpServer()
{
    close();
}

void UdpServer::open()
{
    close();
    const std::optional<int> protocol = ServiceLookup::protocolNumber("udp");
    if (!protocol)
        return;
    const uint16_t port = ServiceLookup::port(QString::fromStdString(m_port), "udp");

    const int socket = SocketCall::openDatagramSocket(*protocol);
    if (socket < 0) {
        fail(errno);
        return;
    }
    const int on = 1;
    int failure = ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : errno;
    SocketCall::sizeReceiveQueue(socket, ReceiveQueueBytes);
    if (!failure)
        failure = SocketCall::bindAnyAddress(socket, port);
    if (failure) {
        ::close(socket);
        fail(failure);
        return;
    }

    m_socket = socket;
    joinGroup();
    m_notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this, notifier = m_notifier] {
        // The next notification waits for a read: a handler that leaves the
        // datagram waiting must not make the loop spin on a socket that stays
        // readable.
        notifier->setEnabled(false);
        emit data(int(notifier->socket()));
    });
}

void UdpServer::close()
{
    if (m_socket < 0)
        return;
    // Disabling unregisters the notifier at once, so nothing more is delivered
    // for this socket, not even from a pass of the loop already under way. It
    // is deleted later because close() may run inside its own notification
    // (a handler that opens a modal box lets an announcement run).
    m_notifier->setEnabled(false);
    m_notifier->disconnect();
    m_notifier->deleteLater();
    m_notifier = nullptr;
    const int failure = SocketCall::closeSocket(std::exchange(m_socket, -1));
    if (failure)
        fail(failure);
}

int UdpServer::read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender)
{
    in_addr from{};
    const int received = receive(socket, buffer, from);
    if (received > 0)
        sender = ntohl(from.s_addr);
    return received;
}

int UdpServer::read(SocketHandle socket, std::span<uint8_t> buffer, QString *from)
{
    in_addr sender{};
    const int received = receive(socket, buffer, sender);
    if (received >= 0 && from)
        *from = SocketCall::dotted(sender);
    return received;
}

int UdpServer::receive(SocketHandle socket, std::span<uint8_t> buffer, in_addr &from)
{
    // A notification for a socket that was closed since names a handle that
    // may by now be someone else's file: leave it alone.
    if (socket < 0 || socket != SocketHandle(m_socket)) {
        fail(EBADF);
        return -1;
    }
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // MSG_TRUNC makes the result the datagram's full length, so that one
    // longer than the buffer is seen; its rest is discarded by the kernel.
    const ssize_t received = ::recvfrom(int(socket), buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr *>(&sender), &senderLength);
    const int failure = errno;
    m_notifier->setEnabled(true);
    if (received < 0) {
        if (failure == EAGAIN || failure == EWOULDBLOCK)
            return 0;
        fail(failure);
        return -1;
    }
    if (size_t(received) > buffer.size()) {
        fail(EMSGSIZE);
        return -1;
    }
    from = sender.sin_addr;
    return int(received);
}

void UdpServer::setMulticastGroup(const std::string &group, const std::string &interfaceAddress)
{
    m_group = group;
    m_groupInterface = interfaceAddress;
}

void UdpServer::joinGroup()
{
    if (m_group.empty())
        return;
    ip_mreq membership{};
    if (::inet_aton(m_group.c_str(), &membership.imr_multiaddr) == 0
        || ::inet_aton(m_groupInterface.c_str(), &membership.imr_interface) == 0) {
        fail(EINVAL);
        return;
    }
    if (::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        fail(errno);
}

std::vector<Ipv4Network> UdpServer::localNetworks()
{
    int error = 0;
    std::vector<Ipv4Network> networks = localIpv4Networks(error);
    if (error != 0)
        fail(error);
    return networks;
}

std::string UdpServer::localHostName()
{
    std::array<char, 129> name{}; // at most 128 characters and a NUL
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        fail(errno);
        return {};
    }
    return name.data();
}

std::string UdpServer::localAddress()
{
    const std::string name = localHostName();
    if (name.empty())
        return {};
    const std::optional<in_addr> address = SocketCall::resolveIPv4(QByteArray::fromStdString(name));
    return address ? SocketCall::dotted(*address).toStdString() : std::string();
}

void UdpServer::fail(int code)
{
    emit error(code, SocketCall::errorText(code));
}
