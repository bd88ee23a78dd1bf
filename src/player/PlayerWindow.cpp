// The player window's construction, its session in the Player settings, the library table and
// its sorting, the status line, and the calls the station engine makes: node hand-over, Cue
// and the station status bar.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDebug>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "core/SettingsManager.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/CrossfaderWidget.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardButton.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/StationStatusWidget.h"
#include "ui_PlayerWindow.h"

namespace {

// Used for the waveform analysis lines in the status bar, in milliseconds.
constexpr int kStatusTimeoutMs = 4000;
// At 50 ms the fade timer fires about 20 times a second.
constexpr int kAutoCrossfadeTickMs = 50;
// Upper limit for the stored pad list, so restoreSession addresses no pad beyond the last bank.
constexpr int kPadCount = SoundboardWidget::kBankCount * SoundboardWidget::kPadsPerBank;

// Library table columns.
constexpr int kEntryIdColumn = 0;
// This column has no table items and cannot be sorted by; librarySectionClicked turns its clicks
// away.
constexpr int kDeckColumn = 1;
constexpr int kCoverColumn = 2;
constexpr int kTitleColumn = 3;
constexpr int kArtistColumn = 4;
constexpr int kAlbumColumn = 5;
constexpr int kDurationColumn = 6;
constexpr int kPathColumn = 7;
constexpr int kTagsColumn = 8;
constexpr int kCommentColumn = 9;
// Also sizes the item array in populateLibraryTable, so a new column needs a constant, an array
// entry and a higher count together.
constexpr int kLibraryColumnCount = 10;

// Item data roles the library delegate reads.
constexpr int kUidRole = Qt::UserRole;
constexpr int kHasCoverRole = Qt::UserRole + 1;
// Set to true on the items of a row whose file is missing; other rows carry no value for it.
constexpr int kMissingRole = Qt::UserRole + 100;

// Beyond this a duration is no track length; it would only overflow the arithmetic.
constexpr double kLongestDurationSeconds = 1.0e9;

// Stored orders and modes are 0 or 1; anything else a hand-edited file holds reads as 0.
int zeroOrOne(int value)
{
    // So 1 stays 1, while -1, 2 or 7 become 0.
    return value == 1 ? 1 : 0;
}

// Gives both the Tags cell's text and the key that column sorts by, so the order matches what is
// shown.
QString joinedTags(const PlayerWindow::PlayerTrack& track)
{
    return track.tags.join(QStringLiteral(", "));
}

QTableWidgetItem* textItem(const QString& text)
{
    // The caller owns the item until it hands it to a table with setItem.
    return new QTableWidgetItem(text);
}

} // namespace

PlayerWindow::PlayerWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::PlayerWindow)
{
    qDebug() << "New PlayerWindow";
    m_settings = SettingsManager::instance();
    ui->setupUi(this);

    auto* closeShortcut = new QShortcut(this);
    // Takes every key the platform binds to Close, not just one sequence.
    closeShortcut->setKeys(QKeySequence::Close);
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    statusBar()->setSizeGripEnabled(false);

    // The panel pointers start as null, so the docks and panels have to be set up before anything
    // below touches a deck, the crossfader, the library or the show list.
    setupDocks();
    setupLayoutActions();
    // The panels' minimum sizes are only final once their layouts have run.
    QTimer::singleShot(0, this, &PlayerWindow::updateMinimumSize);

    // The decks get fixed indexes, while m_currentDeck and m_nextDeck are roles; deck A merely
    // starts as the current one.
    m_deckA->setDeckIndex(0);
    m_deckB->setDeckIndex(1);
    m_currentDeck = m_deckA;
    m_nextDeck = m_deckB;

    m_autoCrossfadeTimer = new QTimer(this);
    // A coarse timer may drift by several percent of its interval; the fade needs evenly spaced
    // steps. The timer is only prepared here, not started.
    m_autoCrossfadeTimer->setTimerType(Qt::PreciseTimer);
    m_autoCrossfadeTimer->setInterval(kAutoCrossfadeTickMs);

    // An item view receives its mouse and drag events on the viewport, so a filter on the table
    // itself would miss them.
    m_libraryWidget->getLibraryTable()->viewport()->installEventFilter(this);
    getCrossfaderSlider()->installEventFilter(this);
    m_showListWidget->getShowTable()->viewport()->installEventFilter(this);
    connectPanels();
    connectTrackActions();
    connectShowControls();
    connectDropReactions();

    // The menus are built before the calls that set up the show file actions and the library
    // operations, so their actions already exist by then.
    setupLibraryMenu();
    setupShowMenu();
    connectShowFileActions();
    setupLibraryOperations();
    QHeaderView* header = m_libraryWidget->getLibraryTable()->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 means no arrow, which matches m_sortColumn's initial value.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, &PlayerWindow::librarySectionClicked);

    updateShowControls(false);
}

