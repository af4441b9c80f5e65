#pragma once

#include "rwhoviews.h"

#include <QAbstractTableModel>

#include <vector>

// The grid's rows as a table model: the rows of one fill, shown in the order
// of the chosen column's sort keys, or in the fill's own order while no
// column is chosen. The order chosen stays for later fills. The model keeps
// the rows' values and makes a cell's text when the view asks for it: a
// screenful, however long the fill.
class TGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces titles and rows in one reset.
    void setView(const GridRow &titles, ValueFill fill);
    // Column -1 is the fill's own order.
    void setSortOrder(int column, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The text of a shown cell (row and column as the grid shows them).
    std::string cell(int row, int column) const;

private:
    void reorder();

    GridRow m_titles;
    ValueFill m_fill;
    std::vector<int> m_order;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
