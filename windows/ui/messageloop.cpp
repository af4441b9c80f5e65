/*
 * Pumps the thread's messages until WM_QUIT, offering each to the dialog before normal dispatch.
 */
#include "messageloop.h"

#include "dialogwindow.h"

int runMessageLoop(HWND dialog)
{
    MSG message;
    // GetMessageW returns 0 for WM_QUIT but -1 on an error, so a plain truth test would loop on
    // errors.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (takeDialogMessage(dialog, message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}

bool takeDialogMessage(HWND dialog, MSG &message)
{
    if (!IsWindow(dialog))
        return false;
    HACCEL keys = DialogWindow::acceleratorsOf(dialog);
    if (keys && TranslateAcceleratorW(dialog, keys, &message))
        return true;
    return IsDialogMessageW(dialog, &message) != FALSE;
}
