// Drag and drop in the player window: tracks dragged from the library and show tables, rows
// moved within the show, tracks dropped on the show, a deck or a soundboard pad, and audio
// files and folders dropped from the desktop. Private payloads are taken only from a drag of
// this program and name tracks by uid and content hash, never by row number, so a list that
// reloads while a drag is under way cannot make a drop load another song.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <initializer_list>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTableWidget>
#include <QUrl>

#include "library/ui/AudioLibraryWidget.h"
#include "library/LibraryManager.h"
#include "library/LibraryTrack.h"
#include "library/ui/TrackCellPainter.h"
#include "player/PlayerMime.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardWidget.h"

namespace {

constexpr int kDropStatusMs = 4000;
// Side in pixels of the square that the picture under the pointer is fitted into.
constexpr int kDragPixmapPixels = 44;

// Built once and kept: the same drawing as the tables' cover placeholder.
const QIcon& placeholderCoverIcon()
{
    // Local and static, so the drawing waits for the first call: a QPixmap needs the running
    // application and cannot be built while globals are set up.
    static const QIcon icon = [] {
        QPixmap pixmap(TrackCellPainter::kCoverPixels, TrackCellPainter::kCoverPixels);
        // A new pixmap holds undefined pixels; without the fill they would show around the
        // drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        TrackCellPainter::paintCoverPlaceholder(&painter, pixmap.rect());
        // The painter lets go of the pixmap before the icon takes its copy.
        painter.end();
        return QIcon(pixmap);
    }();
    return icon;
}

// A null mimeData counts as not having the format, so callers need no check of their own.
bool hasFormat(const QMimeData* mimeData, const char* type)
{
    return mimeData != nullptr && mimeData->hasFormat(QString::fromLatin1(type));
}

// A drag the show table takes: a private format from a drag of this program.
bool isPrivateTrackDrag(const QDropEvent* event)
{
    const QMimeData* mimeData = event->mimeData();
    // Enter, move and drop events all derive from QDropEvent, so one test serves the three. The
    // format alone is not enough: without a source widget in this program the drag is refused.
    return (hasFormat(mimeData, PlayerMime::kShowListRowType) || hasFormat(mimeData, PlayerMime::kLibraryRowType))
           && PlayerMime::dropSource(event) != nullptr;
}

// The decks and the show table take no files; a drop there must not reach the window behind.
bool isOverTrackOnlyTarget(const QWidget* window, const QPoint& pos, std::initializer_list<const QWidget*> targets)
{
    // childAt gives the innermost child, usually a label, button or viewport inside the target,
    // hence the ancestor test beside the plain comparison. Over bare window it gives null and no
    // target matches.
    const QWidget* child = window->childAt(pos);
    for (const QWidget* target : targets) {
        if (child != nullptr && (child == target || target->isAncestorOf(child))) {
            return true;
        }
    }
    return false;
}

// Horizontal plus vertical distance, the measure startDragDistance is meant for: a move of 3 right
// and 4 down counts as 7.
int manhattanDistance(const QPoint& a, const QPoint& b)
{
    return (a - b).manhattanLength();
}

} // namespace

// To be called once: a second call would connect the deck lambdas again and handle each deck drop
// twice. The lambda holds its deck by value, so the uid arrives together with the deck it fell on.
void PlayerWindow::connectDropReactions()
{
    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        connect(deck, &DeckWidget::libraryRowDropped, this, [this, deck](int uid) { deckLibraryTrackDropped(deck, uid); });
    }
    connect(m_soundboard, &SoundboardWidget::padLibraryRowDropped, this, &PlayerWindow::padLibraryTrackDropped);
}

// Gives the index in m_tracks, or -1 when no listed track has the uid. The index holds until the
// list next changes, so callers look it up at the moment of use. Uids of 0 and below are refused
// first; this file uses 0 for "no track".
int PlayerWindow::trackIndexOfUid(int uid) const
{
    if (uid <= 0) {
        return -1;
    }
    for (int index = 0; index < m_tracks.size(); ++index) {
        if (m_tracks.at(index).uid == uid) {
            return index;
        }
    }
    return -1;
}

// ---- Drags from the tables ----