// ---- Station engine ----

void PlayerWindow::setCueAvailable(bool available)
{
    // Kept here as well because isCueAvailable answers from this member and not from the panels.
    m_cueAvailable = available;
    m_deckA->setCueAvailable(available);
    m_deckB->setCueAvailable(available);
    m_soundboard->setCueAvailable(available);
}

void PlayerWindow::clearAllCues()
{
    m_deckA->setCueActive(false);
    m_deckB->setCueActive(false);
    m_soundboard->setCueActive(false);
}

bool PlayerWindow::isAnyCueActive() const
{
    return getActiveCueCount() > 0;
}

int PlayerWindow::getActiveCueCount() const
{
    // Each bool counts as 0 or 1, so the result runs from 0 to 3.
    return int(m_deckA->isCueActive()) + int(m_deckB->isCueActive()) + int(m_soundboard->isCueActive());
}

bool PlayerWindow::isDeckCueActive(int deckIndex) const
{
    if (deckIndex == 0) {
        return m_deckA->isCueActive();
    }
    return deckIndex == 1 && m_deckB->isCueActive();
}

void PlayerWindow::setDeckCueActive(int deckIndex, bool on)
{
    // The deck's Cue button reports the change through deckCueChanged.
    if (deckIndex == 0) {
        m_deckA->setCueActive(on);
    } else if (deckIndex == 1) {
        m_deckB->setCueActive(on);
    }
}

bool PlayerWindow::isSoundboardCueActive() const
{
    return m_soundboard->isCueActive();
}

void PlayerWindow::setSoundboardCueActive(bool on)
{
    m_soundboard->setCueActive(on);
}

void PlayerWindow::updateStationStatus(int enabledStations, int connectedStations, int totalListeners,
                                       int overallState)
{
    // The values fill StationStatus by position, so their order has to follow the order of its
    // fields.
    m_lastStationStatus = {enabledStations, connectedStations, totalListeners, overallState};
    // Counts every report, including one that repeats the previous figures.
    ++m_stationStatusUpdates;
    // The figures are stored before this check, so stationStatus answers even when there is no
    // status widget.
    if (m_stationStatusWidget) {
        m_stationStatusWidget->setStatus(enabledStations, connectedStations, totalListeners, overallState);
    }
}

void PlayerWindow::setConnectAllEnabled(bool enabled)
{
    // Remembered first for the same reason as the station figures: the getter does not depend on
    // the widget.
    m_isConnectAllEnabled = enabled;
    if (m_stationStatusWidget) {
        m_stationStatusWidget->setConnectAllEnabled(enabled);
    }
}

void PlayerWindow::setDisconnectAllEnabled(bool enabled)
{
    m_isDisconnectAllEnabled = enabled;
    if (m_stationStatusWidget) {
        m_stationStatusWidget->setDisconnectAllEnabled(enabled);
    }
}

QPushButton* PlayerWindow::getShowPlayStopButton() const
{
    return m_showListWidget ? m_showListWidget->getPlayStopButton() : nullptr;
}

FloatSlider* PlayerWindow::getCrossfaderSlider() const
{
    return m_crossfader ? m_crossfader->getCrossfaderSlider() : nullptr;
}

// ---- Session ----

