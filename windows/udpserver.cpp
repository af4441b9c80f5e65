#include "udpserver.h"

#include "ipv4networks.h"
#include "winsockcall.h"

#include <utility>

UdpServer::UdpServer(HWND window, UINT message, DataHandler onData, ErrorHandler onError)
    : m_window(window), m_message(message), m_onData(std::move(onData)),
      m_onError(std::move(onError))
{
}

UdpServer::~UdpServer()
{
    close();
}

void UdpServer::open()
{
    close();
    const std::optional<int> protocol = WinsockCall::protocolNumber("udp");
    if (!protocol)
        return;
    const uint16_t port = WinsockCall::port(m_port, "udp");

    int failure = 0;
    const SOCKET socket = WinsockCall::openDatagramSocket(*protocol, failure);
    if (socket == INVALID_SOCKET) {
        fail(failure);
        return;
    }
    failure = configure(socket, port);
    if (failure) {
        closesocket(socket);
        fail(failure);
        return;
    }
    m_socket = socket;
    joinGroup();
}

void UdpServer::setMulticastGroup(const std::string &group, const std::string &interfaceAddress)
{
    m_group = group;
    m_groupInterface = interfaceAddress;
}

// A membership ends with its socket, so every open joins anew. Without it
// the endpoint still hears what is sent to it directly: it stays open.
void UdpServer::joinGroup()
{
    if (m_group.empty())
        return;
    in_addr group{};
    group.s_addr = inet_addr(m_group.c_str());
    in_addr where{};
    where.s_addr = inet_addr(m_groupInterface.c_str());
    if (const int failure = WinsockCall::joinGroup(m_socket, group, where))
        fail(failure);
}

// Broadcast, a receive buffer for a whole subnet, read messages (which also
// make the socket non-blocking), then the bind.
int UdpServer::configure(SOCKET socket, uint16_t port)
{
    const BOOL on = TRUE;
    if (const int failure = WinsockCall::setOption(socket, SO_BROADCAST, &on, sizeof on))
        return failure;
    // A smaller buffer than asked for is no failure: the stack caps it.
    const int size = ReceiveBufferSize;
    WinsockCall::setOption(socket, SO_RCVBUF, &size, sizeof size);
    if (WSAAsyncSelect(socket, m_window, m_message, FD_READ) != 0)
        return WSAGetLastError();
    return WinsockCall::bindAnyAddress(socket, port);
}

void UdpServer::close()
{
    if (m_socket == INVALID_SOCKET)
        return;
    const SOCKET socket = std::exchange(m_socket, INVALID_SOCKET);
    // Messages already posted for this socket stay in the queue; read()
    // refuses them, since the handle they name is no longer ours.
    int failure = WSAAsyncSelect(socket, m_window, 0, 0) != 0 ? WSAGetLastError() : 0;
    if (const int closing = WinsockCall::closeSocket(socket); !failure)
        failure = closing;
    if (failure)
        fail(failure);
}

int UdpServer::read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender)
{
    if (m_socket == INVALID_SOCKET || SOCKET(socket) != m_socket) {
        fail(WSAENOTSOCK);
        return -1;
    }
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int received = recvfrom(m_socket, reinterpret_cast<char *>(buffer.data()),
                                  int(buffer.size()), 0, reinterpret_cast<sockaddr *>(&from),
                                  &fromLength);
    if (received != SOCKET_ERROR) {
        sender = ntohl(from.sin_addr.s_addr);
        return received;
    }
    // A datagram longer than the buffer is WSAEMSGSIZE; its rest is gone.
    const int failure = WSAGetLastError();
    if (failure == WSAEWOULDBLOCK)
        return 0;
    fail(failure);
    return -1;
}

std::string UdpServer::localHostName()
{
    int failure = 0;
    std::string name = WinsockCall::hostName(failure);
    if (failure)
        fail(failure);
    return name;
}

std::string UdpServer::localAddress()
{
    const std::string name = localHostName();
    if (name.empty())
        return {};
    int failure = 0;
    const std::optional<in_addr> address = WinsockCall::resolveIPv4(name, failure);
    return address ? WinsockCall::dotted(*address) : std::string();
}

std::vector<Ipv4Network> UdpServer::localNetworks()
{
    unsigned long failure = 0;
    std::vector<Ipv4Network> networks;
    for (const LocalIpv4Network &local : localIpv4Networks(failure))
        networks.push_back({local.address, local.prefixLength});
    if (failure)
        fail(int(failure));
    return networks;
}

void UdpServer::dispatch(WPARAM wParam, LPARAM lParam)
{
    if (const int failure = WSAGETSELECTERROR(lParam)) {
        fail(failure);
        return;
    }
    if (WSAGETSELECTEVENT(lParam) == FD_READ && m_onData)
        m_onData(SocketHandle(wParam));
}

void UdpServer::fail(int code)
{
    if (m_onError)
        m_onError(code, WinsockCall::errorText(code));
}