bool PlayerWindow::libraryViewportEvent(QEvent* event)
{
    // A result of true ends the event here, false leaves it to the table. A press notes the rows,
    // a later move past the drag distance starts the drag with them.
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Cleared at each press, so a press on empty space leaves no rows from an earlier one for
        // the next move to drag.
        m_libraryDragRows.clear();
        m_libraryDragStartPos = mouse->position().toPoint();
        const QModelIndex index = table->indexAt(m_libraryDragStartPos);
        if (index.isValid()) {
            // The selection before this press: the table updates it only after the filter.
            QList<int> selected;
            // The selection lists cells, not rows: a row selected across seven columns turns up
            // seven times and is taken once.
            for (const QTableWidgetItem* item : table->selectedItems()) {
                if (!selected.contains(item->row())) {
                    selected.append(item->row());
                }
            }
            // With rows 7, 2 and 5 selected, a press on 5 drags all three as 2, 5, 7; a press on 9
            // drags row 9 alone.
            m_libraryDragRows = selected.contains(index.row()) ? selected : QList<int>{index.row()};
            std::sort(m_libraryDragRows.begin(), m_libraryDragRows.end());
        }
        // The table still needs the press for its own selection.
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A move event carries the held buttons in buttons(); its button() is always NoButton.
        if (!(mouse->buttons() & Qt::LeftButton) || m_libraryDragRows.isEmpty()
            || manhattanDistance(mouse->position().toPoint(), m_libraryDragStartPos)
                   < QApplication::startDragDistance()) {
            return false;
        }
        startLibraryDrag();
        // Kept from the table, which would otherwise stretch the selection along with the pointer.
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so the one cast fits both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasUrls()) {
            return false;
        }
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasUrls()) {
            return false;
        }
        if (importDroppedFiles(drop->mimeData())) {
            drop->acceptProposedAction();
        }
        // Used up even if nothing in it could be imported; the drop then just stays unaccepted.
        return true;
    }
    default:
        return false;
    }
}

// Turns the noted rows into uid and hash pairs. Rows are indexes into m_tracks, and the list may
// have changed since the press, so rows now out of range or without a positive uid are skipped.
void PlayerWindow::startLibraryDrag()
{
    LibraryManager* library = LibraryManager::instance();
    PlayerMime::LibraryRows payload;
    payload.libraryId = library->getLibraryId();
    for (const int row : std::as_const(m_libraryDragRows)) {
        if (row >= 0 && row < m_tracks.size() && m_tracks.at(row).uid > 0) {
            payload.rows.append({m_tracks.at(row).uid, m_tracks.at(row).sourceHash});
        }
    }
    // Without a library id dropLibraryRows would refuse the payload anyway. Leaving before
    // anything is allocated means there is nothing to free.
    if (payload.libraryId.isEmpty() || payload.rows.isEmpty()) {
        return;
    }
    auto* mimeData = new QMimeData;
    mimeData->setData(QString::fromLatin1(PlayerMime::kLibraryRowType), PlayerMime::writeLibraryRows(payload));
    auto* drag = new QDrag(this);
    // The drag owns mimeData from here on.
    drag->setMimeData(mimeData);
    // A payload with rows proves that m_libraryDragRows is not empty, so constFirst is valid here.
    const QPixmap pixmap = dragPixmap(m_libraryDragRows.constFirst());
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    PlayerMime::executeDrag(drag, Qt::CopyAction | Qt::MoveAction);
}

// Needs m_showListDragRow to be a valid show row, which showViewportEvent checks. The drag carries
// the row number for a move within the show and, if the track is still listed, its uid and hash as
// a library row. An entry whose track is gone can thus still be reordered.
void PlayerWindow::startShowListDrag()
{
    const int row = m_showListDragRow;
    auto* mimeData = new QMimeData;
    mimeData->setData(QString::fromLatin1(PlayerMime::kShowListRowType), PlayerMime::writeShowListRow(row));
    const int trackIndex = trackIndexOfUid(m_showEntries.at(row).uid);
    if (trackIndex >= 0) {
        const QString libraryId = LibraryManager::instance()->getLibraryId();
        if (!libraryId.isEmpty()) {
            const PlayerTrack& track = m_tracks.at(trackIndex);
            mimeData->setData(QString::fromLatin1(PlayerMime::kLibraryRowType),
                              PlayerMime::writeLibraryRows({libraryId, {{track.uid, track.sourceHash}}}));
        }
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData);
    // An index of -1 is allowed here and gives the placeholder.
    const QPixmap pixmap = dragPixmap(trackIndex);
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    PlayerMime::executeDrag(drag, Qt::CopyAction | Qt::MoveAction);
    // Reset after the drag has run, not before: dropShowRow compares the dropped row with this
    // field and would refuse each move.
    m_showListDragRow = -1;
    // A drag that is cancelled may end without a drop on the table, so the line is taken away here
    // too.
    setShowDropIndicator(-1, false);
}

