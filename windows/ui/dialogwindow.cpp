#include "dialogwindow.h"

DialogWindow::~DialogWindow()
{
    destroy();
}

void DialogWindow::create(HINSTANCE instance, int resourceId)
{
    CreateDialogParamW(instance, MAKEINTRESOURCEW(resourceId), nullptr, dialogProc,
                       reinterpret_cast<LPARAM>(this));
}

void DialogWindow::destroy()
{
    if (m_handle)
        DestroyWindow(m_handle);
}

INT_PTR CALLBACK DialogWindow::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *self = reinterpret_cast<DialogWindow *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_handle = window;
        return self->handleMessage(message, wParam, lParam);
    }
    // Messages before WM_INITDIALOG (WM_SETFONT) find no object yet.
    auto *self = reinterpret_cast<DialogWindow *>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self)
        return FALSE;
    const INT_PTR result = self->handleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_handle = nullptr;
    }
    return result;
}
