#pragma once

// First: it brings the core's headers in before <windows.h>.
#include "daemoncomponents.h"

// The daemon as the Windows service runs it: the window's components and
// handlers behind a message-only window (HWND_MESSAGE), which nobody sees
// and which carries only the socket notifications and the timer ticks. It
// comes up started, through FormCreate, with its first announcement sent,
// and asks the system for the announced user at every announcement, since a
// service outlives the sessions at its machine. There are no buttons: the
// service runs until it is stopped. Reports go wherever the program has sent
// the error report's lines; no box is there to wait for a click.
class TRwhoService
{
public:
    // `system` must outlive the object. The window belongs to the calling
    // thread, whose message loop must run for anything to happen. `reach` is
    // the reach's text as recorded (empty: the default).
    TRwhoService(HINSTANCE instance, SystemSource &system, DaemonComponents::EndpointFactory makeEndpoints,
                 const std::string &reach = {});
    ~TRwhoService();
    TRwhoService(const TRwhoService &) = delete;
    TRwhoService &operator=(const TRwhoService &) = delete;

    // Null when the window could not be made; nothing runs then.
    HWND handle() const { return m_window; }
    TRwhoDaemon *daemon() const { return m_components.daemon(); }
    // The reach was refused at creation (the report has gone to the log):
    // nothing was opened or sent, and the service ends as failed.
    bool refused() const { return m_refused; }

    // Safe from any thread: asks the window to close. Closing frees the
    // components (the server endpoint is closed and its port free at once)
    // and ends the owning thread's message loop.
    void requestStop() const;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void FormCreate(SystemSource &system, const DaemonComponents::EndpointFactory &makeEndpoints,
                    const std::string &reach);
    void FormDestroy();

    HWND m_window = nullptr;
    bool m_refused = false;
    DaemonComponents m_components;
};
