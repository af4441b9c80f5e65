#include "messageboxpresenter.h"

#include <windows.h>

unsigned int messageBoxStyle(ErrorReport::Icon icon)
{
    const UINT iconStyle = icon == ErrorReport::Icon::Stop ? MB_ICONSTOP : MB_ICONINFORMATION;
    return MB_OK | MB_APPLMODAL | iconStyle;
}

void showMessageBox(const ErrorReport::Box &box)
{
    // The active window of this thread owns the box, so it is disabled while
    // the box is open and the box comes back over it; with none (a failure
    // before the first window) the box stands alone.
    MessageBoxA(GetActiveWindow(), box.text.c_str(), box.caption.c_str(),
                messageBoxStyle(box.icon));
}
