#include "pixeldesign.h"

#include <initializer_list>

int unscaleDialogUnits(int scaled, int base, int units)
{
    const int guess = MulDiv(scaled, units, base);
    for (int candidate : {guess, guess - 1, guess + 1}) {
        if (MulDiv(candidate, base, units) == scaled)
            return candidate;
    }
    return guess;
}

namespace {

struct BaseUnits
{
    int x;
    int y;
};

BaseUnits baseUnits(HWND dialog)
{
    RECT units{0, 0, 4, 8};
    MapDialogRect(dialog, &units);
    return {units.right, units.bottom};
}

RECT unscaled(RECT scaled, BaseUnits base)
{
    const int left = unscaleDialogUnits(scaled.left, base.x, 4);
    const int top = unscaleDialogUnits(scaled.top, base.y, 8);
    // Sizes were scaled on their own, not as the difference of two edges.
    const int width = unscaleDialogUnits(scaled.right - scaled.left, base.x, 4);
    const int height = unscaleDialogUnits(scaled.bottom - scaled.top, base.y, 8);
    return {left, top, left + width, top + height};
}

void resizeClient(HWND dialog, BaseUnits base)
{
    RECT client;
    GetClientRect(dialog, &client);
    RECT frame = unscaled(client, base);
    const DWORD style = DWORD(GetWindowLongPtrW(dialog, GWL_STYLE));
    const DWORD exStyle = DWORD(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
    AdjustWindowRectEx(&frame, style, GetMenu(dialog) != nullptr, exStyle);
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

void placeInDesignPixels(HWND dialog)
{
    const BaseUnits base = baseUnits(dialog);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT *>(&rect), 2);
        const RECT design = unscaled(rect, base);
        SetWindowPos(child, nullptr, design.left, design.top, design.right - design.left,
                     design.bottom - design.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    resizeClient(dialog, base);
}