QPixmap PlayerWindow::dragPixmap(int trackIndex) const
{
    if (trackIndex >= 0 && trackIndex < m_tracks.size() && m_tracks.at(trackIndex).hasCover) {
        const QPixmap cover = LibraryManager::instance()->loadCoverImage(m_tracks.at(trackIndex).uid);
        if (!cover.isNull()) {
            // The ratio is kept: a cover of 600 by 300 becomes 44 by 22.
            return cover.scaled(kDragPixmapPixels, kDragPixmapPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    return placeholderCoverIcon().pixmap(QSize(kDragPixmapPixels, kDragPixmapPixels), QIcon::Normal, QIcon::Off);
}

// ---- The show table ----

void PlayerWindow::setShowDropIndicator(int row, bool below)
{
    // Row -1 stands for no line.
    ShowListItemDelegate* delegate = m_showListWidget->getItemDelegate();
    delegate->dropIndicatorRow = row;
    delegate->dropIndicatorBelow = below;
    // Setting the delegate's fields repaints nothing by itself.
    m_showListWidget->getShowTable()->viewport()->update();
}

// The entry index a drop goes in front of, from 0 to the number of entries. Empty space below the
// rows means the end.
int PlayerWindow::showInsertionPoint(const QPoint& pos) const
{
    const QTableWidget* table = m_showListWidget->getShowTable();
    const QModelIndex index = table->indexAt(pos);
    if (!index.isValid()) {
        return int(m_showEntries.size());
    }
    const QRect cell = table->visualRect(index);
    // For row 2 with top 60 and bottom 89 the middle is 74: y = 74 gives 2, y = 75 gives 3.
    return pos.y() > (cell.top() + cell.bottom()) / 2 ? index.row() + 1 : index.row();
}

bool PlayerWindow::showViewportEvent(QEvent* event)
{
    QTableWidget* table = m_showListWidget->getShowTable();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_showListDragRow = -1;
        m_showListDragStartPos = mouse->position().toPoint();
        const QModelIndex index = table->indexAt(m_showListDragStartPos);
        if (index.isValid()) {
            m_showListDragRow = index.row();
        }
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The show may have become shorter since the press, so the row is checked against its
        // present size.
        if (!(mouse->buttons() & Qt::LeftButton) || m_showListDragRow < 0 || m_showListDragRow >= m_showEntries.size()
            || manhattanDistance(mouse->position().toPoint(), m_showListDragStartPos)
                   < QApplication::startDragDistance()) {
            return false;
        }
        startShowListDrag();
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!isPrivateTrackDrag(drag)) {
            return false;
        }
        // Needed on enter as well: a widget that refuses the enter gets no moves and no drop.
        drag->acceptProposedAction();
        if (event->type() == QEvent::DragMove) {
            const QPoint pos = drag->position().toPoint();
            const QModelIndex index = table->indexAt(pos);
            if (index.isValid()) {
                const QRect cell = table->visualRect(index);
                // The same middle as in showInsertionPoint; if the two differed, the line would
                // promise another place than the drop uses.
                setShowDropIndicator(index.row(), pos.y() > (cell.top() + cell.bottom()) / 2);
            } else {
                // Below the last entry. In an empty show this is row -1, so no line is drawn.
                setShowDropIndicator(int(m_showEntries.size()) - 1, true);
            }
        }
        return true;
    }
    case QEvent::DragLeave:
        setShowDropIndicator(-1, false);
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Before the check, so a refused drop removes the line too; no leave event follows a drop.
        setShowDropIndicator(-1, false);
        if (!isPrivateTrackDrag(drop)) {
            return false;
        }
        const int insertionPoint = showInsertionPoint(drop->position().toPoint());
        // Asked first because a row dragged from the show carries both formats: taken as a library
        // row, it would be added a second time instead of moved.
        if (hasFormat(drop->mimeData(), PlayerMime::kShowListRowType)) {
            return dropShowRow(drop, insertionPoint);
        }
        return dropLibraryRows(drop, insertionPoint);
    }
    default:
        return false;
    }
}

