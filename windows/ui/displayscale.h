#pragma once

#include <windows.h>

// The designs are drawn for 96 pixels per inch; a display of another scale
// gets every design pixel times its DPI over 96, so the windows stay crisp
// instead of being stretched as bitmaps by the system.

constexpr int DesignDpi = 96;

// The DPI `window` is drawn at: its monitor's where the system tells
// (GetDpiForWindow, Windows 10 1607 on), the system's elsewhere.
int windowDpi(HWND window);

// The system's DPI, what windows are drawn at where the system cannot tell
// a window's own.
int systemDpi();

// A design length at `dpi`, rounded as the system rounds its own scaling.
int scaledPixels(int designPixels, int dpi);

// Leaves the layout of `dialog` to its window when its DPI changes, where the
// dialog manager would otherwise scale the template's fonts and positions
// itself (Windows 10 1703 on); elsewhere there is nothing to turn off.
void keepDialogFromRescaling(HWND dialog);
