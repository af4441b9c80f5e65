#include "stringgrid.h"

#include "widetext.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr UINT_PTR SubclassId = 1;
// However far the other columns are dragged, the last one keeps a sliver
// to show that it is there.
constexpr int MinimumLastWidth = 24;
constexpr int TextMargin = CellTip::TextMargin;
// Where the list starts the first cell's text, from its label's edge.
constexpr int FirstTextInset = 2;

// A view with nothing to show has one row of one text.
bool isPlaceholder(const ValueRows &rows)
{
    return rows.size() == 1 && rows[0].kind == ValueRow::Kind::Placeholder;
}

int columnWidth(HWND list, int column)
{
    return int(SendMessageW(list, LVM_GETCOLUMNWIDTH, WPARAM(column), 0));
}

} // namespace

StringGrid::StringGrid(HWND list, int rowHeight)
    : m_list(list), m_header(ListView_GetHeader(list)),
      // The list adds one pixel below the images of a row.
      m_rowSizer(ImageList_Create(1, rowHeight - 1, ILC_COLOR, 0, 1)), m_tip(list)
{
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    ListView_SetImageList(m_list, m_rowSizer, LVSIL_SMALL);
    SetWindowSubclass(m_header, headerProc, SubclassId, DWORD_PTR(rowHeight));
    SetWindowSubclass(m_list, listProc, SubclassId, reinterpret_cast<DWORD_PTR>(this));
    createColumns();
}

StringGrid::~StringGrid()
{
    if (IsWindow(m_list)) {
        RemoveWindowSubclass(m_header, headerProc, SubclassId);
        RemoveWindowSubclass(m_list, listProc, SubclassId);
        ListView_SetImageList(m_list, nullptr, LVSIL_SMALL);
    }
    ImageList_Destroy(m_rowSizer);
}

int StringGrid::fifthOfWidth() const
{
    RECT frame;
    GetWindowRect(m_list, &frame);
    return int(frame.right - frame.left) / GridColumns;
}

// The design's widths, set once: what the user makes of them stays.
void StringGrid::createColumns()
{
    const int width = fifthOfWidth();
    m_setWidths.fill(width);
    for (int column = Header_GetItemCount(m_header); column < GridColumns; ++column) {
        LVCOLUMNW title{};
        title.mask = LVCF_FMT | LVCF_SUBITEM | LVCF_WIDTH;
        title.fmt = LVCFMT_LEFT;
        title.iSubItem = column;
        title.cx = width;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
    }
}

void StringGrid::rescale(int rowHeight, int fromDpi, int toDpi)
{
    m_tip.hide();
    HIMAGELIST sizer = ImageList_Create(1, rowHeight - 1, ILC_COLOR, 0, 1);
    ListView_SetImageList(m_list, sizer, LVSIL_SMALL);
    ImageList_Destroy(std::exchange(m_rowSizer, sizer));
    SetWindowSubclass(m_header, headerProc, SubclassId, DWORD_PTR(rowHeight));
    // A column as the grid set it is a fifth of the grid again, which a
    // scaling of its width would miss by a rounding at each change; one the
    // user dragged scales from where it is.
    for (int column = 0; column + 1 < GridColumns; ++column) {
        const int shown = columnWidth(m_list, column);
        const auto c = std::size_t(column);
        m_dragged[c] = m_dragged[c] || shown != m_setWidths[c];
        m_setWidths[c] = m_dragged[c] ? MulDiv(shown, toDpi, fromDpi) : fifthOfWidth();
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, WPARAM(column), MAKELPARAM(m_setWidths[c], 0));
    }
}

int StringGrid::topRow() const
{
    return int(SendMessageW(m_list, LVM_GETTOPINDEX, 0, 0));
}

void StringGrid::scrollToRow(int row)
{
    // The header takes its new height from a layout of the list.
    SetWindowPos(m_list, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    fitLastColumn();
    RECT first{};
    first.left = LVIR_BOUNDS;
    if (!SendMessageW(m_list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)))
        return;
    const int rows = row - topRow();
    if (rows != 0)
        SendMessageW(m_list, LVM_SCROLL, 0, LPARAM(rows * (first.bottom - first.top)));
}

