#pragma once

// Drives a dialog window in-process, as a user would, through its messages,
// and reads back what it shows.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Dispatches the thread's messages, keyboard ones through `dialog`'s keys and
// dialog manager as the program's loop does, for `ms` milliseconds.
void pumpMessages(HWND dialog, int ms);
// Dispatches until `done` or `timeoutMs` have passed; returns done().
bool pumpUntil(HWND dialog, const std::function<bool()> &done, int timeoutMs = 5000);
// Runs the loop until WM_QUIT; its exit code, or -1 after `timeoutMs`.
int runUntilQuit(HWND dialog, int timeoutMs);

// A control's text, as UTF-8.
std::string textOf(HWND window);
// A report-view list's cell, as UTF-8, and all its rows of `columns` cells.
std::string listViewCell(HWND list, int row, int column);
std::vector<std::vector<std::string>> listViewRows(HWND list, int columns);
// A control's position and size in its parent's client coordinates.
RECT placeOf(HWND control);
SIZE clientSizeOf(HWND window);
// The face and pixel height of the font a control draws with.
struct FontFacts
{
    std::string requestedFace;
    std::string chosenFace;
    int pixels;
    bool bold;
};
FontFacts fontOf(HWND control);

// The tip a user sees over `owner` (a tooltip window it owns, shown): its
// text and where it stands on the screen. Empty text and rect when none is
// shown.
struct ShownTip
{
    std::string text;
    RECT place;
};
ShownTip shownTip(HWND owner);

// What Active Accessibility says a control's client object is called, as
// UTF-8; "(none)" when it has no name, "(failed)" when it cannot be asked.
// Needs COM on the calling thread.
std::string accessibleName(HWND control);

// Shows the window, lets it paint, and writes what the screen shows of it,
// frame and caption included, to pictures/<name>.png beside the test
// program. Returns the path written, or "" on failure.
std::string savePicture(HWND window, const std::string &name);
