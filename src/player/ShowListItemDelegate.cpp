#include "ShowListItemDelegate.h"

#include <QPainter>
#include <QPen>

#include "library/ui/TrackCellPainter.h"

namespace {

const QColor kDropLineColor{80, 160, 255};
constexpr int kDropLineWidthPixels = 2;
// The show list has always drawn its cover placeholder a pixel right of and below the
// centre, where the library table centres it.
constexpr int kPlaceholderBeforeCentrePixels = 15;

} // namespace

ShowListItemDelegate::ShowListItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void ShowListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem itemOption = option;
    initStyleOption(&itemOption, index);
    TrackCellPainter cell(*this, painter, itemOption, index);
    cell.paintCover(kPlaceholderBeforeCentrePixels);
    cell.paintDeckBadges(deckARow, deckBRow);
    if (index.row() == dropIndicatorRow) {
        // Every cell of the row draws its piece, so the line spans the columns in their order.
        const QRect rect = cell.cellRect();
        painter->setPen(QPen(kDropLineColor, kDropLineWidthPixels, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (dropIndicatorBelow) {
            painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        } else {
            painter->drawLine(rect.topLeft(), rect.topRight());
        }
    }
    cell.paintRowSeparator();
}

bool ShowListItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    return TrackCellPainter::showToolTip(event, view, index, deckARow, deckBRow, metaObject()->className()) ||
           QStyledItemDelegate::helpEvent(event, view, option, index);
}