// Moves one entry within the show. insertionPoint counts the rows as they are before the entry is
// taken out.
bool PlayerWindow::dropShowRow(QDropEvent* event, int insertionPoint)
{
    const std::optional<int> from =
        PlayerMime::readShowListRow(event->mimeData()->data(QString::fromLatin1(PlayerMime::kShowListRowType)));
    // Only a row this window's show table is dragging right now: another window's row number
    // would name one of its own rows.
    if (!from || *from != m_showListDragRow || PlayerMime::dropSource(event) != this || *from >= m_showEntries.size()) {
        return false;
    }
    const int to = insertionPoint;
    // Both edges of the dragged row mean its present place: for row 2, points 2 and 3. The drop is
    // accepted but the show is not marked as changed.
    if (to != *from && to != *from + 1) {
        // The current and next rows are remembered by uid, as their row numbers may shift with the
        // move; 0 means none.
        const int currentUid = m_currentShowRow >= 0 && m_currentShowRow < m_showEntries.size()
                                   ? m_showEntries.at(m_currentShowRow).uid
                                   : 0;
        const int nextUid =
            m_nextShowRow >= 0 && m_nextShowRow < m_showEntries.size() ? m_showEntries.at(m_nextShowRow).uid : 0;
        const ShowEntry entry = m_showEntries.takeAt(*from);
        // Taking out an entry above the target moves the target up by one. In A B C D E, B moved
        // from 1 to point 4 goes in at 3, giving A C D B E. Moving upwards needs no correction.
        const int movedTo = *from < to ? to - 1 : to;
        m_showEntries.insert(movedTo, entry);
        remapShuffleRowsAfterMove(*from, movedTo);
        refreshShowListTable();
        resyncShowRows(currentUid, nextUid);
        setShowDirty(true);
        saveAutosaveShow();
    }
    event->acceptProposedAction();
    return true;
}

// Works in two passes: all rows are checked first, then inserted, so a refusal leaves the show
// untouched.
bool PlayerWindow::dropLibraryRows(QDropEvent* event, int insertionPoint)
{
    const std::optional<PlayerMime::LibraryRows> payload =
        PlayerMime::readLibraryRows(event->mimeData()->data(QString::fromLatin1(PlayerMime::kLibraryRowType)));
    LibraryManager* library = LibraryManager::instance();
    const QString libraryId = library->getLibraryId();
    // The same uid names another track in another library, so the library ids must match.
    if (!payload || libraryId.isEmpty() || payload->libraryId != libraryId) {
        return false;
    }
    // Every track must still be the one the drag named; one stale or forged uid refuses all.
    QList<int> trackIndices;
    for (const PlayerMime::LibraryRow& row : payload->rows) {
        const LibraryTrack record = library->getTrack(row.uid);
        const int index = trackIndexOfUid(row.uid);
        // The record must exist under this uid, have the same content and be listed in this
        // window.
        if (record.uid != row.uid || record.sourceHash != row.sourceHash || index < 0) {
            return false;
        }
        trackIndices.append(index);
    }

    const int currentUid =
        m_currentShowRow >= 0 && m_currentShowRow < m_showEntries.size() ? m_showEntries.at(m_currentShowRow).uid : 0;
    const int nextUid =
        m_nextShowRow >= 0 && m_nextShowRow < m_showEntries.size() ? m_showEntries.at(m_nextShowRow).uid : 0;
    QString lastName;
    for (int k = 0; k < trackIndices.size(); ++k) {
        const PlayerTrack& track = m_tracks.at(trackIndices.at(k));
        // Adding k keeps the dragged order: three tracks dropped at 2 land at 2, 3 and 4. A track
        // already in the show is added again.
        m_showEntries.insert(insertionPoint + k, ShowEntry{track.uid, track.sourceHash});
        lastName = track.title.isEmpty() ? QFileInfo(storedFilePath(track)).baseName() : track.title;
    }
    remapShuffleRowsAfterInsertion(insertionPoint, int(trackIndices.size()));
    refreshShowListTable();
    resyncShowRows(currentUid, nextUid);
    setShowDirty(true);
    saveAutosaveShow();
    const int added = int(trackIndices.size());
    showStatusMessage(added == 1 ? tr("Added \"%1\" to Show List.").arg(lastName)
                                 : tr("Added %n track(s) to Show List.", nullptr, added),
                      kDropStatusMs, QColor());
    event->acceptProposedAction();
    return true;
}

