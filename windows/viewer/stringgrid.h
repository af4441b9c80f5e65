#pragma once

#include "celltip.h"
#include "gridsort.h"
#include "rwhoviews.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

// The design's string grid over a report-view list: the list's header is the
// grid's title row, every row (titles too) is a fixed number of pixels high,
// and there is no horizontal scroll bar. Columns start at a fifth of the
// grid's width each and keep the widths the user drags them to; the last one
// takes what is left of the list's width, so that a vertical scroll bar
// narrows it instead of covering it. The rows show in the fill's own order or
// sorted by one column's values, with the title's sort arrow saying which
// way. A cell too narrow for its text shows it whole in a tip; a view's
// "nothing here" text reads across its row. The list is virtual
// (LVS_OWNERDATA): the grid keeps the fill's values and makes the texts of
// the cells the list asks for, a screenful however long the fill. Cells are
// UTF-8 and shown through the wide-character calls.
class StringGrid
{
public:
    StringGrid(HWND list, int rowHeight);
    ~StringGrid();
    StringGrid(const StringGrid &) = delete;
    StringGrid &operator=(const StringGrid &) = delete;

    // Replaces titles and rows, with one repaint at the end; the rows in
    // `sort`'s order, the first of them current and in sight.
    void setView(const GridRow &titles, ValueFill fill, GridSort sort);
    // Reorders the rows shown; the selected row stays selected.
    void setSort(GridSort sort);
    GridSort sort() const { return m_sort; }

    // For a display of another scale, once the list has its new size: rows
    // `rowHeight` high, each column's width (the user's too) from `fromDpi`
    // to `toDpi`. The list's font and size are its owner's to set.
    void rescale(int rowHeight, int fromDpi, int toDpi);
    // The row shown at the top, and bringing it back there.
    int topRow() const;
    void scrollToRow(int row);

    // The list's NM_CUSTOMDRAW, which goes to its parent: the answer for
    // the parent to give.
    LRESULT customDraw(const NMLVCUSTOMDRAW &draw) const;
    // The list's LVN_GETDISPINFOW, which goes to its parent: the cell's text.
    void cellAsked(NMLVDISPINFOW &info) const;
    // The list's LVN_ODFINDITEMW, typing a row's first letters: the first
    // row from `start` on, wrapping, whose first cell begins with the text
    // typed (case ignored), or -1.
    int findRow(int start, const LVFINDINFOW &find) const;

private:
    static LRESULT CALLBACK headerProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR rowHeight);
    static LRESULT CALLBACK listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    void createColumns();
    int fifthOfWidth() const;
    void setTitles(const GridRow &titles);
    void clearSelection();
    void showSortArrows();
    void fitLastColumn();
    void drawFirstRowAcross(HDC dc) const;
    std::wstring shownCell(int place, int column) const;
    void placeRows();

    HWND m_list;
    HWND m_header;
    // A list row is as high as its small images: an empty image list of the
    // row height sets it, whatever the font.
    HIMAGELIST m_rowSizer;
    CellTip m_tip;
    ValueFill m_fill;
    // The fill's row shown at each place.
    std::vector<int> m_order;
    GridSort m_sort;
    // What the header shows: its titles, and the sort its arrows stand for.
    std::optional<GridRow> m_titles;
    std::optional<GridSort> m_arrows;
    // The widths the grid gave its first four columns last, and which of
    // them the user has dragged since they were first set.
    std::array<int, GridColumns - 1> m_setWidths{};
    std::array<bool, GridColumns - 1> m_dragged{};
    bool m_fitting = false;
    // "No users" and "No uptimes available?!?" stand alone in their row and
    // read across it, over the column lines.
    bool m_placeholder = false;
};
