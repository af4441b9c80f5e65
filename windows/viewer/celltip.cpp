/*
 * Shows a list cell's whole text in a tooltip over the cell when it does not fit there. The list's
 * messages come in through listMessage: a move asks for hover tracking, a hover leads to showAt,
 * and leaving, clicking, scrolling or a key press hides the tip. m_shown is the cell the tip
 * stands over, with a negative row for none; showAt sets it and hide resets it.
 */
#include "celltip.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

namespace {

constexpr UINT_PTR ToolId = 1;
constexpr int TextMargin = CellTip::TextMargin;

// The window and id together identify the tool, so each message to the tip must carry the same
// pair.
TTTOOLINFOW toolOf(HWND list)
{
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = list;
    tool.uId = ToolId;
    return tool;
}

std::wstring cellText(HWND list, int row, int column)
{
    wchar_t text[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = int(std::size(text));
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

} // namespace

CellTip::CellTip(HWND list)
    : m_list(list),
      m_tip(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            GetAncestor(list, GA_ROOT), nullptr, nullptr, nullptr))
{
    // Shown and placed by hand: the tip stands over its cell, not at the
    // mouse, and lets the mouse through to the list.
    TTTOOLINFOW tool = toolOf(m_list);
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
    tool.lpszText = const_cast<wchar_t *>(L"");
    SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

CellTip::~CellTip()
{
    // The tip is owned by the list's root window and is destroyed along with it, so it may be gone
    // already.
    if (IsWindow(m_tip))
        DestroyWindow(m_tip);
}

void CellTip::listMessage(UINT message, LPARAM lParam)
{
    switch (message) {
    case WM_MOUSEMOVE:
        // Moves inside the shown cell leave the tip standing, which avoids flicker.
        if (m_shown.row >= 0 && cellAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != m_shown)
            hide();
        // A hover request ends once WM_MOUSEHOVER has been sent, so it is renewed on each move.
        followMouse();
        break;
    case WM_MOUSEHOVER:
        showAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        break;
    case WM_MOUSELEAVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MOUSEWHEEL:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_KEYDOWN:
        hide();
        break;
    default:
        break;
    }
}

// The system says when the mouse has rested, and when it has left.
void CellTip::followMouse()
{
    TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, m_list, HOVER_DEFAULT};
    TrackMouseEvent(&track);
}

CellTip::Cell CellTip::cellAt(POINT at) const
{
    LVHITTESTINFO hit{};
    hit.pt = at;
    if (SendMessageW(m_list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0
        || !(hit.flags & LVHT_ONITEM))
        return {};
    // In the row m_rowAcross each column counts as column 0, so moving along it stays within one
    // cell.
    return {hit.iItem, hit.iItem == m_rowAcross ? 0 : hit.iSubItem};
}

void CellTip::showAt(POINT at)
{
    const Cell cell = cellAt(at);
    if (cell.row < 0) {
        hide();
        return;
    }
    if (cell == m_shown)
        return;
    RECT box{};
    // LVM_GETSUBITEMRECT reads its input from the rectangle: the column in `top` and the wanted
    // part in `left`.
    box.top = cell.column;
    box.left = LVIR_LABEL;
    SendMessageW(m_list, LVM_GETSUBITEMRECT, WPARAM(cell.row), reinterpret_cast<LPARAM>(&box));
    RECT client;
    GetClientRect(m_list, &client);
    if (cell.row == m_rowAcross)
        box.right = client.right;
    // A column that reaches past the list's edge shows only its part inside.
    const int room = int(std::min(box.right, client.right) - box.left) - 2 * TextMargin;
    // A column from 100 to 200 in a client area 180 wide leaves 80 pixels less the two margins.
    std::wstring text = cellText(m_list, cell.row, cell.column);
    const int width = int(SendMessageW(m_list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
    // Hiding here also removes a tip still standing over another cell.
    if (text.empty() || width <= room) {
        hide();
        return;
    }

    // The tip takes the list's font, so the width measured in the list holds for the tip too.
    SendMessageW(m_tip, WM_SETFONT, SendMessageW(m_list, WM_GETFONT, 0, 0), FALSE);
    TTTOOLINFOW tool = toolOf(m_list);
    tool.lpszText = text.data();
    SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // The tip's text where the cell's text is: the tip's frame around it.
    RECT place{box.left + TextMargin, box.top, box.left + TextMargin + width, box.bottom};
    MapWindowPoints(m_list, HWND_DESKTOP, reinterpret_cast<POINT *>(&place), 2);
    // With TRUE the message turns the text's rectangle into that of the whole tip window, whose
    // corner is then the position to set.
    SendMessageW(m_tip, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&place));
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(place.left, place.top));
    SendMessageW(m_tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    m_shown = cell;
}

void CellTip::hide()
{
    // With no tip up, the frequent scroll and key messages cost nothing more.
    if (m_shown.row < 0)
        return;
    TTTOOLINFOW tool = toolOf(m_list);
    SendMessageW(m_tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    m_shown = {};
}
