/*
 * Answers which DPI to draw at and converts design lengths to it. windowDpi falls back to
 * systemDpi when user32 lacks the per-window call, no window is given or the call returns 0. The
 * optional user32 functions are looked up on first use and kept in function-local statics, null
 * where absent.
 */
#include "displayscale.h"

namespace {

// Looked up, not linked: the programs still start on systems whose user32
// lacks them.
template<typename Function>
Function user32Function(const char *name)
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // The cast through void * avoids compiler warnings about converting between unrelated function
    // pointer types.
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(user32, name))) : nullptr;
}

} // namespace

int systemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : DesignDpi;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : DesignDpi;
}

int windowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window); dpi > 0)
            return int(dpi);
    }
    return systemDpi();
}

int scaledPixels(int designPixels, int dpi)
{
    // MulDiv rounds to the nearest pixel: 13 design pixels at 144 DPI are 19.5, which becomes 20.
    return MulDiv(designPixels, dpi, DesignDpi);
}

void keepDialogFromRescaling(HWND dialog)
{
    // DDC_DISABLE_ALL | DDC_DISABLE_RESIZE | DDC_DISABLE_CONTROL_RELAYOUT
    constexpr int DisableAll = 0x1 | 0x2 | 0x4;
    using SetDialogDpiChangeBehaviorFunction = BOOL(WINAPI *)(HWND, int, int);
    static const auto setBehavior = user32Function<SetDialogDpiChangeBehaviorFunction>("SetDialogDpiChangeBehavior");
    if (setBehavior)
        setBehavior(dialog, DisableAll, DisableAll);
}
