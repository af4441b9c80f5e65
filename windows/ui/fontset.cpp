#include "fontset.h"

#include "displayscale.h"

namespace {

HFONT createFont(const std::wstring &face, int pixels, bool bold)
{
    // A negative height asks for the character height, as the design means
    // it, rather than the cell height.
    return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       face.c_str());
}

// Faces of the same widths for systems that lack the design's: a narrow
// face falling back to a normal one would cut the texts it was chosen for.
const wchar_t *standIn(const std::wstring &face)
{
    if (face == L"Arial Narrow")
        return L"Liberation Sans Narrow";
    return nullptr;
}

// "MS Sans Serif" is a bitmap face on Windows, drawn in 96 DPI's sizes only:
// scaled beyond them it comes out blocky and of the wrong widths. Above 96
// DPI its outline twin, which every Windows has, takes its place; at 96 DPI
// the design keeps its own face.
const wchar_t *faceAt(const wchar_t *face, int dpi)
{
    if (dpi > 96 && std::wstring(face) == L"MS Sans Serif")
        return L"Microsoft Sans Serif";
    return face;
}

} // namespace

FontSet::~FontSet()
{
    for (const Entry &entry : m_fonts)
        DeleteObject(entry.font);
}

HFONT FontSet::font(const std::wstring &face, int pixels, bool bold)
{
    for (const Entry &entry : m_fonts) {
        if (entry.face == face && entry.pixels == pixels && entry.bold == bold)
            return entry.font;
    }
    HFONT created = createFont(face, pixels, bold);
    const wchar_t *other = standIn(face);
    if (other && chosenFace(created) != face) {
        HFONT substitute = createFont(other, pixels, bold);
        if (chosenFace(substitute) == other) {
            DeleteObject(created);
            created = substitute;
        } else {
            DeleteObject(substitute);
        }
    }
    m_fonts.push_back({face, pixels, bold, created});
    return created;
}

void applyFonts(HWND dialog, FontSet &fonts, std::span<const ControlFont> design, int dpi, bool redraw)
{
    for (const ControlFont &control : design) {
        HFONT font = fonts.font(faceAt(control.face, dpi), scaledPixels(control.pixels, dpi), control.bold);
        SendDlgItemMessageW(dialog, control.id, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
    }
}

std::wstring chosenFace(HFONT font)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    return face;
}
