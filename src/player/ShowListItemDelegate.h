#pragma once

#include <QStyledItemDelegate>

// Paints the show list's cells as the library table's delegate paints its own (covers, deck
// badges, the red tint of rows that cannot be played, the row separators, the tool tips) and
// adds the line that shows where a row dragged inside the table will land. The player window
// writes the members and then repaints the table. GUI thread; a child of the show list panel.
class ShowListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ShowListItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Show rows of the tracks on deck A and deck B; -1 for none.
    int deckARow = -1;
    int deckBRow = -1;
    // The row at whose edge the drop line is drawn during a drag inside the table; -1 for none.
    int dropIndicatorRow = -1;
    // The line lies on the row's bottom edge (true) or its top edge (false).
    bool dropIndicatorBelow = false;
};
