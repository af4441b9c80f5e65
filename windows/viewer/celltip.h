#pragma once

#include <windows.h>

#include <string>

// The tip of a report-view list whose cells cut their texts: resting the
// mouse on a cell too narrow for its text shows the text whole, laid over
// the cell where the list draws it, and moving to another cell, leaving the
// list, clicking, scrolling or typing takes it away. The list's own label
// and info tips do not serve: wine's list view has neither, and Windows'
// unfold only the first column.
class CellTip
{
public:
    // The room the list leaves between a cell's edges and its text, on each
    // side: a text wider than the cell less these is drawn cut.
    static constexpr int TextMargin = 6;

    explicit CellTip(HWND list);
    ~CellTip();
    CellTip(const CellTip &) = delete;
    CellTip &operator=(const CellTip &) = delete;

    // Every message of the list, before the list handles it.
    void listMessage(UINT message, LPARAM lParam);
    void hide();
    // The row (or -1 for none) whose first cell's text the list draws
    // across the whole row.
    void setRowAcross(int row) { m_rowAcross = row; }

private:
    struct Cell
    {
        int row = -1;
        int column = -1;
        bool operator==(const Cell &) const = default;
    };
    Cell cellAt(POINT at) const;
    void showAt(POINT at);
    void followMouse();

    HWND m_list;
    HWND m_tip;
    Cell m_shown;
    int m_rowAcross = -1;
};
