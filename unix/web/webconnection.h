#pragma once

// One client's connection to the office page's server, driven by the
// server's one I/O thread: it reads a request within its limits and its
// deadline, hands it to the routes on a worker thread, writes the answer
// the worker posts back, and waits for the next; or, for an event stream,
// it stays open and tells each change the server passes on.

#include "webexchange.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class WebRoutes;
class WebConnection;

// What bounds one connection. The deadlines hold for the whole of what
// they time, however the client spaces its bytes.
struct ConnectionLimits
{
    std::chrono::seconds idle{5};     // from the connection or the last answer to a request's first byte
    std::chrono::seconds request{10}; // from a request's first byte until it is read whole
    std::chrono::seconds write{30};   // to write one answer, or one event of a stream
    std::size_t headerBytes = 8192;   // the request line and the header fields together
    std::size_t targetBytes = 4096;
    std::size_t bodyBytes = 4096;
    std::chrono::seconds streamQuiet{15}; // an event stream's comment after this long without an event
    int maxStreams = 1024;
};

// What every connection of one server shares. Touched on the I/O thread
// only; the routes are asked on the workers.
struct ConnectionContext
{
    boost::asio::io_context &io;
    boost::asio::thread_pool &workers;
    const WebRoutes &routes;
    ConnectionLimits limits;
    uint64_t changes = 0;                  // the spool's change count as last told
    std::map<std::string, int> perClient;  // open connections per client address
    std::set<WebConnection *> open;        // every connection, for the stop
    std::set<WebConnection *> streams;     // the open event streams
};

class WebConnection : public std::enable_shared_from_this<WebConnection>
{
public:
    WebConnection(boost::asio::ip::tcp::socket socket, std::string client, ConnectionContext &context);
    ~WebConnection();
    WebConnection(const WebConnection &) = delete;
    WebConnection &operator=(const WebConnection &) = delete;

    void start();
    // The spool changed: an event stream tells its page.
    void tell(uint64_t count);
    // The server stops: the socket closes, every wait ends.
    void close();

private:
    void awaitRequest();
    void readHeader();
    void onHeader(const boost::beast::error_code &error);
    void onRequest(const boost::beast::error_code &error);
    void dispatch();
    void onAnswer(WebResponse answer, bool head, bool keepAlive, unsigned version);
    void respond(WebResponse answer, bool head, bool keepAlive, unsigned version);
    void refuse(int status, unsigned version);
    void drainAndClose();
    bool requestLineEnded() const;

    void startStream(const WebResponse &answer, unsigned version);
    void watchForHangUp();
    void sendToStream(std::string text);
    void armQuiet();
    std::string framed(const std::string &text) const;

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::string m_client;
    ConnectionContext &m_context;
    bool m_closed = false;

    // An event stream's state: what was told, what is being written.
    boost::asio::steady_timer m_quiet;
    bool m_streaming = false;
    bool m_writing = false;
    bool m_chunked = true;
    uint64_t m_told = 0;
    std::array<char, 512> m_discard{};
    std::size_t m_drained = 0;
};