void PlayerWindow::restoreSession()
{
    const SettingsManager::PlayerSettings& player = m_settings->playerSettings;

    // Set with signals, so the order and crossfade handlers run as for the operator's change.
    m_playbackMode = zeroOrOne(player.playbackMode);
    // Qt signals only a real change of index, so the member is assigned beforehand: if the box
    // already shows the stored order, no handler runs to set it. The crossfade switch below works
    // the same way.
    m_showListWidget->getOrderComboBox()->setCurrentIndex(m_playbackMode);
    m_autoCrossfadeEnabled = player.crossfadeEnabled;
    m_showListWidget->getCrossfadeButton()->setChecked(m_autoCrossfadeEnabled);

    // Has to be in place before loadLibrary, which reads both sort members; -1 means unsorted.
    m_sortColumn = player.sortColumn;
    m_sortOrder = zeroOrOne(player.sortOrder) == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;

    m_currentShowPath = player.currentShowPath;
    m_lastShowListDir = player.lastShowListDir;
    // A show file that has since been moved or deleted is forgotten as a name only; the rows still
    // come from the automatic copy.
    if (!m_currentShowPath.isEmpty() && !QFileInfo::exists(m_currentShowPath)) {
        m_currentShowPath.clear();
    }

    updateShowListTitle();
    // Sorts by m_sortColumn and sets the header's indicator as it fills the table.
    loadLibrary();
    // The rows come from the automatic copy; m_currentShowPath only names the show.
    loadAutosaveShow();

    // Assigned after the rows are loaded, so the stored flag stands whatever the load left in it;
    // the title is then built again to show or drop the star.
    m_showDirty = player.showDirty;
    updateShowListTitle();

    m_soundboard->setShowCoverArt(player.showSoundboardCoverArt);
    if (!player.showListHeaderState.isEmpty()) {
        // A state Qt rejects leaves the header as the form built it.
        m_showListWidget->getShowTable()->horizontalHeader()->restoreState(player.showListHeaderState);
    }

    LibraryManager* library = LibraryManager::instance();
    // A stored list longer than the soundboard is cut off, and a shorter one leaves the remaining
    // pads as they are.
    const int padCount = int(std::min<qsizetype>(player.soundboardPads.size(), kPadCount));
    // With no open library there is nothing to look the uids up in, so the loop ends before its
    // first pad.
    for (int index = 0; index < padCount && library->isOpen(); ++index) {
        const int uid = player.soundboardPads.at(index);
        // A uid of 0 or below stands for a pad without a track; its position in the list still
        // counts, so later pads keep their places.
        if (uid <= 0) {
            continue;
        }
        const LibraryTrack track = library->getTrack(uid);
        // The track is no longer in the library, so the pad is left alone.
        if (track.uid <= 0) {
            continue;
        }
        // The flat list index is split into bank and pad. With 12 pads to a bank, for example,
        // index 14 would be bank 1, pad 2. This has to agree with the order in which getPadUids
        // lists them for saveSession.
        m_soundboard->setPad(index / SoundboardWidget::kPadsPerBank, index % SoundboardWidget::kPadsPerBank, uid,
                             library->getTrackFilePath(track.fileHash, track.extension),
                             track.title.isEmpty() ? track.fileName : track.title, track.duration);
    }

    // Once only: with an empty library the track count would stay 0 and every graph rebuild
    // would put back the last shutdown's order, crossfade switch, show path and dirty flag.
    m_isSessionRestored = true;
}

int PlayerWindow::isSessionRestored() const
{
    return m_isSessionRestored ? 1 : 0;
}

void PlayerWindow::saveSession()
{
    // Only the in-memory settings are filled from here on; closeEvent writes the file afterwards.
    saveLayoutState();
    SettingsManager::PlayerSettings& player = m_settings->playerSettings;
    player.playbackMode = m_playbackMode;
    player.crossfadeEnabled = m_autoCrossfadeEnabled;
    player.sortColumn = m_sortColumn;
    // Stored as 0 or 1, the form restoreSession reads back through zeroOrOne.
    player.sortOrder = m_sortOrder == Qt::DescendingOrder ? 1 : 0;
    // Read from the button class rather than from one pad, because the switch is shared by all of
    // them.
    player.showSoundboardCoverArt = SoundboardButton::showCoverArt();
    player.soundboardPads = m_soundboard->getPadUids();
    player.showListHeaderState = m_showListWidget->getShowTable()->horizontalHeader()->saveState();
    player.currentShowPath = m_currentShowPath;
    player.showDirty = m_showDirty;
    player.lastShowListDir = m_lastShowListDir;
}

