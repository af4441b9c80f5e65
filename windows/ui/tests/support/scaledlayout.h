#pragma once

// What the window tests check of a dialog laid out at a display scale: the
// DPI the test's prefix gives its display, the layouts the tests write out
// for each DPI, and the system's move to a monitor of another scale.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

// The DPI the test's prefix gives its display: run-window-test.sh's
// LOGPIXELS, 96 without.
int prefixDpi();

// "144dpi": how a DPI is named in traces and picture names.
std::string dpiName(int dpi);

// A control as a layout at one DPI writes it out: its place in the dialog's
// client coordinates and the pixel height of its font.
struct ScaledControl
{
    int id;
    RECT place;
    int fontPixels;
};

// The one of `layouts` (each with a member `dpi`) written out for `dpi`; a
// failure, and the first one, when none is.
template<typename Layout, std::size_t N>
const Layout &layoutAt(const Layout (&layouts)[N], int dpi)
{
    for (const Layout &layout : layouts) {
        if (layout.dpi == dpi)
            return layout;
    }
    ADD_FAILURE() << "no layout written out for " << dpi << " DPI";
    return layouts[0];
}

void expectClientSize(HWND window, SIZE expected);

// Each control of `dialog` where `controls` place it, with its font of their
// height. The control `growingId` grows with its text: at least as wide as
// written out.
void expectControls(HWND dialog, std::span<const ScaledControl> controls, int growingId = 0);

// Moves a window to a monitor of another scale as Windows would: the
// WM_DPICHANGED message, with the rectangle the system suggests 10 pixels
// right of and 20 below where the window stood when this was made, its
// frame around the client area of the new layout. Wine has one DPI for all
// monitors and never sends the message itself.
class DpiChange
{
public:
    explicit DpiChange(HWND window);
    // Sends the message for `dpi` and a client area of `client`; returns the
    // rectangle it suggested.
    RECT send(int dpi, SIZE client) const;

private:
    HWND window_;
    RECT before_;
    SIZE frame_; // wine's, which does not change with the DPI
};

void expectWindowRect(HWND window, const RECT &expected);
