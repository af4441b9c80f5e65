#pragma once

#include <windows.h>

// A modeless dialog built from a dialog resource, whose messages go to the
// object that owns it. The object outlives its window: destroying the object
// destroys the window first, and a window destroyed by the user leaves the
// object in place with no handle. An accelerator table of the same resource
// id, if the program has one, gives the dialog its keys: the message loop
// turns them into WM_COMMAND with HIWORD(wParam) 1.
class DialogWindow
{
public:
    virtual ~DialogWindow();
    DialogWindow(const DialogWindow &) = delete;
    DialogWindow &operator=(const DialogWindow &) = delete;

    // nullptr once the window is gone.
    HWND handle() const { return m_handle; }
    HWND item(int id) const { return GetDlgItem(m_handle, id); }

    // The accelerator table of the dialog `window`, or nullptr.
    static HACCEL acceleratorsOf(HWND window);

protected:
    DialogWindow() = default;
    // To be called from the most derived constructor, once the object can
    // take messages: WM_INITDIALOG arrives before this returns.
    void create(HINSTANCE instance, int resourceId);
    // Destroys the window (WM_DESTROY reaches the object) if it still exists;
    // the most derived destructor calls it, while its members still live.
    void destroy();

    // A dialog procedure's answer: TRUE when the message was handled.
    virtual INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_handle = nullptr;
};
