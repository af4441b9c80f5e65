#pragma once

#include <windows.h>

// The dialog resources hold their designs in pixels: every position and size
// in the template is a pixel count of the design, not a dialog unit. The
// dialog manager scales the template by the dialog font's base units; this
// undoes that scaling, so the window and its controls stand at exactly the
// design's pixels whatever font and screen resolution the system has.

// Moves and sizes every child of `dialog` and gives the dialog the client
// size its template states, all read as pixels. Call at WM_INITDIALOG.
void placeInDesignPixels(HWND dialog);

// The template value that the dialog manager scaled to `scaled` with
// MulDiv(value, base, units).
int unscaleDialogUnits(int scaled, int base, int units);
