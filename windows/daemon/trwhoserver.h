#pragma once

// The core's headers come before <windows.h>, whose macros would otherwise
// rewrite the Win32-named constants they declare.
#include "systemsource.h"
#include "trwhodaemon.h"
#include "udpendpoint.h"

#include "dialogwindow.h"
#include "fontset.h"

#include <functional>
#include <memory>
#include <string>

// The daemon's window in the Windows edition: a dialog from the stored design
// (rwhod.rc) that owns the endpoints, the timer and the daemon's logic
// (Daemon), and hands each event to it. The window comes up started, through
// FormCreate, with its first announcement already sent; it is shown by its
// owner afterwards.
class TRwhoServer final : public DialogWindow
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

    // `system` must outlive the window; every announcement reads it.
    TRwhoServer(HINSTANCE instance, SystemSource &system, EndpointFactory makeEndpoints);
    ~TRwhoServer() override;

    // The logic, while the window exists.
    TRwhoDaemon *daemon() const { return Daemon.get(); }

private:
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void createComponents();
    void command(int id);
    void BitBtn1Click();
    void FormDestroy();
    void showStatus(const std::string &text);

    SystemSource &m_system;
    EndpointFactory m_makeEndpoints;
    FontSet m_fonts;
    std::unique_ptr<UdpServerEndpoint> UDPRwhod;
    std::unique_ptr<UdpClientEndpoint> RwhoUDPClient;
    std::function<void(WPARAM, LPARAM)> m_dispatch;
    std::unique_ptr<TRwhoDaemon> Daemon;
};
