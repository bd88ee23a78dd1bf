#pragma once

#include <QModelIndex>
#include <QRect>
#include <QStyleOptionViewItem>

class QAbstractItemView;
class QHelpEvent;
class QPainter;
class QStyledItemDelegate;

// Paints a cell of the library table and of the show list the same way for both of their
// delegates: the base fill, the red tint of a track that cannot be played or the white tint
// of a selection, the delegate's own text and icon, the cover thumbnail, the deck badges and
// the faint line under the row. One object serves one paint call: it saves the painter and
// paints the background and the delegate's content when made, and restores the painter when
// it goes, so a delegate adds its own marks in between. Also answers the cells' tool tips,
// and draws the cover placeholder for the player's drag picture. GUI thread.
class TrackCellPainter
{
public:
    // Item data the player window writes into both tables.
    static constexpr int kUidRole = Qt::UserRole;
    static constexpr int kHasCoverRole = Qt::UserRole + 1;
    static constexpr int kUnplayableRole = Qt::UserRole + 100;
    static constexpr int kDeckColumn = 1;
    static constexpr int kCoverColumn = 2;
    // Covers and their placeholder are drawn within a square of this side.
    static constexpr int kCoverPixels = 32;

    // option: already initialised from the index by the delegate (its initStyleOption).
    TrackCellPainter(const QStyledItemDelegate& delegate, QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index);
    ~TrackCellPainter();

    TrackCellPainter(const TrackCellPainter&) = delete;
    TrackCellPainter& operator=(const TrackCellPainter&) = delete;

    // In the cover column: the track's cover from the library centred in the cell, else the
    // placeholder, whose left and top edges lie that far before the cell's centre.
    void paintCover(int placeholderBeforeCentre = kCoverPixels / 2);
    // In the deck column: a badge for each deck whose row this is (-1 for none).
    void paintDeckBadges(int deckARow, int deckBRow);
    void paintRowSeparator();
    QRect cellRect() const { return m_cellRect; }

    // The dark square with a note that stands in for a missing cover, filling the square.
    static void paintCoverPlaceholder(QPainter* painter, const QRect& square);

    // A tool-tip event on a cell: the decks in the deck column, else the cell's display text,
    // shown as the characters it holds. The deck texts are translated in the delegate's
    // context. False leaves the event to the delegate's base class: an item with a tool tip
    // of its own, a deck cell of no deck, or no cell at all.
    static bool showToolTip(QHelpEvent* event, QAbstractItemView* view, const QModelIndex& index, int deckARow,
                            int deckBRow, const char* context);

private:
    // The centre by integer halving of the size, which centres even sizes exactly (where
    // QRect::center lies half a pixel to the top left).
    QPoint cellCentre() const;

    QPainter* m_painter = nullptr;
    QModelIndex m_index;
    QRect m_cellRect;
    QFont m_font;
};
