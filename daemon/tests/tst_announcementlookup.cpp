// How an announcement looks up the "who" service: once for all of its
// neighbours, anew at the next announcement, and what a failing lookup does
// to the announcement (no sends; with an unknown service, an error report
// and the server left closed until an announcement gets through).
#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "platformerror.h"
#include "scratchspool.h"
#include "trwhodaemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// What the lookup finds.
enum class Lookup { Found, NoProtocol, NotAService };

// Both endpoints write what is done to them into one log, in order.
class LoggingServer : public UdpServerEndpoint
{
public:
    explicit LoggingServer(Lines &log) : m_log(log) {}
    void open() override
    {
        m_open = true;
        m_log.push_back("server open");
    }
    void close() override
    {
        m_open = false;
        m_log.push_back("server close");
    }
    bool isOpen() const override { return m_open; }
    int read(SocketHandle, std::span<uint8_t>, Ipv4Address &) override { return 0; }
    void setMulticastGroup(const std::string &, const std::string &) override {}
    std::string localHostName() override { return "delta"; }
    // Neighbours 10.1.2.1, .2, .4, ... .253.
    std::string localAddress() override { return "10.1.2.3"; }
    std::vector<Ipv4Network> localNetworks() override { return {{0x0A010203, 24}}; }

private:
    Lines &m_log;
    bool m_open = false;
};

// A client that keeps its lookup as the real ones do: until the port is
// set again. An open with nothing kept is logged, since a real client would
// then read the databases itself.
class LoggingClient : public UdpClientEndpoint
{
public:
    explicit LoggingClient(Lines &log) : m_log(log) {}

    Lookup lookup = Lookup::Found;

    void setHost(const std::string &host) override { m_host = host; }
    void setPort(const std::string &port) override
    {
        m_port = port;
        m_kept = false;
    }
    void setAuthorized(bool) override {}
    void setDelivery(const Delivery &) override {}
    bool lookUpService() override
    {
        m_kept = false;
        m_log.push_back("look up " + m_port);
        if (lookup == Lookup::NotAService)
            throw ConvertError("'" + m_port + "' is not a valid integer value");
        m_kept = lookup == Lookup::Found;
        return m_kept;
    }
    void open() override
    {
        if (!m_kept)
            m_log.push_back("open looks up by itself");
        m_connected = true;
    }
    bool connected() const override { return m_connected; }
    void send(std::span<const uint8_t> bytes) override
    {
        m_log.push_back("send " + std::to_string(bytes.size()) + " to " + m_host + ":" + m_port);
    }
    void close() override { m_connected = false; }

private:
    Lines &m_log;
    std::string m_host;
    std::string m_port;
    bool m_kept = false;
    bool m_connected = false;
};

class AnnouncementLookup : public ::testing::Test
{
protected:
    // The log of one tick, the daemon having started before it.
    Lines tick()
    {
        log.clear();
        daemon.UpdateData();
        return log;
    }

    static long count(const Lines &lines, const std::string &line)
    {
        return std::count(lines.begin(), lines.end(), line);
    }

    bool ownSpoolFileWritten() const { return std::filesystem::exists(spool.path() / "whod.delta"); }

    ScratchSpool spool{"tavrin-lookup-"};
    ErrorCapture boxes;
    FixedSystemSource system;
    Lines log;
    LoggingServer server{log};
    LoggingClient client{log};
    TRwhoDaemon daemon{system, server, client, [](const std::string &) {}};
};

TEST_F(AnnouncementLookup, OneLookupServesEveryNeighbourAndEachAnnouncementLooksUpAnew)
{
    daemon.FormCreate();
    ASSERT_EQ(daemon.NeighborCount, 252);
    for (int announcement = 0; announcement < 2; ++announcement) {
        SCOPED_TRACE(announcement);
        const Lines seen = tick();
        ASSERT_EQ(seen.size(), 255u);
        EXPECT_EQ(Lines(seen.begin(), seen.begin() + 4),
                  (Lines{"server close", "look up who", "send 84 to 10.1.2.1:who", "send 84 to 10.1.2.2:who"}));
        EXPECT_EQ(seen[4], "send 84 to 10.1.2.4:who");
        EXPECT_EQ(seen[253], "send 84 to 10.1.2.253:who");
        EXPECT_EQ(seen[254], "server open");
        EXPECT_EQ(count(seen, "look up who"), 1);
        EXPECT_EQ(count(seen, "open looks up by itself"), 0);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// A failed lookup costs one announcement, not the daemon: the next one that
// finds the service sends to every neighbour and opens the server again.
TEST_F(AnnouncementLookup, AFailedLookupIsHandledOnceAndTheNextAnnouncementHeals)
{
    const struct
    {
        const char *name;
        Lookup lookup;
        Lines log;
        bool serverOpen;
        Lines reports;
    } cases[] = {
        // Nothing could be opened, so nothing is tried; not reported, as an
        // endpoint's open does not report it either.
        {"no protocol udp", Lookup::NoProtocol, {"server close", "look up who", "server open"}, true, {}},
        // The error ends the announcement where the first open would have.
        {"no service who", Lookup::NotAService, {"server close", "look up who"}, false,
         {"'who' is not a valid integer value."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client.lookup = Lookup::Found;
        daemon.FormCreate();
        boxes.boxes.clear();

        client.lookup = c.lookup;
        EXPECT_EQ(tick(), c.log);
        EXPECT_EQ(server.isOpen(), c.serverOpen);
        EXPECT_TRUE(ownSpoolFileWritten());
        Lines reports;
        for (const ErrorReport::Box &box : boxes.boxes) {
            EXPECT_EQ(box.icon, ErrorReport::Icon::Stop);
            reports.push_back(box.text);
        }
        EXPECT_EQ(reports, c.reports);

        client.lookup = Lookup::Found;
        const Lines healed = tick();
        EXPECT_EQ(healed.size(), 255u);
        EXPECT_EQ(count(healed, "look up who"), 1);
        EXPECT_EQ(healed.back(), "server open");
        EXPECT_TRUE(server.isOpen());
        EXPECT_EQ(boxes.boxes.size(), c.reports.size());
    }
}

} // namespace
