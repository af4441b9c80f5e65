#include "webserver.h"

#include "ipv4networks.h"
#include "machinenames.h"
#include "officedata.h"
#include "timebase.h"
#include "webroutes.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <netinet/in.h>

namespace {

constexpr std::chrono::seconds StreamKeepAlive{15};

WebRequest requestOf(const httplib::Request &request)
{
    WebRequest plain;
    plain.method = request.method;
    plain.path = request.path;
    for (const auto &[name, value] : request.params)
        plain.query.emplace(name, value); // the first of a repeated parameter
    plain.client = request.remote_addr;
    plain.headerCount = request.headers.size();
    plain.host = request.get_header_value("Host");
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i)
        plain.cookie += (i ? "; " : "") + request.get_header_value("Cookie", i);
    plain.authorization = request.get_header_value("Authorization");
    plain.body = request.body;
    plain.contentType = request.get_header_value("Content-Type");
    return plain;
}

// One page's event stream: a "change" event at once (the page reads the
// present then), one per change after, a comment line when nothing happened
// for a while so that proxies keep the connection and a dead page is found
// by the failing write.
class EventStream
{
public:
    EventStream(ChangeSignal &changes, std::atomic<int> &open) : m_changes(changes), m_open(open) { ++m_open; }
    ~EventStream() { --m_open; }

    bool next(httplib::DataSink &sink)
    {
        if (m_first) {
            m_first = false;
            m_seen = m_changes.count();
            return send(sink, "retry: 2000\nevent: change\ndata: " + std::to_string(m_seen) + "\n\n");
        }
        bool closed = false;
        const uint64_t count = m_changes.waitBeyond(m_seen, StreamKeepAlive, closed);
        if (closed)
            return false;
        if (count == m_seen)
            return send(sink, ": still here\n\n");
        m_seen = count;
        return send(sink, "event: change\ndata: " + std::to_string(count) + "\n\n");
    }

private:
    static bool send(httplib::DataSink &sink, const std::string &text)
    {
        return sink.is_writable() && sink.write(text.data(), text.size());
    }

    ChangeSignal &m_changes;
    std::atomic<int> &m_open;
    bool m_first = true;
    uint64_t m_seen = 0;
};

std::atomic<int> openStreams{0};

} // namespace

// The machine's networks as the daemon reads them for records; a failed
// read vouches for nobody.
std::vector<Ipv4Network> ownNetworks()
{
    int error = 0;
    return localIpv4Networks(error);
}

WebServer::WebServer(WebServerSettings settings, ChangeSignal &changes)
    : m_settings(std::move(settings)), m_changes(changes)
{
    m_office = std::make_unique<SpoolOffice>(m_changes);
    if (!m_settings.database.empty())
        m_history = std::make_unique<DatabaseHistory>(m_settings.database);
    const AccessLists lists = m_settings.lists;
    m_routes = std::make_unique<WebRoutes>([lists] { return WebAccess(lists, ownNetworks(), machineNames()); }, *m_office,
                                           m_history.get(), [] { return UnixNow(); });
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string &report)
{
    m_server = std::make_unique<httplib::Server>();
    httplib::Server &server = *m_server;
    const int threads = m_settings.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
    // A GET carries no body; the library answers 413 beyond this.
    server.set_payload_max_length(4096);
    // A slow or silent client lets go of its thread within seconds.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
    const int maxStreams = m_settings.maxStreams;
    const auto handle = [this, maxStreams](const httplib::Request &request, httplib::Response &response) {
        WebResponse answer = m_routes->answer(requestOf(request));
        for (const auto &[name, value] : answer.headers)
            response.set_header(name, value);
        if (answer.eventStream && openStreams.load() >= maxStreams) {
            response.status = 503;
            response.set_header("Retry-After", "30");
            response.set_content("too many open pages\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        response.status = answer.status;
        if (answer.eventStream && request.method == "GET") {
            auto stream = std::make_shared<EventStream>(m_changes, openStreams);
            response.set_chunked_content_provider(answer.contentType, [stream](std::size_t, httplib::DataSink &sink) {
                return stream->next(sink);
            });
        } else if (answer.body.empty()) {
            // A provider of no bytes would be asked until it said done: the
            // library reads a length of 0 as "unknown".
            response.set_content(std::string(), answer.contentType);
        } else {
            // Sent as it is: the library would otherwise compress every
            // answer afresh for each page that asks, and with brotli at its
            // slowest setting, which Chromium asks for: 32 s for the 18 MB
            // view of a /16 link, against 0.2 s to send it plainly.
            auto body = std::make_shared<const std::string>(std::move(answer.body));
            response.set_content_provider(
                body->size(), answer.contentType,
                [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    const std::size_t rest = body->size() - std::min(offset, body->size());
                    return sink.write(body->data() + offset, std::min(length, rest));
                });
        }
        return httplib::Server::HandlerResponse::Handled;
    };
    // The library reads a body only after this handler: the login's goes
    // to its POST route, within the payload's limit.
    server.set_pre_routing_handler([handle](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "POST" && request.path == "/api/login")
            return httplib::Server::HandlerResponse::Unhandled;
        return handle(request, response);
    });
    server.Post("/api/login", [handle](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    });
    errno = 0;
    if (m_settings.port == 0)
        m_port = server.bind_to_any_port(m_settings.address);
    else
        m_port = server.bind_to_port(m_settings.address, m_settings.port) ? m_settings.port : -1;
    if (m_port <= 0) {
        report = "cannot listen on " + m_settings.address + ":" + std::to_string(m_settings.port)
                 + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        m_server.reset();
        return false;
    }
    m_listener = std::thread([&server] {
        // Stop signals are the main thread's: it ends the recorder's batch
        // and then the server. The pool's threads, made from this one, keep
        // the mask.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        server.listen_after_bind();
    });
    return true;
}

void WebServer::stop()
{
    if (!m_server)
        return;
    m_changes.close();
    m_server->stop();
    if (m_listener.joinable())
        m_listener.join();
    m_server.reset();
}
