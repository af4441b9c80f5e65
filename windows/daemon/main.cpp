// Tavrind for Windows. Started by hand (or from the Startup folder): the time
// base, Winsock, the error report's boxes, then the daemon window (which
// announces once while it is created), shown, and the message loop until the
// window is closed; not at all where another logon's window runs already.
// Started by the service control manager with /service, as
// the installer sets it up: the same daemon without a window (servicemain.h).
// A reach that cannot be read is said in one report, and the program ends
// with ERROR_BAD_ARGUMENTS before anything is sent.
#include "daemoncommandline.h"
#include "errorreport.h"
#include "servicemain.h"
#include "timebase.h"
#include "trwhoserver.h"
#include "windowdaemonlock.h"
#include "windowssystemsource.h"
#include "winsockendpoints.h"

#include "messageboxpresenter.h"
#include "messageloop.h"
#include "winsockstartup.h"

#include <commctrl.h>

#include <string>

namespace {

int runWindow(HINSTANCE instance, int show, const std::string &reach)
{
    // Another logon's daemon window announces for this machine already; a
    // second one could only fail to bind port 513.
    const WindowDaemonLock machine;
    if (machine.heldElsewhere())
        return 0;
    TimeBaseStartup();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const WinsockStartup winsock;

    WindowsSystemSource system;
    int result = 1;
    {
        TRwhoServer window(instance, system, winsockEndpoints(winsock), reach);
        if (window.refused())
            result = ERROR_BAD_ARGUMENTS;
        else if (window.handle()) {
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
    const DaemonCommandLine options = readDaemonCommandLine(commandLine ? commandLine : L"");
    int result = ERROR_BAD_ARGUMENTS;
    if (options.service)
        result = runService(options.reach.has_value() || !options.refused.empty());
    else if (!options.refused.empty())
        ShowErrorReport(options.refused);
    else
        result = runWindow(instance, show, options.reach.value_or(std::string()));
    ErrorReport::flushRepeats();
    return result;
}
