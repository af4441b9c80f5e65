#include "webconnection.h"

#include "webmessages.h"
#include "webroutes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <sstream>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A refused client may still be sending: what it sent is read and dropped
// for a moment, so that closing with unread bytes does not reset the
// connection before the refusal is read.
constexpr std::chrono::seconds DrainTime{1};
constexpr std::size_t DrainBytes = 64 * 1024;

// One piece of a chunked body.
std::string chunkOf(const std::string &text)
{
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, text.size(), 16).ptr;
    return std::string(size, end) + "\r\n" + text + "\r\n";
}

} // namespace

WebConnection::WebConnection(asio::ip::tcp::socket socket, std::string client, ConnectionContext &context)
    : m_stream(std::move(socket)),
      m_buffer(context.limits.headerBytes + context.limits.bodyBytes + 1024),
      m_client(std::move(client)),
      m_context(context),
      m_quiet(m_stream.get_executor())
{
    ++m_context.perClient[m_client];
    m_context.open.insert(this);
}

WebConnection::~WebConnection()
{
    m_context.open.erase(this);
    m_context.streams.erase(this);
    const auto found = m_context.perClient.find(m_client);
    if (found != m_context.perClient.end() && --found->second <= 0)
        m_context.perClient.erase(found);
}

void WebConnection::start()
{
    awaitRequest();
}

void WebConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_context.streams.erase(this);
    m_quiet.cancel();
    m_stream.close();
}

// Between requests the client has `idle` to begin the next; from its first
// byte, `request` to send all of it.
void WebConnection::awaitRequest()
{
    if (m_buffer.size() > 0) { // the next request came with the last one
        readHeader();
        return;
    }
    m_stream.expires_after(m_context.limits.idle);
    m_stream.async_read_some(m_buffer.prepare(1024),
                             [self = shared_from_this()](const beast::error_code &error, std::size_t size) {
                                 if (error)
                                     return self->close();
                                 self->m_buffer.commit(size);
                                 self->readHeader();
                             });
}

void WebConnection::readHeader()
{
    m_stream.expires_after(m_context.limits.request);
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(m_context.limits.headerBytes));
    m_parser->body_limit(m_context.limits.bodyBytes);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](const beast::error_code &error, std::size_t) {
                                self->onHeader(error);
                            });
}

// The parser takes the request line, and each field, as soon as it ends:
// a target seen means the header fields made the header too long.
bool WebConnection::requestLineEnded() const
{
    return m_parser && !m_parser->get().target().empty();
}

void WebConnection::onHeader(const beast::error_code &error)
{
    if (error) {
        onRequest(error);
        return;
    }
    const auto &header = m_parser->get();
    if (header.target().size() > m_context.limits.targetBytes)
        return refuse(414, header.version());
    if (std::size_t(std::distance(header.begin(), header.end())) > MaxHeaderFields)
        return refuse(431, header.version());
    if (m_parser->is_done())
        return dispatch();
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](const beast::error_code &readError, std::size_t) {
                         self->onRequest(readError);
                     });
}

void WebConnection::onRequest(const beast::error_code &error)
{
    if (!error)
        return dispatch();
    if (const int status = refusalForReadError(error, requestLineEnded()))
        return refuse(status, 11);
    close();
}

// The routes read files and the database: their work goes to a worker, and
// the answer comes back to this thread.
void WebConnection::dispatch()
{
    const BeastRequest &message = m_parser->get();
    const bool head = message.method() == http::verb::head;
    const bool keepAlive = message.keep_alive();
    const unsigned version = message.version();
    std::optional<WebRequest> request = webRequestOf(message, m_client);
    m_parser.reset();
    if (!request)
        return refuse(400, version);
    asio::post(m_context.workers, [self = shared_from_this(), request = std::move(*request), head, keepAlive,
                                   version]() mutable {
        WebResponse answer;
        try {
            answer = self->m_context.routes.answer(request);
        } catch (const std::exception &) {
            answer = serverRefusal(500);
        }
        asio::io_context &io = self->m_context.io;
        asio::post(io, [self = std::move(self), answer = std::move(answer), head, keepAlive, version]() mutable {
            self->onAnswer(std::move(answer), head, keepAlive, version);
        });
    });
}

