/*
 * Hands each cell's painting and tool tip to TrackCellPainter, passing on the current deck rows.
 */
#include "library/ui/LibraryItemDelegate.h"

#include "library/ui/TrackCellPainter.h"

LibraryItemDelegate::LibraryItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void LibraryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem itemOption = option;
    // Fills in the cell's own font, which the deck badges start from.
    initStyleOption(&itemOption, index);
    TrackCellPainter cell(*this, painter, itemOption, index);
    cell.paintCover();
    cell.paintDeckBadges(deckARow, deckBRow);
    cell.paintRowSeparator();
}

bool LibraryItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    // The class name is also the context tr() would use; the base class is asked only after a
    // false.
    return TrackCellPainter::showToolTip(event, view, index, deckARow, deckBRow, metaObject()->className()) ||
           QStyledItemDelegate::helpEvent(event, view, option, index);
}
