#pragma once

#include "rwhoviews.h"

#include <windows.h>
#include <commctrl.h>

// The design's string grid over a report-view list: the list's header is the
// grid's title row, every row (titles too) is a fixed number of pixels high,
// five columns share the grid's width equally, and there is no horizontal
// scroll bar: what does not fit is cut, as in a grid that scrolls only
// vertically. Cells are UTF-8 and shown through the wide-character calls.
class StringGrid
{
public:
    StringGrid(HWND list, int rowHeight);
    ~StringGrid();
    StringGrid(const StringGrid &) = delete;
    StringGrid &operator=(const StringGrid &) = delete;

    // Five columns of the grid's width / 5 pixels each, titled `titles`.
    void setTitles(const GridRow &titles);
    // Replaces every row, with one repaint at the end.
    void setRows(const GridRows &rows);

private:
    static LRESULT CALLBACK headerProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR rowHeight);
    static LRESULT CALLBACK listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR);
    void ensureColumns();

    HWND m_list;
    HWND m_header;
    // A list row is as high as its small images: an empty image list of the
    // row height sets it, whatever the font.
    HIMAGELIST m_rowSizer;
};
