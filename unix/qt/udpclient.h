#pragma once

#include "udpendpoint.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A UDP endpoint that sends datagrams to one host and port.
//
// With authorized() true, open() binds first to the service port itself, then,
// while every attempt finds its port in use, to 1024, 1023, ... 513; if all
// are in use it stays unbound. Any other bind failure ends the open. A failed
// open leaves no socket behind. Socket failures are reported through error();
// a port text that is neither a service name nor a number throws ConvertError.
// The protocol and the port are looked up at each open, or once for many
// through lookUpService().
class UdpClient : public QObject, public UdpClientEndpoint
{
    Q_OBJECT

public:
    explicit UdpClient(QObject *parent = nullptr);
    ~UdpClient() override;

    std::string host() const { return m_host; }
    void setHost(const std::string &host) override { m_host = host; }
    std::string port() const { return m_port; }
    void setPort(const std::string &port) override
    {
        m_port = port;
        m_service.reset();
    }
    bool authorized() const { return m_authorized; }
    void setAuthorized(bool authorized) override { m_authorized = authorized; }
    // Broadcast: SO_BROADCAST; multicast: IP_MULTICAST_IF and
    // IP_MULTICAST_TTL; each set on the socket before it is bound.
    void setDelivery(const Delivery &delivery) override { m_delivery = delivery; }

    bool lookUpService() override;
    void open() override;
    bool connected() const override { return m_connected; }
    void send(std::span<const uint8_t> bytes) override;
    void close() override;

    // The local port the socket is bound to, 0 when none (for tests).
    int localPort() const;

signals:
    void error(int code, const QString &text);

private:
    // What the lookups found: the protocol's number and the port.
    struct Service
    {
        int protocol;
        uint16_t port;
    };
    std::optional<Service> lookUp() const;
    void fail(int code);
    int applyDelivery(int socket) const;

    Delivery m_delivery;
    std::string m_host;
    std::string m_port = "who";
    std::optional<Service> m_service; // kept by lookUpService()
    bool m_authorized = false;
    bool m_connected = false;
    int m_socket = -1;
};
