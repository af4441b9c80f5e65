#include "stringgrid.h"

#include "widetext.h"

namespace {

constexpr UINT_PTR SubclassId = 1;

void setCell(HWND list, int row, int column, const std::string &text)
{
    std::wstring wide = widen(text);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = wide.data();
    if (column == 0)
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    else
        SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

} // namespace

StringGrid::StringGrid(HWND list, int rowHeight)
    : m_list(list), m_header(ListView_GetHeader(list)),
      // The list adds one pixel below the images of a row.
      m_rowSizer(ImageList_Create(1, rowHeight - 1, ILC_COLOR, 0, 1))
{
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    ListView_SetImageList(m_list, m_rowSizer, LVSIL_SMALL);
    SetWindowSubclass(m_header, headerProc, SubclassId, DWORD_PTR(rowHeight));
    SetWindowSubclass(m_list, listProc, SubclassId, 0);
    ensureColumns();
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

void StringGrid::ensureColumns()
{
    for (int column = Header_GetItemCount(m_header); column < GridColumns; ++column) {
        LVCOLUMNW title{};
        title.mask = LVCF_FMT | LVCF_SUBITEM;
        title.fmt = LVCFMT_LEFT;
        title.iSubItem = column;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
    }
}

void StringGrid::setTitles(const GridRow &titles)
{
    RECT frame;
    GetWindowRect(m_list, &frame);
    const int width = (frame.right - frame.left) / GridColumns;
    for (int column = 0; column < GridColumns; ++column) {
        std::wstring text = widen(titles[std::size_t(column)]);
        LVCOLUMNW title{};
        title.mask = LVCF_TEXT | LVCF_WIDTH;
        title.pszText = text.data();
        title.cx = width;
        SendMessageW(m_list, LVM_SETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&title));
    }
}

void StringGrid::setRows(const GridRows &rows)
{
    SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < GridColumns; ++column)
            setCell(m_list, int(row), column, rows[row][std::size_t(column)]);
    }
    SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_list, nullptr, TRUE);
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
                                      DWORD_PTR)
{
    if (message == WM_NCCALCSIZE) {
        // The grid scrolls only vertically: the list never gets room for a
        // horizontal bar, whatever its columns ask for.
        const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
        if (style & WS_HSCROLL)
            SetWindowLongPtrW(list, GWL_STYLE, style & ~LONG_PTR(WS_HSCROLL));
    }
    return DefSubclassProc(list, message, wParam, lParam);
}
