#include "webserver.h"

#include "ipv4networks.h"
#include "machinenames.h"
#include "officedata.h"
#include "presentcache.h"
#include "timebase.h"
#include "webroutes.h"

#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Files kept free of connections: the spool's files, the database, the
// watcher.
constexpr int FilesKeptFree = 64;

// Each connection is an open file: as many as the system lets this process
// have, up to what the server would take anyway.
int openFilesAllowed()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// Stop signals are the main thread's (it ends the recorder's batch and
// then the server): threads made while this lives keep every signal
// blocked.
class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &m_previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t m_previous{};
};

bool outOfResources(const boost::system::error_code &error)
{
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
           || error == asio::error::no_memory || error.value() == ENFILE;
}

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
    auto office = std::make_unique<SpoolOffice>(m_changes, m_settings.idleAfter, m_settings.rooms);
    if (m_settings.spool) {
        office->follow(m_settings.spool);
        // Made now, so that the first page opened is answered from memory.
        office->model();
    }
    m_office = std::move(office);
    if (!m_settings.database.empty())
        m_history = std::make_unique<PresentCache>(
            std::make_unique<DatabaseHistory>(m_settings.database, std::chrono::seconds(10), m_settings.site),
            [&changes] { return changes.count(); });
    std::function<WebAccess()> access = m_settings.access;
    if (!access) {
        // Every connection and every request asks; the machine's networks
        // and names are read at most once a second, not by a netlink
        // round trip each time; a new address counts within that second.
        struct Recent
        {
            std::mutex guard;
            std::chrono::steady_clock::time_point read;
            std::optional<WebAccess> access;
        };
        access = [lists = m_settings.lists, recent = std::make_shared<Recent>()] {
            const auto now = std::chrono::steady_clock::now();
            const std::lock_guard lock(recent->guard);
            if (!recent->access || now - recent->read >= std::chrono::seconds(1)) {
                recent->access.emplace(lists, ownNetworks(), machineNames());
                recent->read = now;
            }
            return *recent->access;
        };
    }
    m_routes = std::make_unique<WebRoutes>(std::move(access), *m_office, m_history.get(), [] { return UnixNow(); });
    m_routes->setUsageFrame(m_settings.hours, m_settings.rooms);
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string &report)
{
    m_io = std::make_unique<asio::io_context>(1);
    m_acceptor = std::make_unique<tcp::acceptor>(*m_io);
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(m_settings.address, error);
    const tcp::endpoint endpoint(address, asio::ip::port_type(m_settings.port));
    // Address reuse lets a restart bind beside the last run's closing
    // connections; ports are never shared (no SO_REUSEPORT): a second
    // server on the same port is refused, not started beside this one.
    if (!error)
        m_acceptor->open(endpoint.protocol(), error);
    if (!error)
        m_acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        m_acceptor->bind(endpoint, error);
    if (!error)
        m_acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        report = "cannot listen on " + m_settings.address + ":" + std::to_string(m_settings.port) + ": "
                 + error.message();
        m_acceptor.reset();
        m_io.reset();
        return false;
    }
    m_port = m_acceptor->local_endpoint().port();
    m_maxConnections = std::min(m_settings.maxConnections, openFilesAllowed() - FilesKeptFree);
    m_retry = std::make_unique<asio::steady_timer>(*m_io);

    const SignalsBlocked blocked;
    m_workers = std::make_unique<asio::thread_pool>(std::size_t(std::max(1, m_settings.threads)));
    ConnectionLimits limits = m_settings.limits;
    limits.maxStreams = m_settings.maxStreams;
    m_context.reset(new ConnectionContext{*m_io, *m_workers, *m_routes, limits, 0, {}, {}, {}});
    // Told before the count is read: no change falls in between.
    m_changes.setListener([this, io = m_io.get()](uint64_t count) {
        asio::post(*io, [this, count] { tellStreams(count); });
    });
    m_context->changes = m_changes.count();
    accept();
    m_loop = std::thread([io = m_io.get()] {
        for (;;) {
            try {
                io->run();
                return;
            } catch (const std::exception &) {
                // One connection's fault: the others go on.
            }
        }
    });
    return true;
}

void WebServer::accept()
{
    m_acceptor->async_accept(*m_io, [this](const boost::system::error_code &error, tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

// A connection beyond the caps, or from an address that may not ask, is
// closed as it comes, before a byte of it is read.
void WebServer::onAccept(const boost::system::error_code &error, tcp::socket socket)
{
    if (error == asio::error::operation_aborted || !m_acceptor->is_open())
        return;
    if (outOfResources(error)) {
        m_retry->expires_after(std::chrono::milliseconds(100));
        m_retry->async_wait([this](const boost::system::error_code &waitError) {
            if (!waitError)
                accept();
        });
        return;
    }
    boost::system::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!error && !peerError) {
        std::string client = peer.address().to_string();
        ConnectionContext &context = *m_context;
        const auto found = context.perClient.find(client);
        const int fromClient = found == context.perClient.end() ? 0 : found->second;
        if (int(context.open.size()) < m_maxConnections && fromClient < m_settings.maxPerClient
            && m_routes->admits(client)) {
            socket.set_option(tcp::no_delay(true), peerError);
            std::make_shared<WebConnection>(std::move(socket), std::move(client), context)->start();
        }
    }
    accept();
}

void WebServer::tellStreams(uint64_t count)
{
    ConnectionContext &context = *m_context;
    context.changes = std::max(context.changes, count);
    const std::vector<WebConnection *> streams(context.streams.begin(), context.streams.end());
    for (WebConnection *stream : streams)
        stream->tell(context.changes);
}

void WebServer::stop()
{
    if (!m_io)
        return;
    m_changes.setListener({});
    m_changes.close();
    // Everything closes on the loop's thread; then nothing new is read, the
    // workers finish what they hold, and the loop ends.
    std::promise<void> closed;
    asio::post(*m_io, [this, &closed] {
        boost::system::error_code ignored;
        m_acceptor->close(ignored);
        m_retry->cancel();
        const std::vector<WebConnection *> open(m_context->open.begin(), m_context->open.end());
        for (WebConnection *connection : open)
            connection->close();
        closed.set_value();
    });
    if (m_loop.joinable())
        closed.get_future().wait();
    m_workers->join();
    m_io->stop();
    if (m_loop.joinable())
        m_loop.join();
    m_workers.reset();
    m_retry.reset();
    m_acceptor.reset();
    m_io.reset(); // drops the handlers left, and with them their connections
    m_context.reset();
}