void PlayerWindow::updateShowListTitle()
{
    // completeBaseName drops only the last suffix: "evening.part1.ravixshow" with unsaved changes
    // gives "Show List — evening.part1 *".
    QString title = m_currentShowPath.isEmpty()
                        ? tr("Show List")
                        : tr("Show List — %1").arg(QFileInfo(m_currentShowPath).completeBaseName());
    if (m_showDirty) {
        title += QStringLiteral(" *");
    }
    m_showListDock->setWindowTitle(title);
}

void PlayerWindow::setShowDirty(bool dirty)
{
    m_showDirty = dirty;
    updateShowListTitle();
}

void PlayerWindow::showStatusMessage(const QString& text, int timeoutMs, const QColor& color)
{
    // The colour is a style sheet on the whole bar and outlasts the message. It stays until the
    // next call, where an invalid colour clears it.
    statusBar()->setStyleSheet(color.isValid() ? QStringLiteral("QStatusBar { color: %1; }").arg(color.name())
                                               : QString());
    // Qt takes a timeout of 0 to mean that the message stays until another replaces it or it is
    // cleared.
    statusBar()->showMessage(text, timeoutMs);
}

// ---- Library table ----

void PlayerWindow::loadLibrary()
{
    LibraryManager* library = LibraryManager::instance();
    // An already open library is used as it is; otherwise it is opened only if it exists. On
    // failure neither the sort nor the metadata scan below runs.
    if (!library->isOpen() && !library->openIfExists()) {
        return;
    }
    const QList<LibraryTrack> records = library->getAllTracks();
    // The old size is included because the records are appended; a caller that wants a fresh list
    // has to empty m_tracks first.
    m_tracks.reserve(m_tracks.size() + records.size());
    for (const LibraryTrack& record : records) {
        PlayerTrack track;
        // The counter is not reset here, so numbers stay unique across loads and keep the order of
        // loading, which is what the unsorted table goes back to.
        track.entryId = m_nextEntryId++;
        track.uid = record.uid;
        track.extension = record.extension;
        track.filePath = library->getTrackFilePath(record.fileHash, record.extension);
        track.sourceHash = record.sourceHash;
        track.fileHash = record.fileHash;
        track.title = record.title.isEmpty() ? record.fileName : record.title;
        track.artist = record.artist;
        track.album = record.album;
        track.duration = record.duration;
        // A snapshot taken at load time; refreshTrackFileStates checks the disk again.
        track.fileExists = !track.filePath.isEmpty() && QFileInfo::exists(track.filePath);
        track.hasCover = record.hasCover;
        track.tags = record.tags;
        track.comment = record.comment;
        track.silenceStartEnd = record.silenceStartEnd;
        track.silenceEndStart = record.silenceEndStart;
        m_tracks.append(track);
    }

    // A reload keeps the operator's sort: the records come in uid order, and an indicator
    // over them would lie.
    QHeaderView* header = m_libraryWidget->getLibraryTable()->horizontalHeader();
    // setLibrarySort fills the table itself, so populateLibraryTable is called directly only when
    // there is no sort.
    if (m_sortColumn >= 0) {
        header->setSortIndicator(m_sortColumn, m_sortOrder);
        setLibrarySort(m_sortColumn, m_sortOrder);
    } else {
        populateLibraryTable();
    }
    startMetadataScan();
}

