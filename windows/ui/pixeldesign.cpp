/*
 * Recovers a dialog's pixel design from the layout the dialog manager scaled, then applies it at a
 * given DPI. The constructor stores the design of each direct child and of the client area.
 * placeChildren and sizeClient only read those numbers, so repeated DPI changes do not add up
 * rounding errors.
 */
#include "pixeldesign.h"

#include "displayscale.h"

#include <initializer_list>

int unscaleDialogUnits(int scaled, int base, int units)
{
    const int guess = MulDiv(scaled, units, base);
    // A candidate counts only if it scales forward to the same value. With base 7 and units 4, a
    // template value of 10 was scaled to 18; the guess is 18 * 4 / 7, rounded to 10, and 10 gives
    // 18 again.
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
    // Four horizontal and eight vertical dialog units make one base unit each, so the mapped right
    // and bottom are the base units themselves.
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

} // namespace

PixelDesign::PixelDesign(HWND dialog) : m_dialog(dialog)
{
    const BaseUnits base = baseUnits(dialog);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT *>(&rect), 2);
        m_children.push_back({child, unscaled(rect, base)});
    }
    RECT client;
    GetClientRect(dialog, &client);
    const RECT design = unscaled(client, base);
    m_client = {design.right - design.left, design.bottom - design.top};
}

void PixelDesign::placeChildren(int dpi) const
{
    for (const Child &child : m_children) {
        // Sizes scale on their own, as the system scales them: a control's
        // edges then meet where the design's do at 96 DPI.
        const RECT &d = child.design;
        // At 144 DPI a control from 3 to 8 gets left 5 and width 8, so its right edge is 13, where
        // scaling the edge itself would give 12.
        SetWindowPos(child.window, nullptr, scaledPixels(int(d.left), dpi), scaledPixels(int(d.top), dpi),
                     scaledPixels(int(d.right - d.left), dpi), scaledPixels(int(d.bottom - d.top), dpi),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void PixelDesign::sizeClient(int dpi) const
{
    // The frame as the system has drawn it for this window and DPI.
    RECT window;
    RECT client;
    GetWindowRect(m_dialog, &window);
    GetClientRect(m_dialog, &client);
    const int frameWidth = int(window.right - window.left) - int(client.right);
    const int frameHeight = int(window.bottom - window.top) - int(client.bottom);
    SetWindowPos(m_dialog, nullptr, 0, 0, frameWidth + scaledPixels(int(m_client.cx), dpi),
                 frameHeight + scaledPixels(int(m_client.cy), dpi), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
