#include "fontset.h"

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
    // A negative height asks for the character height, as the design means
    // it, rather than the cell height.
    HFONT created = CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    m_fonts.push_back({face, pixels, bold, created});
    return created;
}

void applyFonts(HWND dialog, FontSet &fonts, std::initializer_list<ControlFont> design)
{
    for (const ControlFont &control : design) {
        SendDlgItemMessageW(dialog, control.id, WM_SETFONT,
                            reinterpret_cast<WPARAM>(fonts.font(control.face, control.pixels, control.bold)),
                            FALSE);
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