void PlayerWindow::librarySectionClicked(int column)
{
    QHeaderView* header = m_libraryWidget->getLibraryTable()->horizontalHeader();
    // The Deck column has no sort key, so the click only puts the arrow back where it was, or
    // removes it when m_sortColumn is -1.
    if (column == kDeckColumn) {
        // The header has already moved its indicator to "Deck" by now.
        header->setSortIndicator(m_sortColumn, m_sortOrder);
        return;
    }
    // Clicks on one header cycle through three states. For Title: the first click sets column 3
    // ascending, the second descending, and the third goes back to -1, unsorted.
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    } else if (m_sortOrder == Qt::AscendingOrder) {
        m_sortOrder = Qt::DescendingOrder;
    } else {
        m_sortColumn = -1;
        m_sortOrder = Qt::AscendingOrder;
        header->setSortIndicator(-1, Qt::AscendingOrder);
        // Sorting has reordered m_tracks itself, so the unsorted order must be restored by sorting
        // on the entry number. m_sortColumn stays -1, so the next click on any sortable header
        // starts ascending.
        setLibrarySort(kEntryIdColumn, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(m_sortColumn, m_sortOrder);
    setLibrarySort(m_sortColumn, m_sortOrder);
}

bool PlayerWindow::trackLessThan(const PlayerTrack& a, const PlayerTrack& b, int column, Qt::SortOrder order)
{
    int comparison = 0;
    switch (column) {
    case kTitleColumn:
        comparison = a.title.compare(b.title, Qt::CaseInsensitive);
        break;
    case kArtistColumn:
        comparison = a.artist.compare(b.artist, Qt::CaseInsensitive);
        break;
    case kAlbumColumn:
        comparison = a.album.compare(b.album, Qt::CaseInsensitive);
        break;
    case kCommentColumn:
        comparison = a.comment.compare(b.comment, Qt::CaseInsensitive);
        break;
    case kDurationColumn:
        // Compared as seconds, since as text "1:00:00" would come before "59:59".
        comparison = a.duration < b.duration ? -1 : (a.duration > b.duration ? 1 : 0);
        break;
    case kTagsColumn:
        comparison = joinedTags(a).compare(joinedTags(b), Qt::CaseInsensitive);
        break;
    // The "#" column, and any column without a case of its own such as the cover or the path,
    // sorts by entry number.
    default:
        comparison = a.entryId < b.entryId ? -1 : (a.entryId > b.entryId ? 1 : 0);
        break;
    }
    // Equal keys give false in both directions. std::sort requires this, so descending tests for
    // greater instead of negating the ascending result, which would be true for equal tracks.
    return order == Qt::DescendingOrder ? comparison > 0 : comparison < 0;
}

// Reorders m_tracks, not just the view, because table row and list index must stay the same
// number. It leaves m_sortColumn and m_sortOrder alone; callers set those and the header arrow.
void PlayerWindow::setLibrarySort(int column, Qt::SortOrder order)
{
    // The remembered row is an index that the sort makes stale, so the track is carried across by
    // its file path. If it moves from row 5 to row 2, m_lastLoadedLibraryRow ends as 2.
    QString lastLoadedPath;
    // The list may have changed since the row was noted, so the index is checked against its
    // present size.
    if (m_lastLoadedLibraryRow >= 0 && m_lastLoadedLibraryRow < m_tracks.size()) {
        lastLoadedPath = m_tracks.at(m_lastLoadedLibraryRow).filePath;
    }
    std::sort(m_tracks.begin(), m_tracks.end(), [column, order](const PlayerTrack& a, const PlayerTrack& b) {
        return trackLessThan(a, b, column, order);
    });
    // Stays -1 when no row was remembered or its track had no path.
    m_lastLoadedLibraryRow = -1;
    if (!lastLoadedPath.isEmpty()) {
        const auto found = std::find_if(m_tracks.cbegin(), m_tracks.cend(), [&lastLoadedPath](const PlayerTrack& t) {
            return t.filePath == lastLoadedPath;
        });
        if (found != m_tracks.cend()) {
            m_lastLoadedLibraryRow = int(found - m_tracks.cbegin());
        }
    }
    populateLibraryTable();
    // The deck badges name rows, which the sort has just moved.
    updateDeckRowMarkers();
}

void PlayerWindow::populateLibraryTable()
{
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    // One repaint for the whole fill rather than one per item.
    table->setUpdatesEnabled(false);
    // Deletes the old items but keeps the column headers; the row count is then set to match
    // m_tracks.
    table->clearContents();
    table->setRowCount(int(m_tracks.size()));
    for (int row = 0; row < m_tracks.size(); ++row) {
        const PlayerTrack& track = m_tracks.at(row);
        auto* entryItem = new QTableWidgetItem;
        // Stored as a number rather than as text, and repeated under UserRole.
        entryItem->setData(Qt::DisplayRole, track.entryId);
        entryItem->setData(Qt::UserRole, track.entryId);
        auto* coverItem = new QTableWidgetItem;
        coverItem->setData(kUidRole, track.uid);
        coverItem->setData(kHasCoverRole, track.hasCover);
        // A track of unknown length, 0 or below, shows an empty cell instead of "00:00"; the raw
        // seconds are still kept under UserRole.
        auto* durationItem = textItem(track.duration > 0.0 ? formatDuration(track.duration) : QString());
        durationItem->setData(Qt::UserRole, track.duration);

        // The position in this array is the column number, so the entries must follow the order of
        // the column constants.
        QTableWidgetItem* items[kLibraryColumnCount] = {
            entryItem,
            nullptr, // the delegate draws the deck badges
            coverItem,
            textItem(track.title),
            textItem(track.artist),
            textItem(track.album),
            durationItem,
            textItem(track.filePath),
            textItem(joinedTags(track)),
            textItem(track.comment),
        };
        for (int column = 0; column < kLibraryColumnCount; ++column) {
            if (!items[column]) {
                continue;
            }
            // Marks each item of the row, not just one, so every cell can be drawn as missing.
            if (!track.fileExists) {
                items[column]->setData(kMissingRole, true);
            }
            // The table takes ownership of the item here.
            table->setItem(row, column, items[column]);
        }
    }
    table->setUpdatesEnabled(true);
    updateLibraryStats();
    const QString filter = m_libraryWidget->getFilterLineEdit()->text();
    // The rows now hold other tracks than before, so a filter typed earlier has to be applied
    // again.
    if (!filter.isEmpty()) {
        filterLineEdit_textChanged(filter);
    }
}

void PlayerWindow::updateLibraryStats()
{
    double totalSeconds = 0.0;
    // Runs over the whole of m_tracks, so a filter in the search field does not change the count
    // or the total.
    for (const PlayerTrack& track : std::as_const(m_tracks)) {
        totalSeconds += track.duration;
    }
    m_libraryWidget->getLibraryStatsLabel()->setText(
        tr("%1 tracks | Total: %2").arg(m_tracks.size()).arg(formatDuration(totalSeconds)));
}

void PlayerWindow::refreshTrackFileStates()
{
    LibraryManager* library = LibraryManager::instance();
    for (PlayerTrack& track : m_tracks) {
        QString path = track.filePath;
        // For a library track with hash and extension the path is asked of the library anew; any
        // other track is checked at its filePath.
        if (track.uid >= 1 && !track.fileHash.isEmpty() && !track.extension.isEmpty()) {
            path = library->getTrackFilePath(track.fileHash, track.extension);
        }
        // Only the flag changes. Items get their missing mark in populateLibraryTable, so the
        // table has to be filled again to show the new state.
        track.fileExists = !path.isEmpty() && QFileInfo::exists(path);
    }
}

QString PlayerWindow::formatDuration(double seconds)
{
    // NaN and negative times count as 0.
    const qint64 total = seconds > 0.0 ? std::llround(std::min(seconds, kLongestDurationSeconds)) : 0;
    // Rounding comes before the split, so seconds never read 60: 59.6 becomes 60 and gives
    // "01:00". Likewise 3725.5 becomes 3726, that is 1 hour, 2 minutes and 6 seconds, or
    // "1:02:06".
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 secs = total % 60;
    // Minutes and seconds are padded to two digits, while hours are not.
    if (hours == 0) {
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

// ---- Construction ----

void PlayerWindow::setupLibraryMenu()
{
    m_libraryMenu = new QMenu(this);
    m_libraryMenu->setObjectName(QStringLiteral("libraryMenu"));
    // The object names let other code find the actions; nothing is connected in this method.
    m_libraryMenu->addAction(tr("Import Files..."))->setObjectName(QStringLiteral("importFilesAction"));
    m_libraryMenu->addAction(tr("Import Folder..."))->setObjectName(QStringLiteral("importFolderAction"));
    m_libraryMenu->addSeparator();
    m_libraryMenu->addAction(tr("Clear Library"))->setObjectName(QStringLiteral("clearLibraryAction"));
    m_libraryWidget->getLibraryMenuButton()->setMenu(m_libraryMenu);
}

void PlayerWindow::setupShowMenu()
{
    m_showMenu = new QMenu(this);
    m_showMenu->setObjectName(QStringLiteral("showMenu"));
    const auto addShowAction = [this](const QString& text, const char* objectName, QKeySequence::StandardKey key) {
        QAction* action = m_showMenu->addAction(text);
        action->setObjectName(QLatin1String(objectName));
        // A standard key can stand for several sequences on a platform, and all of them are set.
        action->setShortcuts(key);
        action->setShortcutContext(Qt::WindowShortcut);
        // Also on the window, so the shortcut works while the menu is closed.
        addAction(action);
        return action;
    };
    addShowAction(tr("New Show"), "newShowAction", QKeySequence::New);
    m_showMenu->addSeparator();
    addShowAction(tr("Load Show..."), "loadShowAction", QKeySequence::Open);
    addShowAction(tr("Save Show"), "saveShowAction", QKeySequence::Save);
    addShowAction(tr("Save Show As..."), "saveShowAsAction", QKeySequence::SaveAs);
    m_showListWidget->getMenuButton()->setMenu(m_showMenu);
}

void PlayerWindow::connectPanels()
{
    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        // The deck's signal carries only on or off, so the index is captured by value to tell
        // deckCueChanged which deck it was.
        const int deckIndex = deck == m_deckA ? 0 : 1;
        connect(deck, &DeckWidget::cueChanged, this, [this, deckIndex](bool on) { emit deckCueChanged(deckIndex, on); });
        connect(deck, &DeckWidget::waveformAnalysisStarted, this,
                [this, deck](const QString& title) { showWaveformStatus(deck, title, false); });
        connect(deck, &DeckWidget::waveformAnalysisFinished, this,
                [this, deck](const QString& title) { showWaveformStatus(deck, title, true); });
    }
    connect(m_soundboard, &SoundboardWidget::cueChanged, this, &PlayerWindow::soundboardCueChanged);
    connect(m_soundboard, &SoundboardWidget::padFileOpenFailed, this, &PlayerWindow::showUnopenableFile);
    connectDeckReactions();
}

void PlayerWindow::showWaveformStatus(DeckWidget* deck, const QString& title, bool finished)
{
    const QString deckName = deck == m_deckA ? tr("Deck A") : tr("Deck B");
    // Both arguments in one pass, so a "%2" inside the title stays as it is.
    const QString text = finished ? tr("Waveform analysis for \"%1\" (%2) ... completed.").arg(title, deckName)
                                  : tr("Analyzing waveform for \"%1\" (%2) ...").arg(title, deckName);
    // The invalid colour also clears any colour an earlier message left on the bar.
    showStatusMessage(text, kStatusTimeoutMs, QColor());
}

void PlayerWindow::updateShowControls(bool currentDeckPlaying)
{
    m_showListWidget->setShowPlaying(m_showPlaying);
    // A running fade counts as playing, so the button stays lit during it even when the current
    // deck is not playing. Without a running show it is never lit.
    m_showListWidget->setPlayButtonHighlighted(m_showPlaying && (currentDeckPlaying || m_autoCrossfadeActive));
    // The two flags differ by a single letter and are passed by position, so take care not to swap
    // them.
    m_showListWidget->setPauseAfterTrackState(m_pauseAfterTrack, m_pausedAfterTrack);
}

// ---- Window events ----

void PlayerWindow::keyPressEvent(QKeyEvent* event)
{
    // Goes through close, so the unsaved-show question and the session save in closeEvent apply
    // here too.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void PlayerWindow::closeEvent(QCloseEvent* event)
{
    // Once the program's own close has settled the question, maybeSaveShow is not called and
    // nobody is asked twice. A false answer keeps the window open, with neither session nor file
    // written.
    if (!m_isShowQuestionSettled && !maybeSaveShow()) {
        event->ignore();
        return;
    }
    // Comes after the question, because saving the show there can change its path and dirty flag,
    // and both are part of the session.
    saveSession();
    // The store records and logs a failed write; the window goes all the same.
    m_settings->saveToFile();
    event->accept();
}
