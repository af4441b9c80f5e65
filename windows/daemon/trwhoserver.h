#pragma once

// First: it brings the core's headers in before <windows.h>.
#include "daemoncomponents.h"

#include "dialogwindow.h"
#include "fontset.h"

#include <string>

// The daemon's window in the Windows edition: a dialog from the stored design
// (rwhod.rc) that owns the endpoints, the timer and the daemon's logic
// (its DaemonComponents), and hands each event to them. The window comes up started, through
// FormCreate, with its first announcement already sent; it is shown by its
// owner afterwards.
class TRwhoServer final : public DialogWindow
{
public:
    static constexpr UINT SocketMessage = DaemonComponents::SocketMessage;
    static constexpr UINT_PTR RwhoTimer = DaemonComponents::RwhoTimer;
    static constexpr UINT AnnouncementInterval = DaemonComponents::AnnouncementInterval;

    using DataEvent = DaemonComponents::DataEvent;
    using ErrorEvent = DaemonComponents::ErrorEvent;
    using Endpoints = DaemonComponents::Endpoints;
    using EndpointFactory = DaemonComponents::EndpointFactory;

    // `system` must outlive the window; every announcement reads it.
    // `reach` is the reach's text as given (empty: the default).
    TRwhoServer(HINSTANCE instance, SystemSource &system, EndpointFactory makeEndpoints,
                const std::string &reach = {});
    ~TRwhoServer() override;

    // The logic, while the window exists.
    TRwhoDaemon *daemon() const { return m_components.daemon(); }
    // The reach was refused at creation (the report has been shown): nothing
    // was opened or sent, and the owner ends the program instead of showing
    // the window.
    bool refused() const { return m_refused; }

private:
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void createComponents();
    void command(int id);
    void BitBtn1Click();
    void FormDestroy();
    void showStatus(const std::string &text);

    SystemSource &m_system;
    EndpointFactory m_makeEndpoints;
    std::string m_reach;
    bool m_refused = false;
    FontSet m_fonts;
    DaemonComponents m_components;
};
