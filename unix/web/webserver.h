#pragma once

// The office page's HTTP server: Boost.Beast over the routes of web/. One
// thread does all the I/O, so that slow, idle or hostile clients cost a
// socket and a small buffer each, never a thread; a few worker threads run
// the routes (files and the database) and post their answers back. Every
// request is bounded in size and in time, every client address in its
// connections, and a refused address is dropped before a byte is read.

#include "officehours.h"
#include "roomsfile.h"
#include "changesignal.h"
#include "webaccess.h"
#include "webconnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>

class OfficeData;
class SpoolRecords;
class HistoryData;
class WebRoutes;

struct WebServerSettings
{
    std::string address = "0.0.0.0";
    int port = 8513;
    AccessLists lists;
    std::string database; // empty: no history to ask
    int64_t idleAfter = 3600; // seconds: a session idle this long leaves its machine "idle"
    std::function<std::shared_ptr<const RoomsFile>()> rooms; // empty: no rooms
    // The spool as a watcher keeps it; none: read from the working
    // directory when asked.
    std::shared_ptr<const SpoolRecords> spool;
    std::optional<OpeningHours> hours; // usage is counted within them; none: every hour
    std::string site;     // what rows of an SQLite file of before sites are read as
    // The worker threads that run the routes; the connections are all
    // served by one more.
    int threads = 4;
    // Event streams beyond this many are refused (503).
    int maxStreams = 1024;
    // Connections beyond these are closed as they come: from one client
    // address, and in all (never more than the open files allow).
    int maxPerClient = 64;
    int maxConnections = 4096;
    ConnectionLimits limits;
    // Who may ask: by default the lists and the machine's networks as they
    // are at each request.
    std::function<WebAccess()> access;
};

class WebServer
{
public:
    WebServer(WebServerSettings settings, ChangeSignal &changes);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds and starts answering in threads of its own. False with the
    // reason in `report` when the address cannot be bound.
    bool start(std::string &report);
    // Closes every connection and joins the threads.
    void stop();
    // The port bound (the one asked for, or the one given for port 0).
    int port() const { return m_port; }

private:
    void accept();
    void onAccept(const boost::system::error_code &error, boost::asio::ip::tcp::socket socket);
    void tellStreams(uint64_t count);

    WebServerSettings m_settings;
    ChangeSignal &m_changes;
    std::unique_ptr<OfficeData> m_office;
    std::unique_ptr<HistoryData> m_history;
    std::unique_ptr<WebRoutes> m_routes;
    int m_maxConnections = 0;
    // Made at start, gone at stop; the context outlives the loop, whose
    // pending handlers hold connections that leave it as they go.
    std::unique_ptr<ConnectionContext> m_context;
    std::unique_ptr<boost::asio::thread_pool> m_workers;
    std::unique_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::unique_ptr<boost::asio::steady_timer> m_retry;
    std::thread m_loop;
    int m_port = 0;
};

// The machine's IPv4 interfaces with their prefix lengths, as they are now.
std::vector<Ipv4Network> ownNetworks();
