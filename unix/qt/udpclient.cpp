#include "udpclient.h"

#include "servicelookup.h"
#include "socketcall.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// The lowest and highest of the ports tried after the service port itself.
constexpr uint16_t LowestBindPort = 513;
constexpr uint16_t HighestBindPort = 1024;

// Binds to the service port, then to 1024 down to 513, for as long as each
// attempt finds its port in use. Returns 0 when bound, or when every port was
// in use (the system then picks one on connect); otherwise the errno that
// ended the attempts.
int bindFirstFreePort(int socket, uint16_t servicePort)
{
    int failure = SocketCall::bindAnyAddress(socket, servicePort);
    for (uint32_t port = HighestBindPort; failure == EADDRINUSE && port >= LowestBindPort; --port)
        failure = SocketCall::bindAnyAddress(socket, uint16_t(port));
    return failure == EADDRINUSE ? 0 : failure;
}

} // namespace

UdpClient::UdpClient(QObject *parent) : QObject(parent) {}

UdpClient::~UdpClient()
{
    close();
}

std::optional<UdpClient::Service> UdpClient::lookUp() const
{
    const std::optional<int> protocol = ServiceLookup::protocolNumber("udp");
    if (!protocol)
        return std::nullopt;
    return Service{*protocol, ServiceLookup::port(QString::fromStdString(m_port), "udp")};
}

bool UdpClient::lookUpService()
{
    // Dropped first: a lookup that throws keeps nothing either.
    m_service.reset();
    m_service = lookUp();
    return m_service.has_value();
}

void UdpClient::open()
{
    close();
    const std::optional<Service> service = m_service ? m_service : lookUp();
    if (!service)
        return;
    const uint16_t port = service->port;

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    const QByteArray host = QByteArray::fromStdString(m_host);
    // inet_aton takes the dotted forms inet_addr takes; anything else is a name.
    if (::inet_aton(host.constData(), &destination.sin_addr) == 0) {
        int code = 0;
        const std::optional<in_addr> address = SocketCall::resolveIPv4(host, &code);
        if (!address) {
            if (code == EAI_SYSTEM)
                fail(errno);
            else
                emit error(code, QString::fromLocal8Bit(::gai_strerror(code)));
            return;
        }
        destination.sin_addr = *address;
    }

    const int socket = SocketCall::openDatagramSocket(service->protocol);
    if (socket < 0) {
        fail(errno);
        return;
    }
    int failure = applyDelivery(socket);
    if (!failure && m_authorized)
        failure = bindFirstFreePort(socket, port);
    if (!failure
        && ::connect(socket, reinterpret_cast<const sockaddr *>(&destination), sizeof destination) != 0
        && errno != EWOULDBLOCK && errno != EAGAIN && errno != EINPROGRESS)
        failure = errno;
    if (failure) {
        ::close(socket);
        fail(failure);
        return;
    }
    m_socket = socket;
    m_connected = true;
}

int UdpClient::applyDelivery(int socket) const
{
    switch (m_delivery.kind) {
    case Delivery::Kind::Unicast:
        return 0;
    case Delivery::Kind::Broadcast: {
        const int on = 1;
        return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : errno;
    }
    case Delivery::Kind::Multicast: {
        in_addr interface{};
        if (::inet_aton(m_delivery.interfaceAddress.c_str(), &interface) == 0)
            return EINVAL;
        const int ttl = m_delivery.timeToLive;
        if (::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0
            || ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
            return errno;
        return 0;
    }
    }
    return 0;
}

void UdpClient::send(std::span<const uint8_t> bytes)
{
    if (m_socket < 0) {
        fail(ENOTCONN);
        return;
    }
    if (::send(m_socket, bytes.data(), bytes.size(), 0) < 0)
        fail(errno);
}

void UdpClient::close()
{
    m_connected = false;
    if (m_socket < 0)
        return;
    const int failure = SocketCall::closeSocket(std::exchange(m_socket, -1));
    if (failure)
        fail(failure);
}

int UdpClient::localPort() const
{
    return SocketCall::localPort(m_socket);
}

void UdpClient::fail(int code)
{
    emit error(code, SocketCall::errorText(code));
}