void WebConnection::onAnswer(WebResponse answer, bool head, bool keepAlive, unsigned version)
{
    if (m_closed)
        return;
    if (answer.eventStream && !head) {
        if (m_context.streams.size() >= std::size_t(m_context.limits.maxStreams))
            return refuse(503, version);
        return startStream(answer, version);
    }
    respond(std::move(answer), head, keepAlive, version);
}

void WebConnection::respond(WebResponse answer, bool head, bool keepAlive, unsigned version)
{
    auto message = std::make_shared<BeastResponse>(messageOf(std::move(answer), version, head, keepAlive));
    m_stream.expires_after(m_context.limits.write);
    http::async_write(m_stream, *message,
                      [self = shared_from_this(), message, keepAlive](const beast::error_code &error, std::size_t) {
                          if (error)
                              return self->close();
                          if (!keepAlive) {
                              beast::error_code ignored;
                              self->m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                              return self->close();
                          }
                          self->awaitRequest();
                      });
}

// The server's own refusal closes the connection: a client that sent what
// cannot be read, or was turned away, gets nothing more.
void WebConnection::refuse(int status, unsigned version)
{
    auto message = std::make_shared<BeastResponse>(messageOf(serverRefusal(status), version, false, false));
    m_stream.expires_after(m_context.limits.write);
    http::async_write(m_stream, *message,
                      [self = shared_from_this(), message](const beast::error_code &error, std::size_t) {
                          if (error)
                              return self->close();
                          self->drainAndClose();
                      });
}

void WebConnection::drainAndClose()
{
    if (m_drained == 0) {
        beast::error_code ignored;
        m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(DrainTime);
    }
    m_stream.async_read_some(asio::buffer(m_discard),
                             [self = shared_from_this()](const beast::error_code &error, std::size_t size) {
                                 self->m_drained += size;
                                 if (error || self->m_drained >= DrainBytes)
                                     return self->close();
                                 self->drainAndClose();
                             });
}

// The stream's header and first event, then an event per change and a
// comment per quiet while, each written whole before the next; changes
// told meanwhile fold into one event of the latest count.
void WebConnection::startStream(const WebResponse &answer, unsigned version)
{
    m_streaming = true;
    m_context.streams.insert(this);
    http::response<http::empty_body> header{http::status::ok, version};
    header.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        header.insert(name, value);
    // An HTTP/1.0 client reads the stream until the connection closes.
    m_chunked = version >= 11;
    if (m_chunked)
        header.chunked(true);
    else
        header.keep_alive(false);
    std::ostringstream text;
    text << header.base();
    m_told = m_context.changes;
    m_stream.expires_never();
    watchForHangUp();
    sendToStream(text.str() + framed(firstStreamEvent(m_told)));
}

// A page that closes is seen at once, not at the next write: its slot is
// free for another.
void WebConnection::watchForHangUp()
{
    m_stream.async_read_some(asio::buffer(m_discard),
                             [self = shared_from_this()](const beast::error_code &error, std::size_t) {
                                 if (error)
                                     return self->close();
                                 self->watchForHangUp();
                             });
}

void WebConnection::tell(uint64_t count)
{
    if (!m_streaming || m_closed || m_writing || count == m_told)
        return;
    m_told = count;
    sendToStream(framed(changeStreamEvent(count)));
}

std::string WebConnection::framed(const std::string &text) const
{
    return m_chunked ? chunkOf(text) : text;
}

void WebConnection::sendToStream(std::string text)
{
    m_writing = true;
    auto bytes = std::make_shared<std::string>(std::move(text));
    m_stream.expires_after(m_context.limits.write);
    asio::async_write(m_stream, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](const beast::error_code &error, std::size_t) {
                          self->m_writing = false;
                          if (error || self->m_closed)
                              return self->close();
                          if (self->m_context.changes != self->m_told)
                              return self->tell(self->m_context.changes);
                          self->armQuiet();
                      });
}

void WebConnection::armQuiet()
{
    m_quiet.expires_after(m_context.limits.streamQuiet);
    m_quiet.async_wait([self = shared_from_this()](const beast::error_code &error) {
        if (error || self->m_closed || self->m_writing)
            return;
        self->sendToStream(self->framed(quietStreamComment()));
    });
}
