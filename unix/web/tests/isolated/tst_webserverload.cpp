// The server under many clients at once, from many addresses, inside a
// network namespace of this test's own: a thousand slow connections leave
// the page answering, one address holds at most its share, and an address
// that may not ask is dropped before its request is read, however much it
// sends.
#include "../rawclient.h"
#include "isolation.h"
#include "spoolfixture.h"
#include "webserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr const char *Own = "10.66.0.1";     // the server's address
constexpr const char *Refused = "10.66.0.2"; // a client it may not answer
constexpr const char *Allowed = "10.66.0.3"; // a client of its --allow list

class Load : public testing::Test
{
protected:
    void SetUp() override
    {
        // Once for the whole namespace.
        static const bool added = addLoopbackAddress(Own, 32) && addLoopbackAddress(Refused, 32)
                                  && addLoopbackAddress(Allowed, 32);
        ASSERT_TRUE(added);
        WebServerSettings settings;
        settings.address = "0.0.0.0";
        settings.port = 0;
        settings.threads = 2;
        // Loopback and the allowed client; 10.66.0.2 is nobody's.
        settings.access = [] {
            AccessLists lists;
            lists.allow = {Ipv4Network{0x0A420003, 32}};
            return WebAccess(lists, {});
        };
        m_server = std::make_unique<WebServer>(settings, changes);
        std::string report;
        ASSERT_TRUE(m_server->start(report)) << report;
    }
    void TearDown() override { m_server->stop(); }

    bool answersNow(const char *source = "127.0.0.1")
    {
        RawClient client(m_server->port(), "127.0.0.1", source);
        if (!client.connected)
            return false;
        client.send("GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        bool closed = false;
        return statusLine(client.read(std::chrono::seconds(1), closed)) == "HTTP/1.1 200 OK";
    }

    SpoolDir spool;
    PinnedTime time;
    ChangeSignal changes;
    std::unique_ptr<WebServer> m_server;
};

struct EndlessCase
{
    const char *name;
    const char *source;
    const char *status; // the answer, or "" for none at all
};

// Header lines without end: the server reads a bounded few kilobytes, or
// none from a refused address, then closes. The client's sending fails long
// before it has sent what would fill the server's memory.
TEST_F(Load, EndlessHeadersAreCutShort)
{
    const EndlessCase cases[] = {
        {"RefusedAddress", Refused, ""},
        {"AllowedAddress", Allowed, "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "X-Endless-" + std::to_string(i) + ": " + std::string(40, 'a') + "\r\n";
        return text;
    }();
    for (const EndlessCase &c : cases) {
        RawClient client(m_server->port(), Own, c.source);
        ASSERT_TRUE(client.connected) << c.name;
        bool sending = client.send("GET / HTTP/1.1\r\nHost: localhost\r\n");
        std::size_t sent = 0;
        std::string answer;
        bool closed = false;
        // At most 256 MB; the server is done with it after a few.
        while (sending && sent < (std::size_t(256) << 20)) {
            sending = client.send(lines);
            sent += lines.size();
            if (answer.empty())
                answer = client.read(std::chrono::milliseconds(0), closed);
        }
        answer += client.read(std::chrono::seconds(2), closed);
        EXPECT_FALSE(sending) << c.name << ": the server still reads after " << sent << " bytes";
        EXPECT_LT(sent, std::size_t(64) << 20) << c.name;
        EXPECT_EQ(statusLine(answer), c.status) << c.name;
        EXPECT_TRUE(answersNow()) << c.name;
    }
}

// The refused address gets nothing, whatever it asks; the allowed one is
// answered.
TEST_F(Load, RefusedAddressIsClosedBeforeItsRequest)
{
    for (const char *source : {Refused, Allowed}) {
        RawClient client(m_server->port(), Own, source);
        ASSERT_TRUE(client.connected);
        bool closed = false;
        const std::string answer = client.read(std::chrono::seconds(2), closed);
        const bool refused = std::string(source) == Refused;
        EXPECT_EQ(closed, refused) << source;
        EXPECT_EQ(answer, "") << source;
    }
}

// One address holds at most 64 connections; the 65th is closed at once,
// and others are still answered.
TEST_F(Load, OneAddressHoldsItsShare)
{
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawClient>(m_server->port(), Own, Allowed));
        ASSERT_TRUE(held.back()->connected);
        held.back()->send("GET / HTTP/1.1\r\n");
    }
    // The server counts a connection once it took it: the last one proves
    // they all were.
    RawClient probe(m_server->port(), Own, Allowed);
    bool closed = false;
    for (int attempt = 0; attempt < 20 && !closed; ++attempt)
        probe.read(std::chrono::milliseconds(100), closed);
    EXPECT_TRUE(closed) << "a 65th connection of one address was kept";
    EXPECT_TRUE(answersNow());
    EXPECT_FALSE(held.front()->closedByServer());
}

// A thousand connections that send a byte a second, from twenty addresses
// (fifty each, under the cap of one address): the page answers another
// client within a second all along, and every slow one is let go by the
// request deadline.
TEST_F(Load, ThousandSlowConnectionsLeaveThePageAnswering)
{
    constexpr int Connections = 1000;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < Connections; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 20);
        slow.push_back(std::make_unique<RawClient>(m_server->port(), "127.0.0.1", source.c_str()));
        ASSERT_TRUE(slow.back()->connected) << i;
        slow.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
    }
    int answered = 0, asked = 0, open = Connections;
    // 25 s: the request deadline (10 s) twice over, and the time to send.
    for (int second = 0; second < 25 && open > 0; ++second) {
        open = 0;
        for (auto &client : slow) {
            if (!client)
                continue;
            if (client->closedByServer()) {
                client.reset();
                continue;
            }
            client->send("a");
            ++open;
        }
        ++asked;
        answered += answersNow() ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(answered, asked) << "the page did not answer within a second while slow clients held it";
    EXPECT_EQ(open, 0) << "slow connections outlived the request deadline";
}

} // namespace
