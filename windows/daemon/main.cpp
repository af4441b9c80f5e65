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

namespace {

TRwhoServer::Endpoints winsockEndpoints(HWND window, UINT message, TRwhoServer::DataEvent onData,
                                        TRwhoServer::ErrorEvent onError)
{
    auto server = std::make_unique<UdpServer>(window, message, std::move(onData), std::move(onError));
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
    const WinsockStartup winsock;

    WindowsSystemSource system;
    TRwhoServer window(instance, system, winsockEndpoints);
    if (!window.handle())
        return 1;
    ShowWindow(window.handle(), show);
    return runMessageLoop(window.handle());
}
