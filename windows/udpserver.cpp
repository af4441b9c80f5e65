#include "udpserver.h"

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

int UdpServer::read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &from)
{
    if (m_socket == INVALID_SOCKET || SOCKET(socket) != m_socket) {
        fail(WSAENOTSOCK);
        return -1;
    }
    sockaddr_in sender{};
    int senderLength = sizeof sender;
    const int received = recvfrom(m_socket, reinterpret_cast<char *>(buffer.data()),
                                  int(buffer.size()), 0, reinterpret_cast<sockaddr *>(&sender),
                                  &senderLength);
    if (received != SOCKET_ERROR) {
        if (received > 0)
            from = ntohl(sender.sin_addr.s_addr);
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

void UdpServer::setMulticastGroup(const std::string &group, const std::string &interfaceAddress)
{
    // Not joined yet on Windows: the group is kept for the Winsock join.
    m_group = group;
    m_groupInterface = interfaceAddress;
}

std::vector<Ipv4Network> UdpServer::localNetworks()
{
    // Until the Winsock interface list is read, every sender counts as on
    // the machine's networks, as before the filter.
    return {{0, 0}};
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