// ---- Decks and pads ----

void PlayerWindow::deckLibraryTrackDropped(DeckWidget* deck, int uid)
{
    // Looked up at the drop, so a track removed during the drag loads nothing.
    const int trackIndex = trackIndexOfUid(uid);
    if (trackIndex < 0) {
        return;
    }
    // The track on air in a show is not replaced by a drop.
    if (m_showPlaying && deck == m_currentDeck && deck->isLoaded()) {
        return;
    }
    loadTrackIntoDeck(deck, trackIndex);
    // The running show has to learn that its next deck now holds a track of the operator's choice.
    if (m_showPlaying && deck == m_nextDeck) {
        onNextDeckLoadedByHand();
    }
}

// bank and pad count from 0, the message from 1: bank 0, pad 4 reads "Bank 1, Pad 5".
void PlayerWindow::padLibraryTrackDropped(int bank, int pad, int uid)
{
    const int trackIndex = trackIndexOfUid(uid);
    if (trackIndex < 0) {
        return;
    }
    const PlayerTrack& track = m_tracks.at(trackIndex);
    const QString path = storedFilePath(track);
    m_soundboard->setPad(bank, pad, track.uid, path, track.title, track.duration);
    const QString name = track.title.isEmpty() ? QFileInfo(path).baseName() : track.title;
    // All three in one pass, so a "%2" inside the title stays as it is.
    showStatusMessage(tr("Loaded \"%1\" into Sound Board (Bank %2, Pad %3).")
                          .arg(name, QString::number(bank + 1), QString::number(pad + 1)),
                      kDropStatusMs, QColor());
}

// ---- Files from the desktop ----

bool PlayerWindow::importDroppedFiles(const QMimeData* mimeData)
{
    QStringList files;
    for (const QUrl& url : mimeData->urls()) {
        const QString path = url.toLocalFile();
        // A URL that is no local file, such as a web link, has no local path and is passed over.
        if (path.isEmpty()) {
            continue;
        }
        const QFileInfo info(path);
        if (info.isFile()) {
            if (PlayerMime::isSupportedAudioFile(path)) {
                files.append(path);
            }
        } else if (info.isDir()) {
            // As "Import Folder" collects, naming what it leaves out.
            collectFolderForImport(path, files);
        }
    }
    // False tells the caller that nothing could be imported, so it leaves the drop unaccepted.
    if (files.isEmpty()) {
        return false;
    }
    // Returns while the import still runs in its worker thread, or after refusing because another
    // is running. True therefore means files were found, not that they are in the library.
    importFiles(files);
    return true;
}

// Looks at the position and the presence of URLs; whether there is audio among them shows at the
// drop.
void PlayerWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()
        && !isOverTrackOnlyTarget(this, event->position().toPoint(),
                                  {m_deckA, m_deckB, m_showListWidget->getShowTable()})) {
        event->acceptProposedAction();
        return;
    }
    QMainWindow::dragEnterEvent(event);
}

// The position is tested again because the pointer has moved since it entered. importDroppedFiles
// has to stay last in the condition: it starts the import, which must not happen for a drop on a
// deck or the show table.
void PlayerWindow::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()
        && !isOverTrackOnlyTarget(this, event->position().toPoint(), {m_deckA, m_deckB, m_showListWidget->getShowTable()})
        && importDroppedFiles(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QMainWindow::dropEvent(event);
}
