#include "player/PlayerWindow.h"

#include <QColor>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>

#include "library/AudioLibraryWidget.h"

// ---- Library filter and double-click ----

void PlayerWindow::filterLineEdit_textChanged(const QString& text)
{
    // Title, artist, album, tags and comment; the path column is not searched.
    static constexpr int kSearchedColumns[] = {3, 4, 5, 8, 9};
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    // One repaint for the whole pass rather than one per hidden or shown row.
    table->setUpdatesEnabled(false);
    int shown = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        bool match = text.isEmpty();
        for (int i = 0; !match && i < int(std::size(kSearchedColumns)); ++i) {
            const QTableWidgetItem* item = table->item(row, kSearchedColumns[i]);
            match = item && item->text().contains(text, Qt::CaseInsensitive);
        }
        table->setRowHidden(row, !match);
        shown += match ? 1 : 0;
    }
    table->setUpdatesEnabled(true);
    if (text.isEmpty()) {
        statusBar()->clearMessage();
    } else {
        showStatusMessage(tr("%n result(s) found.", nullptr, shown), 4000, QColor());
    }
}

void PlayerWindow::libraryTable_cellDoubleClicked(int row, int)
{
    if (row < 0 || row >= m_tracks.size()) {
        return;
    }
    if (DeckWidget* deck = doubleClickTargetDeck()) {
        loadTrackByHand(deck, row);
    }
}
