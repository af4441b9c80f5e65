#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <span>

// A UDP endpoint that sends datagrams to one host and port.
//
// With authorized() true, open() binds first to the service port itself, then,
// while every attempt finds its port in use, to 1024, 1023, ... 513; if all
// are in use it stays unbound. Any other bind failure ends the open. A failed
// open leaves no socket behind. Socket failures are reported through error();
// a port text that is neither a service name nor a number throws ConvertError.
class UdpClient : public QObject
{
    Q_OBJECT

public:
    explicit UdpClient(QObject *parent = nullptr);
    ~UdpClient() override;

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    QString port() const { return m_port; }
    void setPort(const QString &port) { m_port = port; }
    bool authorized() const { return m_authorized; }
    void setAuthorized(bool authorized) { m_authorized = authorized; }

    void open();
    bool connected() const { return m_connected; }
    // One datagram to the connected destination, no flags.
    void send(std::span<const uint8_t> bytes);
    // As UdpServer::close(); the client can then be opened with new settings.
    void close();

    // The local port the socket is bound to, 0 when none (for tests).
    int localPort() const;

signals:
    void error(int code, const QString &text);

private:
    void fail(int code);

    QString m_host;
    QString m_port = QStringLiteral("who");
    bool m_authorized = false;
    bool m_connected = false;
    int m_socket = -1;
};
