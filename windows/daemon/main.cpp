// Tavrind for Windows: the time base, Winsock, the error report's boxes, then
// the daemon window (which announces once while it is created), shown, and
// the message loop until the window is closed.
#include "errorreport.h"
#include "timebase.h"
#include "trwhoserver.h"
#include "windowssystemsource.h"

#include "messageboxpresenter.h"
#include "messageloop.h"
#include "udpclient.h"
#include "udpserver.h"
#include "winsockstartup.h"

#include <commctrl.h>

#include <string>

namespace {

// Without Winsock every socket call fails: those failures are not said one by
// one (the daemon simply neither sends nor receives); one "Error" box says it
// when the window has gone.
const WinsockStartup *winsock = nullptr;

TRwhoServer::Endpoints winsockEndpoints(HWND window, UINT message, TRwhoServer::DataEvent onData,
                                        TRwhoServer::ErrorEvent onError)
{
    TRwhoServer::ErrorEvent reported = [onError](int code, const std::string &text) {
        if (winsock && winsock->started())
            onError(code, text);
    };
    auto server = std::make_unique<UdpServer>(window, message, std::move(onData), std::move(reported));
    UdpServer *notified = server.get();
    return {std::move(server), std::make_unique<UdpClient>(UdpClient::ErrorHandler{}),
            [notified](WPARAM wParam, LPARAM lParam) { notified->dispatch(wParam, lParam); }};
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    TimeBaseStartup();
    ErrorReport::setApplicationName("Tavrind");
    ErrorReport::setDefaultPresenter(showMessageBox);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const WinsockStartup startup;
    winsock = &startup;

    WindowsSystemSource system;
    int result = 1;
    {
        TRwhoServer window(instance, system, winsockEndpoints);
        if (window.handle()) {
            ShowWindow(window.handle(), show);
            result = runMessageLoop(window.handle());
        }
    }
    if (!startup.started())
        ShowInformation("Error", "Winsock cannot be started: error " + std::to_string(startup.error()));
    ErrorReport::flushRepeats();
    return result;
}
