#include "dialogwindow.h"

namespace {

// The message loop meets the dialog only by its handle: the table rides on
// the window.
constexpr wchar_t AcceleratorsProperty[] = L"Tavrin.Accelerators";

} // namespace

DialogWindow::~DialogWindow()
{
    destroy();
}

void DialogWindow::create(HINSTANCE instance, int resourceId)
{
    CreateDialogParamW(instance, MAKEINTRESOURCEW(resourceId), nullptr, dialogProc,
                       reinterpret_cast<LPARAM>(this));
    // A table loaded from the resources lives as long as the program.
    if (HACCEL keys = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(resourceId)); keys && m_handle)
        SetPropW(m_handle, AcceleratorsProperty, keys);
}

HACCEL DialogWindow::acceleratorsOf(HWND window)
{
    return static_cast<HACCEL>(GetPropW(window, AcceleratorsProperty));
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
        RemovePropW(window, AcceleratorsProperty);
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_handle = nullptr;
    }
    return result;
}
