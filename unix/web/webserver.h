#pragma once

// The office page's HTTP server: cpp-httplib's server over the routes of
// web/, one pool of threads, each event stream holding one of them while its
// page is open.

#include "changesignal.h"
#include "webaccess.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}
class OfficeData;
class HistoryData;
class WebRoutes;

struct WebServerSettings
{
    std::string address = "0.0.0.0";
    int port = 8513;
    AccessLists lists;
    std::string database; // empty: no history to ask
    // Every open page holds a thread for its event stream; the rest answer
    // requests. Beyond this many connections at once, new ones wait.
    int threads = 256;
    // Event streams beyond this many are refused (503): the threads left
    // answer the pages' other requests.
    int maxStreams = 224;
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
    void stop();
    // The port bound (the one asked for, or the one given for port 0).
    int port() const { return m_port; }

private:
    WebServerSettings m_settings;
    ChangeSignal &m_changes;
    std::unique_ptr<OfficeData> m_office;
    std::unique_ptr<HistoryData> m_history;
    std::unique_ptr<WebRoutes> m_routes;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_listener;
    int m_port = 0;
};

// The machine's IPv4 interfaces with their prefix lengths, as they are now.
std::vector<Ipv4Network> ownNetworks();
