// The server over a real socket on 127.0.0.1: what the library answers for
// us (oversized, slow and malformed requests), the event stream, and the
// documents with a hostile name in the spool.
#include "spoolfixture.h"
#include "webserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr int32_t Now = int32_t(PinnedUnixNow);

// One connection: sends, then reads until the server closes it or `wait`
// passes.
class RawClient
{
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    void send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }
    // Reads what comes within `wait`; `closed` tells whether the server
    // closed the connection.
    std::string read(std::chrono::milliseconds wait, bool &closed, const std::string &until = {})
    {
        std::string text;
        closed = false;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (::poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            text.append(buffer, std::size_t(n));
            if (!until.empty() && text.find(until) != std::string::npos)
                break;
        }
        return text;
    }
    bool connected = false;

private:
    int m_fd = -1;
};

class Server : public testing::Test
{
protected:
    void SetUp() override
    {
        WebServerSettings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.threads = 8;
        settings.maxStreams = 2;
        m_server = std::make_unique<WebServer>(settings, changes);
        std::string report;
        ASSERT_TRUE(m_server->start(report)) << report;
    }
    void TearDown() override { m_server->stop(); }

    std::string exchange(const std::string &request, std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        RawClient client(m_server->port());
        EXPECT_TRUE(client.connected);
        client.send(request);
        bool closed = false;
        return client.read(wait, closed);
    }

    SpoolDir spool;
    PinnedTime time;
    ChangeSignal changes;
    std::unique_ptr<WebServer> m_server;
};

std::string statusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

std::string bodyOf(const std::string &response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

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

struct LimitCase
{
    const char *name;
    std::string request;
    const char *status;
};

TEST_F(Server, RequestsTheLibraryRefuses)
{
    const LimitCase cases[] = {
        // Every answer is decided before a body would be read: a body is
        // never read, however long it says it is.
        {"BodyNeverRead", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"UnknownMethod", "BREW / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"LongUri", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"LongHeaderLine", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(9000, 'a') + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"ManyHeaders", [] {
             std::string r = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
             for (int i = 0; i < 100; ++i)
                 r += "X-" + std::to_string(i) + ": y\r\n";
             return r + "\r\n";
         }(), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"Put", "PUT /api/now HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"Head", "HEAD /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const LimitCase &c : cases)
        EXPECT_EQ(statusLine(exchange(c.request)), c.status) << c.name;
    // HEAD: the headers alone.
    EXPECT_EQ(bodyOf(exchange("HEAD /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")), "");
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

TEST_F(Server, SlowClientIsLetGo)
{
    RawClient slow(m_server->port());
    ASSERT_TRUE(slow.connected);
    slow.send("GET / HTTP/1.1\r\nHost: localhost\r\n"); // and nothing more
    bool closed = false;
    slow.read(std::chrono::seconds(15), closed);
    EXPECT_TRUE(closed) << "the server still holds a connection that stopped sending";
    // Meanwhile, and after, others are answered.
    EXPECT_EQ(statusLine(exchange("GET /api/now HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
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

TEST_F(Server, StreamsBeyondTheLimitAreRefused)
{
    RawClient one(m_server->port()), two(m_server->port()), three(m_server->port());
    bool closed = false;
    for (RawClient *page : {&one, &two}) {
        page->send("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_NE(page->read(std::chrono::seconds(5), closed, "data: 0\n\n").find("200 OK"), std::string::npos);
    }
    three.send("GET /api/events HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(three.read(std::chrono::seconds(5), closed)), "HTTP/1.1 503 Service Unavailable");
}

} // namespace