// A refill of the view shown changes neither titles nor arrows. Under wine
// every change to the header is a trip to its server: a fill of a small
// spool would cost more in them than in reading the files.
void StringGrid::setTitles(const GridRow &titles)
{
    if (m_titles && *m_titles == titles)
        return;
    m_titles = titles;
    // New titles are new header items to the arrows too.
    m_arrows.reset();
    for (int column = 0; column < GridColumns; ++column) {
        std::wstring text = widen(titles[std::size_t(column)]);
        LVCOLUMNW title{};
        title.mask = LVCF_TEXT;
        title.pszText = text.data();
        SendMessageW(m_list, LVM_SETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
    }
}

// The list clears a state given for every row (-1) row by row, each row with
// an invalidation of its own: a fill of 4,096 hosts spent more there than in
// reading them. It has one selected row at most and one focused row, so
// those are cleared where they are.
void StringGrid::clearSelection()
{
    for (const int flag : {LVNI_SELECTED, LVNI_FOCUSED}) {
        const int place = int(SendMessageW(m_list, LVM_GETNEXTITEM, WPARAM(-1), flag));
        if (place >= 0)
            ListView_SetItemState(m_list, place, 0, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

void StringGrid::setView(const GridRow &titles, ValueFill fill, GridSort sort)
{
    m_tip.hide();
    setTitles(titles);
    // A virtual list has no rows to delete and add one by one: the new count
    // and a clean selection replace them. Emptying the list first, or
    // turning redrawing off and on around the change, would take its scroll
    // bar away and back and erase it at once, which under wine costs more
    // than a fill of a small spool.
    clearSelection();
    m_fill = std::move(fill);
    m_sort = sort;
    m_placeholder = isPlaceholder(m_fill.rows);
    m_tip.setRowAcross(m_placeholder ? 0 : -1);
    m_order = sortedOrder(m_fill, m_sort.column, m_sort.descending);
    // The list lays out and draws its scroll bar at once for a new count,
    // even the count it has: a refill of an unchanged spool keeps it.
    if (SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0) != LRESULT(m_order.size()))
        SendMessageW(m_list, LVM_SETITEMCOUNT, WPARAM(m_order.size()), LVSICF_NOSCROLL);
    if (!m_order.empty()) {
        ListView_SetItemState(m_list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
        SendMessageW(m_list, LVM_ENSUREVISIBLE, 0, FALSE);
    }
    showSortArrows();
    fitLastColumn();
    InvalidateRect(m_list, nullptr, TRUE);
}

// The list keeps the selected and the focused place, not rows: both move
// with their rows.
void StringGrid::setSort(GridSort sort)
{
    m_tip.hide();
    const auto rowAt = [this](int flag) {
        const int place = int(SendMessageW(m_list, LVM_GETNEXTITEM, WPARAM(-1), flag));
        return place >= 0 && std::size_t(place) < m_order.size() ? m_order[std::size_t(place)] : -1;
    };
    const int selected = rowAt(LVNI_SELECTED);
    const int focused = rowAt(LVNI_FOCUSED);
    m_sort = sort;
    m_order = sortedOrder(m_fill, m_sort.column, m_sort.descending);
    std::vector<int> places(m_order.size());
    for (std::size_t place = 0; place < m_order.size(); ++place)
        places[std::size_t(m_order[place])] = int(place);
    clearSelection();
    if (focused >= 0)
        ListView_SetItemState(m_list, places[std::size_t(focused)], LVIS_FOCUSED, LVIS_FOCUSED);
    if (selected >= 0)
        ListView_SetItemState(m_list, places[std::size_t(selected)], LVIS_SELECTED, LVIS_SELECTED);
    showSortArrows();
    InvalidateRect(m_list, nullptr, TRUE);
}

std::wstring StringGrid::shownCell(int place, int column) const
{
    if (place < 0 || std::size_t(place) >= m_order.size())
        return {};
    return widen(cellText(m_fill.rows[std::size_t(m_order[std::size_t(place)])], column, m_fill.time));
}

void StringGrid::cellAsked(NMLVDISPINFOW &info) const
{
    LVITEMW &item = info.item;
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0)
        return;
    const std::wstring text = shownCell(item.iItem, item.iSubItem);
    const std::size_t length = std::min(text.size(), std::size_t(item.cchTextMax - 1));
    std::copy_n(text.data(), length, item.pszText);
    item.pszText[length] = L'\0';
}

int StringGrid::findRow(int start, const LVFINDINFOW &find) const
{
    if (!(find.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.psz)
        return -1;
    const std::wstring typed = find.psz;
    const bool partial = (find.flags & LVFI_PARTIAL) != 0;
    const int count = int(m_order.size());
    if (start < 0 || start >= count)
        start = 0;
    const int last = find.flags & LVFI_WRAP ? start + count : count;
    for (int i = start; i < last; ++i) {
        const int place = i % count;
        const std::wstring cell = shownCell(place, 0);
        if (cell.size() < typed.size() || (!partial && cell.size() != typed.size()))
            continue;
        if (CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, cell.c_str(), int(typed.size()), typed.c_str(),
                           int(typed.size()))
            == CSTR_EQUAL)
            return place;
    }
    return -1;
}

void StringGrid::showSortArrows()
{
    if (m_arrows == m_sort)
        return;
    m_arrows = m_sort;
    for (int column = 0; column < GridColumns; ++column) {
        HDITEMW title{};
        title.mask = HDI_FORMAT;
        SendMessageW(m_header, HDM_GETITEMW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
        title.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (column == m_sort.column)
            title.fmt |= m_sort.descending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(m_header, HDM_SETITEMW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
    }
}

void StringGrid::fitLastColumn()
{
    // Setting the width tells the header, whose news comes back here.
    if (m_fitting)
        return;
    m_fitting = true;
    RECT client;
    GetClientRect(m_list, &client);
    int others = 0;
    for (int column = 0; column + 1 < GridColumns; ++column)
        others += columnWidth(m_list, column);
    const int width = std::max(MinimumLastWidth, int(client.right) - others);
    if (columnWidth(m_list, GridColumns - 1) != width)
        SendMessageW(m_list, LVM_SETCOLUMNWIDTH, WPARAM(GridColumns - 1), MAKELPARAM(width, 0));
    m_fitting = false;
}

LRESULT StringGrid::customDraw(const NMLVCUSTOMDRAW &draw) const
{
    if (!m_placeholder)
        return CDRF_DODEFAULT;
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYPOSTPAINT;
    if (draw.nmcd.dwDrawStage == CDDS_POSTPAINT)
        drawFirstRowAcross(draw.nmcd.hdc);
    return CDRF_DODEFAULT;
}

// Over what the list drew: the row's colours as the list has them, its
// text from the first cell's start to the grid's edge, its focus frame.
void StringGrid::drawFirstRowAcross(HDC dc) const
{
    RECT row{};
    row.left = LVIR_BOUNDS;
    RECT label{};
    label.left = LVIR_LABEL;
    if (!SendMessageW(m_list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row))
        || !SendMessageW(m_list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&label)))
        return;
    RECT client;
    GetClientRect(m_list, &client);
    row.right = client.right;
    row.bottom -= 1; // the line under the row stays
    const UINT state = UINT(SendMessageW(m_list, LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED));
    const bool focused = GetFocus() == m_list;
    int paper = COLOR_WINDOW;
    int ink = COLOR_WINDOWTEXT;
    if (state & LVIS_SELECTED) {
        paper = focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE;
        ink = focused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT;
    }
    FillRect(dc, &row, GetSysColorBrush(paper));
    std::wstring text = shownCell(0, 0);
    RECT place{label.left + FirstTextInset, row.top, row.right - TextMargin, row.bottom};
    const HGDIOBJ font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(m_list, WM_GETFONT, 0, 0)));
    const COLORREF previousInk = SetTextColor(dc, GetSysColor(ink));
    const int previousMode = SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), int(text.size()), &place, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetBkMode(dc, previousMode);
    SetTextColor(dc, previousInk);
    SelectObject(dc, font);
    if ((state & LVIS_FOCUSED) && focused && !(SendMessageW(m_list, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS))
        DrawFocusRect(dc, &row);
}

LRESULT CALLBACK StringGrid::headerProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR rowHeight)
{
    const LRESULT result = DefSubclassProc(header, message, wParam, lParam);
    if (message == HDM_LAYOUT) {
        // The title row is a row of the grid: as high as the others.
        auto *layout = reinterpret_cast<HDLAYOUT *>(lParam);
        layout->pwpos->cy = int(rowHeight);
        layout->prc->top = layout->pwpos->y + int(rowHeight);
    }
    return result;
}

LRESULT CALLBACK StringGrid::listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR self)
{
    auto *grid = reinterpret_cast<StringGrid *>(self);
    grid->m_tip.listMessage(message, lParam);
    if (message == WM_NCCALCSIZE) {
        // The grid scrolls only vertically: the list never gets room for a
        // horizontal bar, whatever its columns ask for.
        const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
        if (style & WS_HSCROLL)
            SetWindowLongPtrW(list, GWL_STYLE, style & ~LONG_PTR(WS_HSCROLL));
    }
    const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
    // A scroll bar coming or going changes the list's width; a dragged
    // title changes the other columns'.
    if (message == WM_SIZE)
        grid->fitLastColumn();
    if (message == WM_NOTIFY) {
        const auto *note = reinterpret_cast<const NMHDR *>(lParam);
        if (note->hwndFrom == grid->m_header && (note->code == HDN_ITEMCHANGEDW || note->code == HDN_ITEMCHANGEDA))
            grid->fitLastColumn();
    }
    return result;
}
