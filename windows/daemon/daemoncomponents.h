#pragma once

// The core's headers come before <windows.h>, whose macros would otherwise
// rewrite the Win32-named constants they declare.
#include "systemsource.h"
#include "trwhodaemon.h"
#include "udpendpoint.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

// What a daemon window owns besides itself: the two UDP endpoints, the
// announcement timer and the daemon's logic. The dialog of the desktop
// program and the hidden window of the service both keep one, so that both
// run the same handlers on the same events.
class DaemonComponents
{
public:
    // The socket's read notifications arrive as this message, the socket in
    // wParam.
    static constexpr UINT SocketMessage = WM_APP + 1;
    static constexpr UINT_PTR RwhoTimer = 1;
    static constexpr UINT AnnouncementInterval = 180000; // ms

    using DataEvent = std::function<void(SocketHandle socket)>;
    using ErrorEvent = std::function<void(int code, const std::string &text)>;
    struct Endpoints
    {
        std::unique_ptr<UdpServerEndpoint> server;
        std::unique_ptr<UdpClientEndpoint> client;
        // Turns a SocketMessage's parameters into the server's data or
        // error event.
        std::function<void(WPARAM wParam, LPARAM lParam)> dispatch;
    };
    // Makes the two endpoints once the window exists: the server's read
    // notifications go to `window` as `socketMessage`, and from there through
    // dispatch to `onData`; its failures go to `onError`. The client's
    // failures are silent.
    using EndpointFactory =
        std::function<Endpoints(HWND window, UINT socketMessage, DataEvent onData, ErrorEvent onError)>;

    // Makes the endpoints for `window`, starts its timer and makes the
    // logic over them; FormCreate is left to the owner. `system` must
    // outlive the components.
    void create(HWND window, SystemSource &system, const EndpointFactory &makeEndpoints,
                TRwhoDaemon::StatusLine statusLine);
    // The window's WM_TIMER and SocketMessage.
    void timer(WPARAM id);
    void socket(WPARAM wParam, LPARAM lParam);
    // Stops the timer and frees everything: the window's FormDestroy.
    void destroy(HWND window);

    // The logic, between create and destroy.
    TRwhoDaemon *daemon() const { return Daemon.get(); }

private:
    std::unique_ptr<UdpServerEndpoint> UDPRwhod;
    std::unique_ptr<UdpClientEndpoint> RwhoUDPClient;
    std::function<void(WPARAM, LPARAM)> m_dispatch;
    std::unique_ptr<TRwhoDaemon> Daemon;
};
