#include "tcelldelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace {

// The item without its text: what the style draws of a cell besides it.
QStyleOptionViewItem withoutText(const QStyleOptionViewItem &item)
{
    QStyleOptionViewItem bare = item;
    bare.text.clear();
    bare.features &= ~QStyleOptionViewItem::HasDisplay;
    return bare;
}

// The room the style gives a cell's text: its text rectangle less the
// style's text margin on each side. The rectangle is the cell's width
// whatever the text: asked without it, the style does not lay it out.
QRect textRoom(const QStyleOptionViewItem &item, const QWidget *widget)
{
    const QStyle *style = widget ? widget->style() : QApplication::style();
    const QStyleOptionViewItem bare = withoutText(item);
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return text.adjusted(margin, 0, -margin, 0);
}

QPalette::ColorGroup colorGroup(const QStyleOptionViewItem &item)
{
    if (!(item.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (item.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

} // namespace

// The style draws an item's text after laying it out several times over (to
// size the item, to place the text, to elide it, to draw it), which was most
// of a window's paint. A cell here is one line of text and nothing else: the
// style draws the cell without its text, and a text that fits is laid out
// once and drawn where the style would draw it. A text that does not fit is
// left to the style, which elides it.
void TCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The focused cell's frame is drawn over its text: that one cell a paint
    // is the style's.
    if (item.state & QStyle::State_HasFocus) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = item.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    const QRect room = textRoom(item, widget);
    QTextOption layout(QStyle::visualAlignment(item.direction, item.displayAlignment));
    layout.setWrapMode(QTextOption::ManualWrap);
    layout.setTextDirection(item.direction);
    QTextLayout text(item.text, item.font);
    text.setTextOption(layout);
    text.beginLayout();
    QTextLine line = text.createLine();
    if (line.isValid())
        line.setLineWidth(room.width());
    text.endLayout();
    if (!line.isValid() || line.naturalTextWidth() > room.width() || text.lineCount() != 1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QStyleOptionViewItem bare = withoutText(item);
    style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);
    painter->save();
    painter->setClipRect(item.rect);
    const QPalette::ColorRole role =
        (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(item.palette.color(colorGroup(item), role));
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, item.displayAlignment & Qt::AlignVertical_Mask,
                                             QSize(room.width(), int(line.height())), room);
    text.draw(painter, placed.topLeft());
    painter->restore();
}

bool TCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && index.isValid() && textFits(option, index, view)) {
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The same room the style draws the text in: the item's text rectangle less
// the style's text margin on each side.
bool TCellDelegate::textFits(const QStyleOptionViewItem &option, const QModelIndex &index,
                             const QWidget *widget) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    return item.fontMetrics.horizontalAdvance(item.text) <= textRoom(item, widget).width();
}
