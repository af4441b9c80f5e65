#include "tgridmodel.h"

void TGridModel::setView(const GridRow &titles, ValueFill fill)
{
    beginResetModel();
    m_titles = titles;
    m_fill = std::move(fill);
    reorder();
    endResetModel();
}

void TGridModel::setSortOrder(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
}

int TGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int TGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : GridColumns;
}

std::string TGridModel::cell(int row, int column) const
{
    return cellText(m_fill.rows[std::size_t(m_order[std::size_t(row)])], column, m_fill.time);
}

// Texts are made only for the cells the view asks for: the rows on screen,
// not every row of a long fill.
QVariant TGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return QString::fromStdString(cell(index.row(), index.column()));
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= GridColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(m_titles[std::size_t(section)]);
    // A first click on a title sorts ascending, whatever the style prefers.
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    return {};
}

void TGridModel::sort(int column, Qt::SortOrder order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    setSortOrder(column, order);
    reorder();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TGridModel::reorder()
{
    m_order = sortedOrder(m_fill, m_sortColumn, m_sortOrder == Qt::DescendingOrder);
}
