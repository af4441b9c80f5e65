#pragma once

#include "udpendpoint.h"

// A client endpoint that never connects, so an announcement sends nothing.
class SilentClient : public UdpClientEndpoint
{
public:
    void setHost(const std::string &) override {}
    void setPort(const std::string &) override {}
    void setAuthorized(bool) override {}
    void setDelivery(const Delivery &) override {}
    bool lookUpService() override { return true; }
    void open() override {}
    bool connected() const override { return false; }
    void send(std::span<const uint8_t>) override {}
    void close() override {}
};
