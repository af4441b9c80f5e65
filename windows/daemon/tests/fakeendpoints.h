#pragma once

#include "udpendpoint.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

// What the daemon window did with its endpoints, kept by the test because the
// window owns (and at the end destroys) the endpoints themselves.
struct EndpointLog
{
    struct Sent
    {
        std::string host;
        std::string port;
        std::vector<uint8_t> bytes;
    };

    bool serverExists = false;
    bool serverOpen = false;
    int serverOpens = 0;
    std::vector<SocketHandle> readsFrom;
    std::deque<std::vector<uint8_t>> waiting; // datagrams the server will read
    std::vector<Sent> sent;
    bool clientAuthorized = false;
    // What the server's reads give as the sender, and the machine's networks.
    Ipv4Address sender = 0x7F000001;
    std::vector<Ipv4Network> networks = {{0x7F000001, 8}};
    // The group the server joins at each open: group and interface, dotted.
    std::string group;
    std::string groupInterface;
    std::vector<Delivery> deliveries; // each one the client was set to
};

// The server endpoint on a log: opens always succeed, reads take the next
// waiting datagram.
class FakeServer : public UdpServerEndpoint
{
public:
    explicit FakeServer(EndpointLog &log) : m_log(log) { m_log.serverExists = true; }
    ~FakeServer() override
    {
        m_log.serverOpen = false;
        m_log.serverExists = false;
    }

    void open() override
    {
        m_log.serverOpen = true;
        ++m_log.serverOpens;
    }
    void close() override { m_log.serverOpen = false; }
    bool isOpen() const override { return m_log.serverOpen; }
    void setMulticastGroup(const std::string &group, const std::string &interfaceAddress) override
    {
        m_log.group = group;
        m_log.groupInterface = interfaceAddress;
    }

    int read(SocketHandle socket, std::span<uint8_t> buffer, Ipv4Address &sender) override
    {
        m_log.readsFrom.push_back(socket);
        if (m_log.waiting.empty())
            return 0;
        const std::vector<uint8_t> datagram = m_log.waiting.front();
        m_log.waiting.pop_front();
        std::copy(datagram.begin(), datagram.end(), buffer.begin());
        sender = m_log.sender;
        return int(datagram.size());
    }

    std::string localHostName() override { return "localhost"; }
    std::string localAddress() override { return "127.0.0.1"; }
    std::vector<Ipv4Network> localNetworks() override { return m_log.networks; }

private:
    EndpointLog &m_log;
};

// The client endpoint on a log: every open connects, every send is kept.
class FakeClient : public UdpClientEndpoint
{
public:
    explicit FakeClient(EndpointLog &log) : m_log(log) {}

    void setHost(const std::string &host) override { m_host = host; }
    void setPort(const std::string &port) override { m_port = port; }
    void setAuthorized(bool authorized) override { m_log.clientAuthorized = authorized; }
    void setDelivery(const Delivery &delivery) override { m_log.deliveries.push_back(delivery); }
    bool lookUpService() override { return true; }
    void open() override { m_connected = true; }
    bool connected() const override { return m_connected; }
    void send(std::span<const uint8_t> bytes) override
    {
        m_log.sent.push_back({m_host, m_port, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    void close() override { m_connected = false; }

private:
    EndpointLog &m_log;
    std::string m_host;
    std::string m_port;
    bool m_connected = false;
};
