#pragma once

#include <QStyledItemDelegate>

// Paints the library table's cells: cover thumbnails, the badges of the tracks on the decks,
// the red tint of tracks whose file is missing and a faint line under every row; and gives
// every cell a tool tip. The player window writes the deck rows and then repaints the table.
// GUI thread; a child of the library panel.
class LibraryItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit LibraryItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Table rows of the tracks loaded on deck A and deck B; -1 for none.
    int deckARow = -1;
    int deckBRow = -1;
};
