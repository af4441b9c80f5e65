#pragma once

#include <QStyledItemDelegate>

// Draws the grid's cells as the style does; a cell's tooltip shows its whole
// text, and only when the cell is too narrow to show it whole itself.
class TCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Whether the cell's text fits the room the style leaves for it.
    bool textFits(const QStyleOptionViewItem &option, const QModelIndex &index,
                  const QWidget *widget) const;
};
