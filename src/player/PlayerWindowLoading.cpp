// The player window's operations that put library tracks where the operator wants them:
// loading onto a deck, the show table and its rows, the context menus of both tables, the
// deck badges and the track properties dialog with its write-back.

#include "player/PlayerWindow.h"

#include <algorithm>

#include <QAction>
#include <QColor>
#include <QCursor>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ui/LibraryItemDelegate.h"
#include "library/LibraryManager.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "player/TrackPropertiesDialog.h"

namespace {

// Milliseconds passed to showStatusMessage: 4 s for ordinary news, while a failure stays up for 6
// s.
constexpr int kLoadingStatusMs = 4000;
constexpr int kLoadingErrorMs = 6000;

// Library table columns the duration update touches.
constexpr int kLibraryDurationColumn = 6;

// Show table columns.
constexpr int kShowNumberColumn = 0;
// This cell gets an item without text. Which rows sit on a deck is not stored in the table:
// updateDeckRowMarkers hands the row numbers to the item delegate and repaints the viewport.
constexpr int kShowDeckColumn = 1;
constexpr int kShowCoverColumn = 2;
constexpr int kShowTitleColumn = 3;
constexpr int kShowArtistColumn = 4;
constexpr int kShowAlbumColumn = 5;
constexpr int kShowDurationColumn = 6;
constexpr int kShowTagsColumn = 7;
constexpr int kShowCommentColumn = 8;
// Sizes the item array in refreshShowListTable, whose loop dereferences each slot for a row that
// cannot play. A new column therefore needs its constant, this count and an item there, or the
// loop meets a null pointer.
constexpr int kShowColumnCount = 9;

// The uid and the cover flag are stored on the cover cell alone.
constexpr int kShowUidRole = Qt::UserRole;
constexpr int kShowHasCoverRole = Qt::UserRole + 1;
// Set to true on the cells of a row that cannot play, except the deck cell. Playable rows leave it
// unset, so reading it there gives an invalid QVariant, which converts to false.
constexpr int kShowMissingRole = Qt::UserRole + 100;

QColor loadingErrorColor()
{
    return QColor(Qt::red);
}

// The title, else the stored file's name up to its first dot.
QString trackDisplayName(const PlayerWindow::PlayerTrack& track)
{
    return track.title.isEmpty() ? QFileInfo(track.filePath).baseName() : track.title;
}

// Qt reports the selection cell by cell, so a fully selected show row turns up nine times; each
// row number is kept once. An empty selection gives an empty list.
QList<int> selectedTableRows(const QTableWidget* table)
{
    QList<int> rows;
    for (const QTableWidgetItem* item : table->selectedItems()) {
        if (!rows.contains(item->row())) {
            rows << item->row();
        }
    }
    // The order of selectedItems() is not relied on. removeSelectedShowRows walks this list
    // backwards and needs it ascending, and addTracksToShow appends tracks in table order because
    // of it.
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// ---- Wiring ----

void PlayerWindow::connectTrackActions()
{
    // Call this once: the connections are not unique, so a second call would make every click act
    // twice. The handlers treat a library row as an index into m_tracks and a show row as an index
    // into m_showEntries, so both tables must stay in step with their lists.
    QTableWidget* libraryTable = m_libraryWidget->getLibraryTable();
    QTableWidget* showTable = m_showListWidget->getShowTable();
    libraryTable->setContextMenuPolicy(Qt::CustomContextMenu);
    showTable->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(libraryTable, &QTableWidget::cellDoubleClicked, this, &PlayerWindow::libraryTable_cellDoubleClicked);
    connect(m_libraryWidget->getFilterLineEdit(), &QLineEdit::textChanged, this,
            &PlayerWindow::filterLineEdit_textChanged);
    connect(libraryTable, &QWidget::customContextMenuRequested, this, [this, libraryTable](const QPoint& pos) {
        // itemAt gives null over a cell that has no item, so the row is then taken from the height
        // of the click. Below the last row both fail and the row is -1, which opens no menu.
        const QTableWidgetItem* item = libraryTable->itemAt(pos);
        const int row = item ? item->row() : libraryTable->rowAt(pos.y());
        if (row >= 0 && row < m_tracks.size()) {
            showLibraryTrackContextMenu(row);
        }
    });
    connect(showTable, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { showListCellDoubleClicked(row); });
    connect(showTable, &QWidget::customContextMenuRequested, this, [this, showTable](const QPoint& pos) {
        const int row = showTable->rowAt(pos.y());
        if (row >= 0 && row < m_showEntries.size()) {
            // The position arrives in viewport coordinates. Mapping it from the table itself would
            // put the menu off by the size of the headers.
            showShowListContextMenu(row, showTable->viewport()->mapToGlobal(pos));
        }
    });
    connect(m_libraryWidget->getAddToShowButton(), &QPushButton::clicked, this, &PlayerWindow::addSelectedToShow);
    connect(m_showListWidget->getRemoveSelectedButton(), &QPushButton::clicked, this,
            &PlayerWindow::removeSelectedShowRows);
    // connectShowControls hooks the same signal and must be called after this. Qt runs slots in
    // the order they were connected, and showDeckEjected may load a new row into the ejected deck;
    // if onDeckEjected ran after that, it would wipe the uid of the track just loaded.
    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        connect(deck, &DeckWidget::ejectRequested, this, [this, deck] { onDeckEjected(deck); });
    }
}

// Replaces the way both context menus are run. The function receives the filled menu and its
// global position; an empty function brings back QMenu::exec.
void PlayerWindow::setContextMenuExec(ContextMenuExec exec)
{
    m_contextMenuExec = std::move(exec);
}

// Both callers keep the menu on their stack, so it is gone soon after this returns. A replacement
// must be done with the menu by then and may not keep the pointer.
void PlayerWindow::execContextMenu(QMenu* menu, const QPoint& globalPos)
{
    if (m_contextMenuExec) {
        m_contextMenuExec(menu, globalPos);
    } else {
        menu->exec(globalPos);
    }
}

// ---- Loading ----

void PlayerWindow::loadTrackIntoDeck(DeckWidget* deck, int trackIndex)
{
    // A null deck or an index out of range is ignored without a message. Nothing is returned about
    // success either, which is why loadShowRow afterwards compares the deck's file with the one it
    // asked for.
    if (!deck || trackIndex < 0 || trackIndex >= m_tracks.size()) {
        return;
    }
    // A copy, because the code below writes to m_tracks while it still needs this track's values.
    const PlayerTrack track = m_tracks.at(trackIndex);
    // Decided from the flag in the record, before the deck is touched: the deck keeps its previous
    // track, and its uid, title and artist stay right for it.
    if (!track.fileExists) {
        showMissingFile(track.filePath);
        return;
    }

    const QPixmap cover = track.hasCover ? LibraryManager::instance()->loadCoverImage(track.uid) : QPixmap();
    const SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    // Whatever is not Deck A is taken for Deck B, here and in each choice of a member below.
    const bool isDeckA = deck == m_deckA;
    if (!deck->loadTrack(track.filePath, track.title, track.artist, cover, player.skipLeadingSilence,
                         player.skipTrailingSilence, track.silenceStartEnd, track.silenceEndStart)) {
        // The deck is empty now: its badge and record must not keep naming the old track.
        showUnopenableFile(track.filePath);
        (isDeckA ? m_deckAUid : m_deckBUid) = 0;
        (isDeckA ? m_deckATitle : m_deckBTitle).clear();
        (isDeckA ? m_deckAArtist : m_deckBArtist).clear();
        updateDeckRowMarkers();
        return;
    }

    showStatusMessage(tr("Loaded \"%1\" into %2.").arg(trackDisplayName(track), isDeckA ? tr("Deck A") : tr("Deck B")),
                      kLoadingStatusMs, QColor());
    m_lastLoadedLibraryRow = trackIndex;
    (isDeckA ? m_deckAUid : m_deckBUid) = track.uid;
    (isDeckA ? m_deckATitle : m_deckBTitle) = track.title;
    (isDeckA ? m_deckAArtist : m_deckBArtist) = track.artist;

    // Fills a length the library does not know yet. With 0.0 stored and 215.5 reported by the
    // deck, the record becomes 215.5, and the cell gets the formatted text plus the plain number
    // under UserRole. A known length is never overwritten.
    if (track.duration <= 0.0 && deck->getDuration() > 0.0) {
        // Shown at once; the library row is the metadata scan's to fill.
        m_tracks[trackIndex].duration = deck->getDuration();
        QTableWidgetItem* item = m_libraryWidget->getLibraryTable()->item(trackIndex, kLibraryDurationColumn);
        // A cell that was never given an item returns null; the record is updated all the same.
        if (item) {
            item->setText(formatDuration(deck->getDuration()));
            item->setData(Qt::UserRole, deck->getDuration());
        }
        updateLibraryStats();
    }
    updateDeckRowMarkers();
    // Emitted last, so a directly connected listener already finds the deck's uid, title, artist
    // and markers up to date.
    emit trackChanged(track.title, track.artist);
}

// Reports at two moments: the status message at once, the dialog from the event loop. box.exec()
// blocks until it is answered, and run directly it would hold up the load's caller. The path is
// captured by value because the caller's string may be gone by then.
void PlayerWindow::showMissingFile(const QString& filePath)
{
    showStatusMessage(tr("File not found: %1").arg(filePath), kLoadingErrorMs, loadingErrorColor());
    // After the caller's event has finished; a window gone by then shows nothing.
    QPointer<PlayerWindow> window(this);
    QTimer::singleShot(0, this, [window, filePath] {
        if (!window) {
            return;
        }
        QMessageBox box(QMessageBox::Warning, tr("File Not Found"), tr("The file could not be found:\n%1").arg(filePath),
                        QMessageBox::Ok, window);
        // With the default automatic format, a path that contains something like <b> could be read
        // as rich text and shown wrongly.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

// A deck's load and a soundboard pad's click report it alike, so a file that cannot play is
// named the same way wherever the operator tried it.
void PlayerWindow::showUnopenableFile(const QString& filePath)
{
    showStatusMessage(tr("Could not open %1").arg(filePath), kLoadingErrorMs, loadingErrorColor());
}

// The way in for double-clicks in the show table and for both context menus. canLoadByHand is
// asked again here although the menus already disable their actions, because the show can move on
// to the other deck while a menu is open. It refuses just the loaded deck that is on air in a
// running show.
void PlayerWindow::loadTrackByHand(DeckWidget* deck, int trackIndex)
{
    if (!canLoadByHand(deck)) {
        return;
    }
    loadTrackIntoDeck(deck, trackIndex);
    m_lastLoadedDeck = deck;
    // Must follow the load: onNextDeckLoadedByHand reads the uid that loadTrackIntoDeck has
    // recorded for the deck, and uses it to find the track's place in the show.
    if (m_showPlaying && deck == m_nextDeck) {
        onNextDeckLoadedByHand();
    }
}

// Never chooses a playing deck. If one plays, the other is taken; if neither plays, an empty one,
// Deck A first. Starting with two empty, silent decks, successive loads go to A, B, A and B again.
// Null means that both are playing, and the operator has already been told.
DeckWidget* PlayerWindow::doubleClickTargetDeck()
{
    const bool aPlaying = m_deckA->isPlaying();
    const bool bPlaying = m_deckB->isPlaying();
    if (aPlaying && bPlaying) {
        showStatusMessage(tr("Both decks are playing. Use the right-click menu to choose a deck."), kLoadingStatusMs,
                          loadingErrorColor());
        return nullptr;
    }
    if (aPlaying) {
        return m_deckB;
    }
    if (bPlaying) {
        return m_deckA;
    }
    const bool aLoaded = m_deckA->isLoaded();
    const bool bLoaded = m_deckB->isLoaded();
    if (aLoaded && bLoaded) {
        // Both are loaded and silent, so the one loaded longer ago is replaced. As long as no deck
        // has been recorded as the last one, this picks Deck A.
        return m_lastLoadedDeck == m_deckA ? m_deckB : m_deckA;
    }
    // Reached with at most one deck loaded: if that is A, B is free; if it is B, or neither is
    // loaded, A is.
    return aLoaded ? m_deckB : m_deckA;
}

// Translates a row of the show into an index into m_tracks by searching for the entry's uid. It
// gives -1 for a row out of range, an entry without a uid and a track the library list does not
// hold. The index is good only until m_tracks changes, so callers resolve again when they need it.
int PlayerWindow::resolveShowRow(int row) const
{
    if (row < 0 || row >= m_showEntries.size()) {
        return -1;
    }
    const int uid = m_showEntries.at(row).uid;
    // 0 stands for no library track and must not be searched for, or it could match a record whose
    // uid is 0 as well.
    if (uid == 0) {
        return -1;
    }
    for (int index = 0; index < m_tracks.size(); ++index) {
        if (m_tracks.at(index).uid == uid) {
            return index;
        }
    }
    return -1;
}

void PlayerWindow::showListCellDoubleClicked(int row)
{
    // Resolved before a deck is chosen, so double-clicking an unresolved row does nothing and does
    // not bring up the message about both decks playing.
    const int trackIndex = resolveShowRow(row);
    if (trackIndex < 0) {
        return;
    }
    if (DeckWidget* deck = doubleClickTargetDeck()) {
        loadTrackByHand(deck, trackIndex);
    }
}

void PlayerWindow::onDeckEjected(DeckWidget* deck)
{
    (deck == m_deckA ? m_deckAUid : m_deckBUid) = 0;
    // With the uid at 0, firstShowRowOf returns -1 for this deck, so its marker disappears from
    // the tables.
    updateDeckRowMarkers();
}

// ---- Show table ----

void PlayerWindow::refreshShowListTable()
{
    // Rebuilds the whole table from m_showEntries, one row per entry in the same order, which is
    // what lets the other methods use table rows as entry indices. The old items are deleted, so
    // no pointer to one may be kept across this call. It leaves m_currentShowRow and m_nextShowRow
    // alone: callers that shift entries must correct them, as resyncShowRows does.
    QTableWidget* table = m_showListWidget->getShowTable();
    // Painting is held back until the table is complete. A return added before updates are
    // switched on again would leave the table frozen.
    table->setUpdatesEnabled(false);
    table->clearContents();
    table->setRowCount(int(m_showEntries.size()));
    double totalSeconds = 0.0;
    for (int row = 0; row < m_showEntries.size(); ++row) {
        const int trackIndex = resolveShowRow(row);
        const bool resolved = trackIndex >= 0;
        // An unresolved row works on an empty record, so its artist, album, tags and comment come
        // out blank and just the title says what is wrong.
        const PlayerTrack track = resolved ? m_tracks.at(trackIndex) : PlayerTrack();
        if (resolved) {
            // Unresolved rows add no time but still count as tracks below: rows of 200 s and 180 s
            // plus an unresolved one give 3 tracks and a total of 380 s. A track whose file is
            // missing keeps its time in the total.
            totalSeconds += track.duration;
        }

        auto* numberItem = new QTableWidgetItem(QString::number(row + 1));
        numberItem->setTextAlignment(Qt::AlignCenter);
        auto* coverItem = new QTableWidgetItem;
        coverItem->setData(kShowUidRole, track.uid);
        coverItem->setData(kShowHasCoverRole, track.hasCover);
        // An unknown length leaves the cell blank instead of showing a zero time.
        auto* durationItem = new QTableWidgetItem(track.duration > 0.0 ? formatDuration(track.duration) : QString());
        durationItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);

        QTableWidgetItem* items[kShowColumnCount] = {};
        items[kShowNumberColumn] = numberItem;
        items[kShowDeckColumn] = new QTableWidgetItem;
        items[kShowCoverColumn] = coverItem;
        items[kShowTitleColumn] = new QTableWidgetItem(resolved ? track.title : tr("[Unresolved]"));
        items[kShowArtistColumn] = new QTableWidgetItem(track.artist);
        items[kShowAlbumColumn] = new QTableWidgetItem(track.album);
        items[kShowDurationColumn] = durationItem;
        items[kShowTagsColumn] = new QTableWidgetItem(track.tags.join(QStringLiteral(", ")));
        items[kShowCommentColumn] = new QTableWidgetItem(track.comment);
        // The opposite of isShowRowPlayable, so the rows marked here are the ones show playback
        // passes over.
        const bool unplayable = !resolved || !track.fileExists;
        for (int column = 0; column < kShowColumnCount; ++column) {
            if (unplayable && column != kShowDeckColumn) {
                items[column]->setData(kShowMissingRole, true);
            }
            // The table takes ownership of the item, so nothing here is deleted by hand.
            table->setItem(row, column, items[column]);
        }
    }
    table->setUpdatesEnabled(true);
    m_showListWidget->getStatsLabel()->setText(
        tr("%1 tracks | Total: %2").arg(m_showEntries.size()).arg(formatDuration(totalSeconds)));
    // The delegates hold plain row numbers, which are out of date as soon as entries are added,
    // removed or moved.
    updateDeckRowMarkers();
}

void PlayerWindow::addTracksToShow(const QList<int>& trackIndices)
{
    // The rows on air and waiting are remembered by uid, since resyncShowRows finds them again
    // that way. 0 means no such row and comes back as -1.
    const int currentUid = m_currentShowRow >= 0 && m_currentShowRow < m_showEntries.size()
                               ? m_showEntries.at(m_currentShowRow).uid
                               : 0;
    const int nextUid =
        m_nextShowRow >= 0 && m_nextShowRow < m_showEntries.size() ? m_showEntries.at(m_nextShowRow).uid : 0;
    QString lastName;
    int added = 0;
    for (const int index : trackIndices) {
        if (index < 0 || index >= m_tracks.size()) {
            continue;
        }
        const PlayerTrack& track = m_tracks.at(index);
        // Just the uid and the source hash are stored; title, artist and the rest are read from
        // m_tracks at each refresh. Nothing checks for duplicates, so a track may stand in the
        // show several times.
        m_showEntries.append({track.uid, track.sourceHash});
        lastName = trackDisplayName(track);
        ++added;
    }
    refreshShowListTable();
    // Appending shifts no row but can change what comes next. In order mode, with the last of five
    // rows on air and row 0 waiting, an added track becomes row 5 and takes the place of row 0 on
    // the waiting deck, unless a fade is running or the operator chose that deck's track.
    resyncShowRows(currentUid, nextUid);
    setShowDirty(true);
    // Comes after the entries have changed, so that the autosave holds the new list.
    saveAutosaveShow();
    if (added == 1) {
        showStatusMessage(tr("Added \"%1\" to Show List.").arg(lastName), kLoadingStatusMs, QColor());
    } else if (added > 1) {
        showStatusMessage(tr("Added %n track(s) to Show List.", nullptr, added), kLoadingStatusMs, QColor());
    }
}

void PlayerWindow::addSelectedToShow()
{
    // Nothing selected leaves the show as it is: marking it changed would ask to save a show
    // nobody touched.
    const QList<int> rows = selectedTableRows(m_libraryWidget->getLibraryTable());
    if (!rows.isEmpty()) {
        addTracksToShow(rows);
    }
}

// Asks first, then removes the entries, renumbers the shuffle records, rebuilds the table and lets
// resyncShowRows check the waiting deck. Without a valid selected row there is no question.
void PlayerWindow::removeSelectedShowRows()
{
    QList<int> rows = selectedTableRows(m_showListWidget->getShowTable());
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [this](int row) { return row < 0 || row >= m_showEntries.size(); }),
               rows.end());
    if (rows.isEmpty()) {
        return;
    }
    // No is the default button, so pressing Enter by reflex removes nothing.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Remove Tracks"),
        tr("Do you really want to remove %n track(s) from the Show List?", nullptr, int(rows.size())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // Read after the answer, not before: the question runs its own event loop, so a running show
    // can move on to another row while it is open.
    const int currentUid = m_currentShowRow >= 0 && m_currentShowRow < m_showEntries.size()
                               ? m_showEntries.at(m_currentShowRow).uid
                               : 0;
    const int nextUid =
        m_nextShowRow >= 0 && m_nextShowRow < m_showEntries.size() ? m_showEntries.at(m_nextShowRow).uid : 0;
    // From the bottom up, so that the remaining numbers stay right. For rows 2 and 5, removing 2
    // first would move the old row 5 to 4, and the wrong entry would go.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        m_showEntries.removeAt(*row);
    }
    // Needs the row numbers from before the removal, and must run before resyncShowRows, which may
    // pick a new shuffle row and reads the played rows to do so.
    remapShuffleRowsAfterRemoval(rows);
    refreshShowListTable();
    resyncShowRows(currentUid, nextUid);
    setShowDirty(true);
    saveAutosaveShow();
}

// Each row moves up by the number of removed rows above it. With 2 and 5 removed, row 1 stays, row
// 3 becomes 2, row 6 becomes 4, and row 5 yields -1 and is forgotten.
void PlayerWindow::remapShuffleRowsAfterRemoval(const QList<int>& removedRows)
{
    remapShuffleRows([&removedRows](int row) {
        if (removedRows.contains(row)) {
            return -1;
        }
        const auto below = std::count_if(removedRows.cbegin(), removedRows.cend(), [row](int r) { return r < row; });
        return row - int(below);
    });
}

// The target is the entry's final index, counted after it was taken out. Moving 5 to 2 turns rows
// 2, 3 and 4 into 3, 4 and 5; moving 1 to 4 turns rows 2, 3 and 4 into 1, 2 and 3. Rows outside
// that span keep their number.
void PlayerWindow::remapShuffleRowsAfterMove(int from, int to)
{
    remapShuffleRows([from, to](int row) {
        if (row == from) {
            return to;
        }
        if (from < row && row <= to) {
            return row - 1;
        }
        if (to <= row && row < from) {
            return row + 1;
        }
        return row;
    });
}

// The row at the insertion point moves too: with two entries inserted at 3, row 3 becomes 5 and
// row 2 stays.
void PlayerWindow::remapShuffleRowsAfterInsertion(int at, int count)
{
    remapShuffleRows([at, count](int row) { return row >= at ? row + count : row; });
}

// Renumbers the set of played rows and the shuffle history together, as both hold row numbers. The
// function maps an old row to its new one, and a negative result drops the row. The history keeps
// its order.
void PlayerWindow::remapShuffleRows(const std::function<int(int)>& newRowOf)
{
    // Collected in new containers, because changing the set in place could mix a new number with
    // an old one still to be mapped, such as 3 becoming 2 before 2 has had its turn.
    QSet<int> played;
    for (const int row : std::as_const(m_playedShowRows)) {
        const int moved = newRowOf(row);
        if (moved >= 0) {
            played.insert(moved);
        }
    }
    QList<int> history;
    for (const int row : std::as_const(m_shuffleHistory)) {
        const int moved = newRowOf(row);
        if (moved >= 0) {
            history << moved;
        }
    }
    m_playedShowRows = played;
    m_shuffleHistory = history;
}

// ---- Context menus ----

void PlayerWindow::fillLibraryTrackMenu(QMenu* menu, int row)
{
    QAction* loadA = menu->addAction(tr("Load to Deck A"));
    QAction* loadB = menu->addAction(tr("Load to Deck B"));
    // Reflects the moment the menu is built; loadTrackByHand checks again when the action is
    // chosen.
    loadA->setEnabled(canLoadByHand(m_deckA));
    loadB->setEnabled(canLoadByHand(m_deckB));
    connect(loadA, &QAction::triggered, this, [this, row] { loadTrackByHand(m_deckA, row); });
    connect(loadB, &QAction::triggered, this, [this, row] { loadTrackByHand(m_deckB, row); });
    menu->addSeparator();
    connect(menu->addAction(tr("Add to Show List")), &QAction::triggered, this, [this, row] {
        const QList<int> rows = selectedTableRows(m_libraryWidget->getLibraryTable());
        // The whole selection is added, and the clicked row stands in just when nothing is
        // selected.
        addTracksToShow(rows.isEmpty() ? QList<int>{row} : rows);
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Track Properties...")), &QAction::triggered, this, [this, row] { openTrackProperties(row); });
    menu->addSeparator();
    connect(menu->addAction(tr("Remove from Library")), &QAction::triggered, this, [this, row] {
        QTableWidget* table = m_libraryWidget->getLibraryTable();
        // The button's removal works on the selection, so the clicked row has to be part of it. A
        // selection that already contains the row is kept, so several tracks can go at once; any
        // other is replaced by this row.
        if (!selectedTableRows(table).contains(row)) {
            table->clearSelection();
            table->selectRow(row);
        }
        m_libraryWidget->getRemoveSelectedButton()->click();
    });
}

void PlayerWindow::showLibraryTrackContextMenu(int row)
{
    if (row < 0 || row >= m_tracks.size()) {
        return;
    }
    QMenu menu(this);
    fillLibraryTrackMenu(&menu, row);
    // This method is given a row but no position, so the menu opens at the mouse pointer.
    execContextMenu(&menu, QCursor::pos());
}

void PlayerWindow::fillShowListMenu(QMenu* menu, int row)
{
    QAction* loadA = menu->addAction(tr("Load to Deck A"));
    QAction* loadB = menu->addAction(tr("Load to Deck B"));
    loadA->setEnabled(canLoadByHand(m_deckA));
    loadB->setEnabled(canLoadByHand(m_deckB));
    connect(loadA, &QAction::triggered, this, [this, row] {
        // Resolved when the action is chosen, not when the menu is built, because the library's
        // order may have changed in between.
        const int trackIndex = resolveShowRow(row);
        if (trackIndex >= 0) {
            loadTrackByHand(m_deckA, trackIndex);
        }
    });
    connect(loadB, &QAction::triggered, this, [this, row] {
        const int trackIndex = resolveShowRow(row);
        if (trackIndex >= 0) {
            loadTrackByHand(m_deckB, trackIndex);
        }
    });
    menu->addSeparator();
    // This action and the properties one need no check here: playShowFromRow ignores an unresolved
    // row, and openTrackProperties rejects the -1 it would be given.
    connect(menu->addAction(tr("Play Show from Here")), &QAction::triggered, this, [this, row] { playShowFromRow(row); });
    menu->addSeparator();
    connect(menu->addAction(tr("Track Properties...")), &QAction::triggered, this,
            [this, row] { openTrackProperties(resolveShowRow(row)); });
    menu->addSeparator();
    connect(menu->addAction(tr("Remove from Show")), &QAction::triggered, this, [this, row] {
        QTableWidget* table = m_showListWidget->getShowTable();
        if (!selectedTableRows(table).contains(row)) {
            table->clearSelection();
            table->selectRow(row);
        }
        // Leads to removeSelectedShowRows through the button, so the question is asked here as
        // well.
        m_showListWidget->getRemoveSelectedButton()->click();
    });
}

void PlayerWindow::showShowListContextMenu(int row, QPoint globalPos)
{
    if (row < 0 || row >= m_showEntries.size()) {
        return;
    }
    QMenu menu(this);
    fillShowListMenu(&menu, row);
    execContextMenu(&menu, globalPos);
}

// ---- Track properties ----

void PlayerWindow::openTrackProperties(int libIdx)
{
    // Also catches the -1 that the show menu passes on for an unresolved row.
    if (libIdx < 0 || libIdx >= m_tracks.size()) {
        return;
    }
    // The uid, not the index: the table may be reloaded or sorted while the dialog is open.
    const PlayerTrack track = m_tracks.at(libIdx);
    const int uid = track.uid;
    LibraryManager* library = LibraryManager::instance();
    // The technical details, from the codec to the date added, come from the library's own row;
    // title, tags, comment and silence bounds come from the window's record.
    const LibraryTrack row = library->getTrack(uid);

    TrackPropertiesInfo info;
    info.uid = uid;
    info.title = track.title;
    info.artist = track.artist;
    info.album = track.album;
    info.duration = track.duration;
    info.codec = row.codec;
    info.fileSize = row.fileSize;
    info.sampleRate = row.sampleRate;
    info.channels = row.channels;
    info.bitDepth = row.bitDepth;
    info.dateAdded = row.dateAdded;
    info.filePath = track.filePath;
    info.comment = track.comment;
    info.tags = track.tags;
    info.silenceStartEnd = track.silenceStartEnd;
    info.silenceEndStart = track.silenceEndStart;

    TrackPropertiesDialog dialog(info, this);
    connect(&dialog, &TrackPropertiesDialog::silenceAnalysisStarted, this, [this](const QString& name) {
        showStatusMessage(tr("Analyzing Track \"%1\" ...").arg(name), kLoadingStatusMs, QColor());
    });
    connect(&dialog, &TrackPropertiesDialog::silenceAnalysisFinished, this, [this](const QString& name) {
        showStatusMessage(tr("Analyzing Track \"%1\" ... completed.").arg(name), kLoadingStatusMs, QColor());
    });
    // Blocks until the dialog closes, while the rest of the window's events go on. The dialog
    // object lives until the end of this method, so its values can still be read afterwards.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Tags the dialog deleted are gone from the library, accepted or not: no row may still
    // show them, nor be found or sorted by them.
    const QStringList deletedTags = dialog.deletedTagNames();
    for (PlayerTrack& other : m_tracks) {
        for (const QString& name : deletedTags) {
            other.tags.removeAll(name);
        }
    }
    if (!accepted) {
        // A cancelled dialog changes the tables just when it deleted tags; otherwise nothing is
        // rebuilt.
        if (!deletedTags.isEmpty()) {
            refreshShowListTable();
            populateLibraryTable();
        }
        return;
    }

    // The three writes are independent: one that fails does not hold back the others, and a single
    // message at the end covers any failure.
    const bool tagsSaved = library->setTrackTags(uid, dialog.trackTagUids());
    const QString comment = dialog.comment();
    const bool commentSaved = library->updateTrackComment(uid, comment);
    const double audioStart = dialog.audioStart();
    const double audioEnd = dialog.audioEnd();
    const bool silenceSaved = library->updateSilenceData(uid, audioStart, audioEnd);

    // The record follows only what the library took, so it never shows what was not stored.
    const auto found = std::find_if(m_tracks.begin(), m_tracks.end(), [uid](const PlayerTrack& t) { return t.uid == uid; });
    // The track may have left the list while the dialog was open; then there is no record to
    // update.
    if (found != m_tracks.end()) {
        if (tagsSaved) {
            found->tags = dialog.trackTagNames();
        }
        if (commentSaved) {
            found->comment = comment;
        }
        if (silenceSaved) {
            found->silenceStartEnd = audioStart;
            found->silenceEndStart = audioEnd;
        }
    }
    if (silenceSaved) {
        const SettingsManager::PlayerSettings& player = m_settings->playerSettings;
        // A deck that holds this track takes the new bounds without being loaded again. Both decks
        // are checked, since the same track can be on each.
        if (m_deckAUid == uid) {
            m_deckA->setSilenceSkip(player.skipLeadingSilence, player.skipTrailingSilence, audioStart, audioEnd);
        }
        if (m_deckBUid == uid) {
            m_deckB->setSilenceSkip(player.skipLeadingSilence, player.skipTrailingSilence, audioStart, audioEnd);
        }
    }
    refreshShowListTable();
    populateLibraryTable();
    if (!tagsSaved || !commentSaved || !silenceSaved) {
        // Uses the copy made before the dialog opened, which is still there when the track's
        // record is not.
        showStatusMessage(tr("Could not save the track properties of \"%1\".").arg(trackDisplayName(track)), kLoadingErrorMs,
                          loadingErrorColor());
    }
}
