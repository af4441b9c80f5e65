// Tavrin for Windows: the time base, the error report's boxes, COM for the
// window's accessible names, then the viewer window (which fills its users
// view while it is created), shown, and the message loop until the window is
// closed.
#include "errorreport.h"
#include "timebase.h"
#include "trwho.h"

#include "messageboxpresenter.h"
#include "messageloop.h"

#include <commctrl.h>
#include <objbase.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    TimeBaseStartup();
    ErrorReport::setApplicationName("Tavrin");
    ErrorReport::setDefaultPresenter(showMessageBox);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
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
