// Tavrin for Windows: the time base, the error report's boxes, COM for the
// window's accessible names, then the viewer window (which fills its users
// view while it is created), shown, and the message loop until the window is
// closed. With "/json" or "/metrics" it prints the spool instead, without a
// window.
#include "errorreport.h"
#include "spoolexport.h"
#include "stoppedclock.h"
#include "timebase.h"
#include "trwho.h"
#include "vieweroptions.h"

#include "consoleoutput.h"
#include "messageboxpresenter.h"
#include "messageloop.h"
#include "privatefonts.h"
#include "widetext.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> arguments()
{
    std::vector<std::string> words;
    for (int i = 1; i < __argc; ++i)
        words.push_back(narrow(__wargv[i]));
    return words;
}

int runExport(const ViewerOptions &options)
{
    ConsoleOutput console;
    if (!options.error.empty()) {
        console.err("Tavrin: " + options.error + "\nusage: Tavrin.exe /json | /metrics\n");
        return 2;
    }
    std::optional<StoppedClock> clock;
    if (options.clock)
        setClock(&clock.emplace(*options.clock));
    TimeBaseStartup();
    std::string out;
    std::string err;
    int status = exportSpool(*options.exportFormat, "Tavrin", out, err);
    console.err(err);
    if (!console.out(out)) {
        console.err("Tavrin: cannot write the output\n");
        status = 1;
    }
    setClock(nullptr);
    return status;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    const ViewerOptions options = parseWindowsViewerOptions(arguments());
    if (!options.window)
        return runExport(options);
    TimeBaseStartup();
    ErrorReport::setApplicationName("Tavrin");
    ErrorReport::setDefaultPresenter(showMessageBox);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // The grid and the credit line are designed in Arial Narrow, which
    // Windows does not have (other products bring it): the installers ship
    // Liberation Sans Narrow, of the same widths, beside the program, and
    // it is this program's alone.
    loadFontsBesideProgram({L"LiberationSansNarrow-Regular.ttf", L"LiberationSansNarrow-Bold.ttf"});
    // Without COM the window still works; only the annotations are missing.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    int result = 1;
    {
        TRwho window(instance);
        if (window.handle()) {
            ShowWindow(window.handle(), show);
            result = runMessageLoop(window.handle());
        }
    }
    ErrorReport::flushRepeats();
    if (com)
        CoUninitialize();
    return result;
}
