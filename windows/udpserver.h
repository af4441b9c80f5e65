#pragma once

#include "udpendpoint.h"

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A UDP endpoint over Winsock that listens on one port on all local addresses
// and tells its owner's window, by a message, when a datagram can be read.
//
// The owner gives a window and a message id; its window procedure hands
// every such message to dispatch(), which calls onData with the socket the
// message names, or onError when the message carries a Winsock error.
// Socket failures are reported through onError with the Winsock code and the
// system's text; a port text that is neither a service name nor a decimal
// number throws ConvertError from open().
class UdpServer : public UdpServerEndpoint
{
public:
    using DataHandler = std::function<void(SocketHandle socket)>;
    using ErrorHandler = std::function<void(int code, const std::string &text)>;

    // Room for a datagram of the longest record from every host of a /24
    // arriving at once, with the stack's bookkeeping per datagram.
    static constexpr int ReceiveBufferSize = 253 * (1068 + 256);

    UdpServer(HWND window, UINT message, DataHandler onData, ErrorHandler onError);
    ~UdpServer() override;
    UdpServer(const UdpServer &) = delete;
    UdpServer &operator=(const UdpServer &) = delete;

    std::string port() const { return m_port; }
    void setPort(const std::string &port) { m_port = port; }

    void setMulticastGroup(const std::string &group, const std::string &interfaceAddress) override;
    void open() override;
    void close() override;
    bool isOpen() const override { return m_socket != INVALID_SOCKET; }
    SOCKET socketHandle() const { return m_socket; }

    // Winsock re-posts the read message after each recvfrom while a datagram
    // is still waiting, and not before: a handler that reads nothing does
    // not make the loop spin.
    int read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender) override;

    std::string localHostName() override;
    std::string localAddress() override;
    std::vector<Ipv4Network> localNetworks() override;

    // For the owner's window procedure, with the message's parameters.
    void dispatch(WPARAM wParam, LPARAM lParam);

private:
    void fail(int code);
    int configure(SOCKET socket, uint16_t port);
    void joinGroup();

    HWND m_window;
    UINT m_message;
    DataHandler m_onData;
    ErrorHandler m_onError;
    std::string m_port = "who";
    SOCKET m_socket = INVALID_SOCKET;
    // Joined at every open when set; dotted.
    std::string m_group;
    std::string m_groupInterface;
};
