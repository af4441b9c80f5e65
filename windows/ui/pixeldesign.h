#pragma once

#include <windows.h>

#include <vector>

// The dialog resources hold their designs in pixels: every position and size
// in the template is a pixel count of the design, not a dialog unit. The
// dialog manager scales the template by the dialog font's base units; this
// undoes that scaling, so the window and its controls stand at exactly the
// design's pixels times the display's DPI over 96, whatever font and screen
// resolution the system has.
class PixelDesign
{
public:
    // Reads the design back from `dialog` as the dialog manager laid it out.
    // Call at WM_INITDIALOG, before anything has moved.
    explicit PixelDesign(HWND dialog);

    // Moves and sizes every child of the dialog to its design at `dpi`.
    void placeChildren(int dpi) const;
    // Gives the dialog the client size of its design at `dpi`, keeping its
    // frame and position.
    void sizeClient(int dpi) const;

private:
    struct Child
    {
        HWND window;
        RECT design;
    };
    HWND m_dialog;
    std::vector<Child> m_children;
    SIZE m_client;
};

// The template value that the dialog manager scaled to `scaled` with
// MulDiv(value, base, units).
int unscaleDialogUnits(int scaled, int base, int units);
