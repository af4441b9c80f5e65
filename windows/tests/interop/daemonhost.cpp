// The daemon's logic over the Windows platform layer without its window: a
// message-only window carries the socket and timer messages. For the interop
// test, which runs it in a namespace beside a Linux Tavrind, and for the
// reach test.
//   daemonhost.exe SECONDS [--reach=LIST] [--period=SECONDS]
// runs for that long, then exits 0; a reach that is refused ends it at once
// with 3 after its report on standard error. The period between
// announcements is 180 s unless a test that watches the daemon follow its
// network asks for a shorter one.
#include "errorreport.h"
#include "timebase.h"
#include "trwhodaemon.h"
#include "udpclient.h"
#include "udpserver.h"
#include "windowssystemsource.h"
#include "winsockstartup.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr UINT SocketMessage = WM_APP + 1;
constexpr UINT_PTR AnnounceTimer = 1;
constexpr UINT_PTR EndTimer = 2;

TRwhoDaemon *hosted = nullptr;
UdpServer *server = nullptr;

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == SocketMessage && server) {
        server->dispatch(wParam, lParam);
        return 0;
    }
    if (message == WM_TIMER && wParam == AnnounceTimer && hosted) {
        hosted->UpdateData();
        return 0;
    }
    if (message == WM_TIMER && wParam == EndTimer) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND makeHostWindow()
{
    WNDCLASSA type{};
    type.lpfnWndProc = hostProc;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "TavrinDaemonHost";
    RegisterClassA(&type);
    return CreateWindowExA(0, type.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           type.hInstance, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    const UINT seconds = argc > 1 ? UINT(std::atoi(argv[1])) : 30;
    const std::string reachSwitch = "--reach=";
    const std::string periodSwitch = "--period=";
    std::string reach;
    UINT period = 180;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(reachSwitch, 0) == 0)
            reach = argument.substr(reachSwitch.size());
        else if (argument.rfind(periodSwitch, 0) == 0)
            period = UINT(std::atoi(argument.c_str() + periodSwitch.size()));
    }
    WinsockStartup winsock;
    if (!winsock.started())
        return 2;
    TimeBaseStartup();
    ErrorReport::setApplicationName("Tavrind");
    const HWND window = makeHostWindow();
    const auto report = [](int code, const std::string &text) {
        std::fprintf(stderr, "socket error %d: %s\n", code, text.c_str());
        if (hosted)
            hosted->UDPRwhodError(code, text);
    };
    UdpServer udpServer(window, SocketMessage, [](SocketHandle s) { hosted->UDPRwhodData(s); },
                        report);
    UdpClient udpClient(nullptr); // the daemon's client has no error handler
    WindowsSystemSource system;
    TRwhoDaemon rwhod(system, udpServer, udpClient,
                      [](const std::string &text) { std::printf("%s\n", text.c_str()); });
    hosted = &rwhod;
    server = &udpServer;
    SetTimer(window, AnnounceTimer, period * 1000, nullptr);
    SetTimer(window, EndTimer, seconds * 1000, nullptr);
    rwhod.setReach(reach);
    if (!rwhod.FormCreate()) {
        hosted = nullptr;
        server = nullptr;
        DestroyWindow(window);
        return 3;
    }
    std::fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    server = nullptr;
    hosted = nullptr;
    DestroyWindow(window);
    return 0;
}
