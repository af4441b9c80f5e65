/*
 * Compares a dialog's layout with written-out numbers and sends it the DPI change message. The
 * comparisons use EXPECT macros, so a mismatch is recorded and the test goes on. DpiChange takes
 * the window's place and frame when constructed and builds each suggested rectangle from them,
 * however the window has moved since.
 */
#include "scaledlayout.h"

#include "windowdriver.h"

#include <cstdlib>

int prefixDpi()
{
    const char *logPixels = std::getenv("LOGPIXELS");
    return logPixels ? std::atoi(logPixels) : 96;
}

std::string dpiName(int dpi)
{
    return std::to_string(dpi) + "dpi";
}

void expectClientSize(HWND window, SIZE expected)
{
    const SIZE client = clientSizeOf(window);
    EXPECT_EQ(client.cx, expected.cx);
    EXPECT_EQ(client.cy, expected.cy);
}

void expectControls(HWND dialog, std::span<const ScaledControl> controls, int growingId)
{
    for (const ScaledControl &c : controls) {
        SCOPED_TRACE(c.id);
        const RECT place = placeOf(GetDlgItem(dialog, c.id));
        EXPECT_EQ(place.left, c.place.left);
        EXPECT_EQ(place.top, c.place.top);
        // Only the right edge is relaxed for the growing control; its other edges must still match
        // exactly.
        if (c.id == growingId) {
            EXPECT_GE(place.right, c.place.right);
        } else {
            EXPECT_EQ(place.right, c.place.right);
        }
        EXPECT_EQ(place.bottom, c.place.bottom);
        EXPECT_EQ(fontOf(GetDlgItem(dialog, c.id)).pixels, c.fontPixels);
    }
}

DpiChange::DpiChange(HWND window)
    : window_(window)
{
    GetWindowRect(window, &before_);
    const SIZE client = clientSizeOf(window);
    frame_ = {before_.right - before_.left - client.cx, before_.bottom - before_.top - client.cy};
}

RECT DpiChange::send(int dpi, SIZE client) const
{
    // For a window at 100,100 with a frame of 6 by 25 and a new client area of 300 by 200, this is
    // 110,120 to 416,345.
    RECT suggested{before_.left + 10, before_.top + 20, before_.left + 10 + frame_.cx + client.cx,
                   before_.top + 20 + frame_.cy + client.cy};
    // SendMessageW returns only after the window has handled the message, so the pointer to the
    // local rectangle stays valid throughout.
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    return suggested;
}

void expectWindowRect(HWND window, const RECT &expected)
{
    RECT now;
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, expected.left);
    EXPECT_EQ(now.top, expected.top);
    EXPECT_EQ(now.right, expected.right);
    EXPECT_EQ(now.bottom, expected.bottom);
}
