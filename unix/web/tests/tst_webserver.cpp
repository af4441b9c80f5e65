// The server over a real socket on 127.0.0.1: what it refuses before the
// routes see a request (oversized, slow and malformed ones), what it sends
// of the routes' answers, the event stream, and the documents with a
// hostile name in the spool.
#include "rawclient.h"
#include "spoolfixture.h"
#include "webmessages.h"
#include "webserver.h"

#include <boost/beast/http/field.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr int32_t Now = int32_t(PinnedUnixNow);
constexpr auto Long = std::chrono::seconds(10);

class Server : public testing::Test
{
protected:
    void SetUp() override
    {
        WebServerSettings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.threads = 2;
        settings.maxStreams = 2;
        m_server = std::make_unique<WebServer>(settings, changes);
        std::string report;
        ASSERT_TRUE(m_server->start(report)) << report;
    }
    void TearDown() override { m_server->stop(); }

    std::string exchange(const std::string &request, std::chrono::milliseconds wait = Long)
    {
        bool closed = false;
        return exchange(request, closed, wait);
    }
    std::string exchange(const std::string &request, bool &closed, std::chrono::milliseconds wait = Long)
    {
        RawClient client(m_server->port());
        EXPECT_TRUE(client.connected);
        client.send(request);
        return client.read(wait, closed);
    }
    bool answersNow()
    {
        return statusLine(exchange("GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                                   std::chrono::seconds(1)))
               == "HTTP/1.1 200 OK";
    }

    SpoolDir spool;
    PinnedTime time;
    ChangeSignal changes;
    std::unique_ptr<WebServer> m_server;
};

TEST_F(Server, HostileNamesAreDataInTheDocuments)
{
    writeHost(makeRecord("<img src=x onerror=alert(1)>", 3 * Hour, Now - 30, {1, 2, 3}, 0,
                         {{"tty1", "<b>\"&", Now - Hour, 0}}),
              1, PinnedUnixNow - 30);
    const std::string now = exchange("GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(now), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(now), R"({
  "generated": "2026-03-10T14:30:00Z",
  "hosts": [
    {
      "host": "<img src=x onerror=alert(1)>",
      "up": true,
      "uptime_seconds": 10800,
      "last_seen": "2026-03-10T14:29:30Z",
      "load_percent": [1, 2, 3],
      "users": 1,
      "sessions": [
        {"user": "<b>\"&", "terminal": "tty1", "login": "2026-03-10T13:30:00Z", "idle_seconds": 0}
      ]
    }
  ]
}
)");
    const std::string metrics = exchange("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(bodyOf(metrics).find("tavrin_session_idle_seconds{host=\"<img src=x onerror=alert(1)>\",user=\"<b>\\\"&\",terminal=\"tty1\"} 0\n"),
              std::string::npos)
        << metrics;
}

std::string manyHeaderLines(int count)
{
    std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    for (int i = 0; i < count; ++i)
        request += "X-" + std::to_string(i) + ": y\r\n";
    return request + "\r\n";
}

// One request and the status line it gets.
struct ExchangeCase
{
    const char *name;
    std::string request;
    const char *status;
};

// What the server answers itself, before the routes: a line of text with
// the security headers, and the connection closed, though the client asked
// to keep it.
TEST_F(Server, RequestsTheServerRefusesCloseTheirConnection)
{
    const ExchangeCase cases[] = {
        {"ManyHeaderFields", manyHeaderLines(100), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"TwoThousandHeaderLines", manyHeaderLines(2000), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"LongHeaderLine", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"LongTarget", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"TargetAboveItsLimit", "GET /api/now?x=" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"RequestLineOf100KB", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        // A body is never read beyond its limit, however long it says it is.
        {"BodyTooLong", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"ChunkedBodyTooLong", "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n"
                                   + std::string(0x2000, 'a') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"NoRequest", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"NoVersion", "GET / XTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"BadLength", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12abc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"TargetNoUri", "GET /a%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const ExchangeCase &c : cases) {
        bool closed = false;
        const std::string answer = exchange(c.request, closed);
        EXPECT_EQ(statusLine(answer), c.status) << c.name;
        EXPECT_TRUE(carriesSecurityHeaders(answer)) << c.name << "\n" << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name << "\n" << answer;
        EXPECT_TRUE(closed) << c.name;
    }
    EXPECT_TRUE(answersNow());
}

// Every method goes to the routes, which decide.
TEST_F(Server, EveryMethodReachesTheRoutes)
{
    const ExchangeCase cases[] = {
        {"UnknownMethod", "BREW / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"Put", "PUT /api/now HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab",
         "HTTP/1.1 405 Method Not Allowed"},
        {"Head", "HEAD /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"Get", "GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"OldClient", "GET /api/now HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"NoPage", "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
    };
    for (const ExchangeCase &c : cases) {
        const std::string answer = exchange(c.request);
        EXPECT_EQ(statusLine(answer), c.status) << c.name;
        EXPECT_TRUE(carriesSecurityHeaders(answer)) << c.name << "\n" << answer;
    }
}

// HEAD: the length the GET would have, and no body.
TEST_F(Server, HeadSendsNoBody)
{
    const std::string get = exchange("GET /office.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string head = exchange("HEAD /office.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    ASSERT_FALSE(bodyOf(get).empty());
    EXPECT_EQ(bodyOf(head), "");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(bodyOf(get).size()) + "\r\n"), std::string::npos) << head;
}

// A range was once answered with the length it asked for and a thread
// spinning for ever: ranges are not served, the answer is the whole file
// with its own length, and the server goes on answering.
TEST_F(Server, RangesAreIgnored)
{
    const std::string whole = exchange("GET /office.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    for (const char *range : {"bytes=0-100000000", "bytes=5-10", "bytes=-5", "bytes=0-1,3-4"}) {
        const std::string answer = exchange(std::string("GET /office.css HTTP/1.1\r\nHost: localhost\r\nRange: ") + range
                                            + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << range;
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(bodyOf(answer).size()) + "\r\n"), std::string::npos)
            << range << "\n" << answer.substr(0, 400);
        EXPECT_EQ(bodyOf(answer), bodyOf(whole)) << range;
        EXPECT_TRUE(answersNow()) << range;
    }
}

// Several requests on one connection, sent at once, are answered in turn.
TEST_F(Server, KeptConnectionAnswersEachRequest)
{
    RawClient client(m_server->port());
    ASSERT_TRUE(client.connected);
    client.send("GET /api/now HTTP/1.1\r\nHost: localhost\r\n\r\nHEAD /api/now HTTP/1.1\r\nHost: localhost\r\n\r\n"
                "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string answers = client.read(Long, closed);
    EXPECT_TRUE(closed);
    std::vector<std::string> statuses;
    for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(answers.substr(at, answers.find("\r\n", at) - at));
    EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"}));
}

// A browser asks for brotli; compressing the view of a /16 link afresh for
// every page took half a minute. Answers go out as they are, whatever the
// client accepts, with their length.
TEST_F(Server, AnswersAreSentAsTheyAreWhateverTheClientAccepts)
{
    const std::string plain = exchange("GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const std::string asked = exchange("GET /api/now HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: br, gzip, deflate\r\n"
                                       "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(asked), "HTTP/1.1 200 OK");
    EXPECT_EQ(asked.find("Content-Encoding"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Content-Length: " + std::to_string(bodyOf(asked).size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(asked).substr(0, 2), "{\n");
    EXPECT_EQ(bodyOf(asked).size(), bodyOf(plain).size());
}

// Clients that keep a connection without finishing a request are let go:
// the deadline holds for the whole request, however the bytes are spaced,
// and for the wait between requests.
TEST_F(Server, SlowClientsAreLetGo)
{
    struct Slow
    {
        const char *name;
        std::string first;     // sent at once
        bool trickles = false; // then one byte every half second
        std::unique_ptr<RawClient> client;
        bool closed = false;
    };
    Slow cases[] = {
        {"Silent", "", false, {}},
        {"Stalled", "GET / HTTP/1.1\r\nHost: localhost\r\n", false, {}},
        {"Trickling", "GET / HTTP/1.1\r\nX-Slow: ", true, {}},
        {"IdleAfterAnAnswer", "GET /api/now HTTP/1.1\r\nHost: localhost\r\n\r\n", false, {}},
    };
    for (Slow &c : cases) {
        c.client = std::make_unique<RawClient>(m_server->port());
        ASSERT_TRUE(c.client->connected) << c.name;
        c.client->send(c.first);
    }
    // The deadlines are 5 s idle and 10 s a request: 20 s is time enough.
    for (int tick = 0; tick < 40; ++tick) {
        for (Slow &c : cases) {
            if (c.closed)
                continue;
            if (c.trickles)
                c.client->send("a");
            c.closed = c.client->closedByServer();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (const Slow &c : cases)
        EXPECT_TRUE(c.closed) << c.name << ": the server still holds a connection that does not finish";
    EXPECT_TRUE(answersNow());
}

TEST_F(Server, EventStreamTellsEachChange)
{
    RawClient page(m_server->port());
    ASSERT_TRUE(page.connected);
    page.send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    bool closed = false;
    const std::string first = page.read(std::chrono::seconds(5), closed, "data: 0\n\n");
    EXPECT_EQ(statusLine(first), "HTTP/1.1 200 OK");
    EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos) << first;
    EXPECT_NE(first.find("event: change\ndata: 0\n\n"), std::string::npos) << first;
    changes.raise();
    EXPECT_NE(page.read(std::chrono::seconds(5), closed, "data: 1\n\n").find("event: change\ndata: 1\n\n"),
              std::string::npos);
    changes.raise();
    changes.raise();
    EXPECT_NE(page.read(std::chrono::seconds(5), closed, "data: 3\n\n").find("data: 3"), std::string::npos);
}

// Streams beyond the limit get the server's refusal, which closes; a page
// that closes frees its place at once.
TEST_F(Server, StreamsBeyondTheLimitAreRefused)
{
    auto one = std::make_unique<RawClient>(m_server->port());
    RawClient two(m_server->port()), three(m_server->port()), four(m_server->port());
    bool closed = false;
    for (RawClient *page : {one.get(), &two}) {
        page->send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_NE(page->read(std::chrono::seconds(5), closed, "data: 0\n\n").find("200 OK"), std::string::npos);
    }
    three.send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string refused = three.read(std::chrono::seconds(5), closed);
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("\r\nRetry-After: 30\r\n"), std::string::npos) << refused;
    EXPECT_TRUE(carriesSecurityHeaders(refused)) << refused;
    EXPECT_TRUE(closed);
    one.reset();
    std::string taken;
    for (int attempt = 0; attempt < 50 && taken.find("200 OK") == std::string::npos; ++attempt) {
        RawClient page(m_server->port());
        page.send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
        taken = page.read(std::chrono::seconds(1), closed, "data: 0\n\n");
        if (taken.find("200 OK") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(taken.find("event: change\ndata: 0\n\n"), std::string::npos) << taken;
}

// A quiet stream says it is still there, so that proxies keep it and a
// dead page is found.
TEST(ServerStream, QuietStreamSendsAComment)
{
    ChangeSignal changes;
    WebServerSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.limits.streamQuiet = std::chrono::seconds(1);
    WebServer server(settings, changes);
    std::string report;
    ASSERT_TRUE(server.start(report)) << report;
    RawClient page(server.port());
    page.send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    bool closed = false;
    const std::string text = page.read(std::chrono::seconds(5), closed, ": still here\n\n");
    EXPECT_NE(text.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n23\r\nretry: 2000\nevent: change\ndata: 0\n\n\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\ne\r\n: still here\n\n\r\n"), std::string::npos) << text;
    server.stop();
}

// Two recorders on one port would both answer, each a part of the pages:
// the second one is refused, with the reason.
TEST(ServerStart, SecondServerOnThePortIsRefused)
{
    ChangeSignal changes;
    WebServerSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    WebServer first(settings, changes);
    std::string report;
    ASSERT_TRUE(first.start(report)) << report;
    settings.port = first.port();
    WebServer second(settings, changes);
    EXPECT_FALSE(second.start(report));
    EXPECT_EQ(report, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
    settings.address = "no address";
    WebServer third(settings, changes);
    EXPECT_FALSE(third.start(report));
}

} // namespace
