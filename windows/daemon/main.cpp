// Tavrind for Windows. Started by hand (or from the Startup folder): the time
// base, Winsock, the error report's boxes, then the daemon window (which
// announces once while it is created), shown, and the message loop until the
// window is closed. Started by the service control manager with /service, as
// the installer sets it up: the same daemon without a window (servicemain.h).
#include "errorreport.h"
#include "servicemain.h"
#include "timebase.h"
#include "trwhoserver.h"
#include "windowssystemsource.h"
#include "winsockendpoints.h"

#include "messageboxpresenter.h"
#include "messageloop.h"
#include "winsockstartup.h"

#include <commctrl.h>

#include <cwctype>
#include <string>
#include <string_view>

namespace {

// Whether the command line's first word is /service, in any case.
bool serviceSwitch(std::wstring_view commandLine)
{
    const std::size_t start = commandLine.find_first_not_of(L" \t");
    if (start == std::wstring_view::npos)
        return false;
    std::wstring word(commandLine.substr(start, commandLine.find_first_of(L" \t", start) - start));
    for (wchar_t &c : word)
        c = wchar_t(std::towlower(c));
    return word == L"/service";
}

int runWindow(HINSTANCE instance, int show)
{
    TimeBaseStartup();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const WinsockStartup winsock;

    WindowsSystemSource system;
    int result = 1;
    {
        TRwhoServer window(instance, system, winsockEndpoints(winsock));
        if (window.handle()) {
            ShowWindow(window.handle(), show);
            result = runMessageLoop(window.handle());
        }
    }
    // Without Winsock the socket calls' failures were not said one by one;
    // one "Error" box says it when the window has gone.
    if (!winsock.started())
        ShowInformation("Error", "Winsock cannot be started: error " + std::to_string(winsock.error()));
    return result;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show)
{
    ErrorReport::setApplicationName("Tavrind");
    ErrorReport::setDefaultPresenter(showMessageBox);
    const int result = serviceSwitch(commandLine ? commandLine : L"") ? runService() : runWindow(instance, show);
    ErrorReport::flushRepeats();
    return result;
}
