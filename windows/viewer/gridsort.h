#pragma once

// The order a grid shows its rows in: by one column's sort keys, ascending
// or descending, or the fill's own order (column -1).
struct GridSort
{
    int column = -1;
    bool descending = false;

    // What a click on `clicked`'s title asks for: a new column sorts
    // ascending, the sorted one turns the other way.
    GridSort afterClickOn(int clicked) const
    {
        if (clicked == column)
            return {column, !descending};
        return {clicked, false};
    }

    bool operator==(const GridSort &) const = default;
};
