#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

// The fonts of one window's design, given as the design gives them: a face,
// a character height in pixels and a weight. The set owns the fonts, so it
// must live as long as the controls that use them.
class FontSet
{
public:
    FontSet() = default;
    ~FontSet();
    FontSet(const FontSet &) = delete;
    FontSet &operator=(const FontSet &) = delete;

    // The same font for the same request; created on first use. A face the
    // system lacks is replaced by a stand-in of the same widths where one
    // is known.
    HFONT font(const std::wstring &face, int pixels, bool bold);

private:
    struct Entry
    {
        std::wstring face;
        int pixels;
        bool bold;
        HFONT font;
    };
    std::vector<Entry> m_fonts;
};

// One control's font in a window's design.
struct ControlFont
{
    int id;
    const wchar_t *face;
    int pixels;
    bool bold;
};

// Sets each listed control's font from `fonts`, its design's pixels at
// `dpi`, "MS Sans Serif" as "Microsoft Sans Serif" above 96 DPI; with
// `redraw`, the controls show it at once.
void applyFonts(HWND dialog, FontSet &fonts, std::span<const ControlFont> design, int dpi, bool redraw = false);

// The face GDI really chose for a font, which is not always the one asked for.
std::wstring chosenFace(HFONT font);
