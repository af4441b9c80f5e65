#include "daemoncomponents.h"

void DaemonComponents::create(HWND window, SystemSource &system, const EndpointFactory &makeEndpoints,
                              TRwhoDaemon::StatusLine statusLine)
{
    Endpoints endpoints = makeEndpoints(
        window, SocketMessage,
        [this](SocketHandle socket) {
            if (Daemon)
                Daemon->UDPRwhodData(socket);
        },
        [this](int code, const std::string &text) {
            if (Daemon)
                Daemon->UDPRwhodError(code, text);
        });
    UDPRwhod = std::move(endpoints.server);
    RwhoUDPClient = std::move(endpoints.client);
    m_dispatch = std::move(endpoints.dispatch);
    RwhoUDPClient->setPort("who");
    RwhoUDPClient->setAuthorized(true);
    SetTimer(window, RwhoTimer, AnnouncementInterval, nullptr);
    Daemon = std::make_unique<TRwhoDaemon>(system, *UDPRwhod, *RwhoUDPClient, std::move(statusLine));
}

void DaemonComponents::timer(WPARAM id)
{
    if (id == RwhoTimer && Daemon)
        Daemon->UpdateData();
}

void DaemonComponents::socket(WPARAM wParam, LPARAM lParam)
{
    // A notification can still arrive after destroy() freed the server.
    if (UDPRwhod)
        m_dispatch(wParam, lParam);
}

void DaemonComponents::destroy(HWND window)
{
    KillTimer(window, RwhoTimer);
    // Closing the endpoint can still report through the logic, so the
    // logic, which holds the endpoints by reference, goes after them.
    UDPRwhod.reset();
    Daemon.reset();
    RwhoUDPClient.reset();
}
