#pragma once

#include "udpendpoint.h"

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A UDP endpoint over Winsock that sends datagrams to one host and port.
//
// With authorized() true, open() binds first to the service port itself,
// then, while every attempt finds its port in use, to 1024, 1023, ... 513; if
// all are in use it stays unbound. Any other bind failure ends the open. A
// failed open leaves no socket behind. Socket failures are reported through
// onError with the Winsock code and the system's text; a port text that is
// neither a service name nor a number throws ConvertError. The protocol and
// the port are looked up at each open, or once for many through
// lookUpService().
class UdpClient : public UdpClientEndpoint
{
public:
    using ErrorHandler = std::function<void(int code, const std::string &text)>;

    explicit UdpClient(ErrorHandler onError);
    ~UdpClient() override;
    UdpClient(const UdpClient &) = delete;
    UdpClient &operator=(const UdpClient &) = delete;

    void setHost(const std::string &host) override { m_host = host; }
    void setPort(const std::string &port) override
    {
        m_port = port;
        m_service.reset();
    }
    void setAuthorized(bool authorized) override { m_authorized = authorized; }
    void setDelivery(const Delivery &delivery) override { m_delivery = delivery; }

    bool lookUpService() override;
    void open() override;
    bool connected() const override { return m_connected; }
    void send(std::span<const uint8_t> bytes) override;
    void close() override;

    // The local port the socket is bound to, 0 when none (for tests).
    int localPort() const;

private:
    // What the lookups found: the protocol's number and the port.
    struct Service
    {
        int protocol;
        uint16_t port;
    };
    std::optional<Service> lookUp() const;
    void fail(int code);
    bool destination(uint16_t port, sockaddr_in &address);
    int prepareDelivery(SOCKET socket) const;

    ErrorHandler m_onError;
    std::string m_host;
    std::string m_port = "who";
    std::optional<Service> m_service; // kept by lookUpService()
    bool m_authorized = false;
    Delivery m_delivery;
    bool m_connected = false;
    SOCKET m_socket = INVALID_SOCKET;
};
