#include "udpclient.h"

#include "winsockcall.h"

#include <utility>

namespace {

// The lowest and highest of the ports tried after the service port itself.
constexpr uint16_t LowestBindPort = 513;
constexpr uint16_t HighestBindPort = 1024;

// Binds to the service port, then to 1024 down to 513, for as long as each
// attempt finds its port in use. Returns 0 when bound, or when every port was
// in use (the system then picks one on connect); otherwise the Winsock error
// that ended the attempts.
int bindFirstFreePort(SOCKET socket, uint16_t servicePort)
{
    int failure = WinsockCall::bindAnyAddress(socket, servicePort);
    for (uint32_t port = HighestBindPort; failure == WSAEADDRINUSE && port >= LowestBindPort; --port)
        failure = WinsockCall::bindAnyAddress(socket, uint16_t(port));
    return failure == WSAEADDRINUSE ? 0 : failure;
}

} // namespace

UdpClient::UdpClient(ErrorHandler onError) : m_onError(std::move(onError)) {}

UdpClient::~UdpClient()
{
    close();
}

// A dotted address as inet_addr reads it, else a name for the resolver.
bool UdpClient::destination(uint16_t port, sockaddr_in &address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(m_host.c_str());
    if (address.sin_addr.s_addr != INADDR_NONE || m_host == "255.255.255.255")
        return true;
    int failure = 0;
    const std::optional<in_addr> resolved = WinsockCall::resolveIPv4(m_host, failure);
    if (!resolved) {
        fail(failure ? failure : WSAHOST_NOT_FOUND);
        return false;
    }
    address.sin_addr = *resolved;
    return true;
}

std::optional<UdpClient::Service> UdpClient::lookUp() const
{
    const std::optional<int> protocol = WinsockCall::protocolNumber("udp");
    if (!protocol)
        return std::nullopt;
    return Service{*protocol, WinsockCall::port(m_port, "udp")};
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
    sockaddr_in to{};
    if (!destination(service->port, to))
        return;

    int failure = 0;
    const SOCKET socket = WinsockCall::openDatagramSocket(service->protocol, failure);
    if (socket == INVALID_SOCKET) {
        fail(failure);
        return;
    }
    failure = prepareDelivery(socket);
    if (!failure && m_authorized)
        failure = bindFirstFreePort(socket, ntohs(to.sin_port));
    if (!failure && connect(socket, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0
        && WSAGetLastError() != WSAEWOULDBLOCK)
        failure = WSAGetLastError();
    if (failure) {
        closesocket(socket);
        fail(failure);
        return;
    }
    m_socket = socket;
    m_connected = true;
}

// Winsock refuses a broadcast destination to a socket without the broadcast
// option; a group's datagrams take the interface and time-to-live asked,
// not the route's and 1.
int UdpClient::prepareDelivery(SOCKET socket) const
{
    switch (m_delivery.kind) {
    case Delivery::Kind::Unicast:
        return 0;
    case Delivery::Kind::Broadcast: {
        const BOOL on = TRUE;
        return WinsockCall::setOption(socket, SO_BROADCAST, &on, sizeof on);
    }
    case Delivery::Kind::Multicast: {
        in_addr where{};
        where.s_addr = inet_addr(m_delivery.interfaceAddress.c_str());
        return WinsockCall::setMulticastSending(socket, where, m_delivery.timeToLive);
    }
    }
    return 0;
}

void UdpClient::send(std::span<const uint8_t> bytes)
{
    if (m_socket == INVALID_SOCKET) {
        fail(WSAENOTCONN);
        return;
    }
    if (::send(m_socket, reinterpret_cast<const char *>(bytes.data()), int(bytes.size()), 0)
        == SOCKET_ERROR)
        fail(WSAGetLastError());
}

void UdpClient::close()
{
    m_connected = false;
    if (m_socket == INVALID_SOCKET)
        return;
    if (const int failure = WinsockCall::closeSocket(std::exchange(m_socket, INVALID_SOCKET)))
        fail(failure);
}

int UdpClient::localPort() const
{
    return WinsockCall::localPort(m_socket);
}

void UdpClient::fail(int code)
{
    if (m_onError)
        m_onError(code, WinsockCall::errorText(code));
}
