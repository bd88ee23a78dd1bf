// The player window's library operations: importing files, folders and M3U playlists under the
// progress dialog, removing selected tracks and clearing the library; the background metadata
// scan, the change of the library folder and the window's end.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringConverter>
#include <QTableWidget>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/MetadataLoaderWorker.h"
#include "player/PlayerMime.h"
#include "player/SoundboardWidget.h"
#include "ui_PlayerWindow.h"

namespace {

constexpr int kLibraryStatusTimeoutMs = 4000;
constexpr int kLibraryErrorTimeoutMs = 6000;
constexpr int kMaxScanThreads = 8;
constexpr int kScanBatchSize = 5;
constexpr int kProgressDialogMinimumWidth = 450;
// A box names no more of the entries an import leaves out; the count says the rest.
constexpr int kUnnamedEntriesShown = 10;

// Where an import dialog opens: the folder the last import of its kind used while it still
// exists, else the music folder, else home. Left to Qt, it opens in whatever folder the
// program was started from.
QString importStartFolder(const QString& lastFolder)
{
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()) {
        return lastFolder;
    }
    const QStringList musicFolders = QStandardPaths::standardLocations(QStandardPaths::MusicLocation);
    if (!musicFolders.isEmpty() && QFileInfo(musicFolders.first()).isDir()) {
        return musicFolders.first();
    }
    return QDir::homePath();
}

PlayerWindow::OpenFilesPrompt& importFilesPrompt()
{
    static PlayerWindow::OpenFilesPrompt prompt;
    return prompt;
}

PlayerWindow::OpenFilePrompt& importPlaylistPrompt()
{
    static PlayerWindow::OpenFilePrompt prompt;
    return prompt;
}

PlayerWindow::FolderPrompt& importFolderPrompt()
{
    static PlayerWindow::FolderPrompt prompt;
    return prompt;
}

// Selected rows the search filter hides are not the operator's to remove: they cannot be seen.
QList<int> visibleSelectedRows(const QTableWidget* table)
{
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(0)) {
        if (!table->isRowHidden(index.row())) {
            rows.append(index.row());
        }
    }
    return rows;
}

} // namespace

void PlayerWindow::setImportFilesPrompt(OpenFilesPrompt prompt)
{
    importFilesPrompt() = std::move(prompt);
}

void PlayerWindow::setImportPlaylistPrompt(OpenFilePrompt prompt)
{
    importPlaylistPrompt() = std::move(prompt);
}

void PlayerWindow::setImportFolderPrompt(FolderPrompt prompt)
{
    importFolderPrompt() = std::move(prompt);
}

void PlayerWindow::setupLibraryOperations()
{
    // The playlist import sits right after "Import Folder...".
    auto* importFolderAction = m_libraryMenu->findChild<QAction*>(QStringLiteral("importFolderAction"));
    const QList<QAction*> menuActions = m_libraryMenu->actions();
    const qsizetype folderIndex = menuActions.indexOf(importFolderAction);
    QAction* before = folderIndex >= 0 && folderIndex + 1 < menuActions.size() ? menuActions.at(folderIndex + 1)
                                                                               : nullptr;
    auto* importM3UAction = new QAction(tr("Import M3U..."), m_libraryMenu);
    importM3UAction->setObjectName(QStringLiteral("importM3UAction"));
    m_libraryMenu->insertAction(before, importM3UAction);

    connect(m_libraryMenu->findChild<QAction*>(QStringLiteral("importFilesAction")), &QAction::triggered, this,
            &PlayerWindow::importFilesAction_triggered);
    connect(importFolderAction, &QAction::triggered, this, &PlayerWindow::importFolderAction_triggered);
    connect(importM3UAction, &QAction::triggered, this, &PlayerWindow::importM3UAction_triggered);
    connect(m_libraryMenu->findChild<QAction*>(QStringLiteral("clearLibraryAction")), &QAction::triggered, this,
            &PlayerWindow::clearLibraryAction_triggered);

    connect(m_libraryWidget->getRemoveSelectedButton(), &QPushButton::clicked, this,
            &PlayerWindow::confirmRemoveSelected);
    connect(m_libraryWidget->getSelectAllButton(), &QPushButton::clicked, this,
            &PlayerWindow::selectAllVisibleLibraryRows);
    connect(m_libraryWidget->getDeselectAllButton(), &QPushButton::clicked, m_libraryWidget->getLibraryTable(),
            &QAbstractItemView::clearSelection);
}

QString PlayerWindow::storedFilePath(const PlayerTrack& track) const
{
    if (track.uid >= 1 && !track.fileHash.isEmpty() && !track.extension.isEmpty()) {
        return LibraryManager::instance()->getTrackFilePath(track.fileHash, track.extension);
    }
    return track.filePath;
}

// ---- Import ----

void PlayerWindow::importFiles(const QStringList& filePaths)
{
    if (filePaths.isEmpty()) {
        return;
    }
    if (m_importWorker || m_importThread) {
        QMessageBox::information(this, tr("Import In Progress"),
                                 tr("An import is already running. Please wait for it to finish (or cancel it) "
                                    "before starting a new one."));
        if (m_importProgressDialog) {
            m_importProgressDialog->raise();
            m_importProgressDialog->activateWindow();
        }
        return;
    }
    LibraryManager* library = LibraryManager::instance();
    if (!library->ensureOpen()) {
        QMessageBox::warning(this, tr("Import Error"), tr("Failed to open the audio library."));
        return;
    }

    if (!m_importProgressDialog) {
        m_importProgressDialog = new QProgressDialog(this);
        m_importProgressDialog->setObjectName(QStringLiteral("importProgressDialog"));
        m_importProgressDialog->setWindowTitle(tr("Importing Files"));
        m_importProgressDialog->setMinimumWidth(kProgressDialogMinimumWidth);
        m_importProgressDialog->setMinimumDuration(0);
        m_importProgressDialog->setWindowModality(Qt::WindowModal);
        m_importProgressDialog->setAutoClose(false);
        m_importProgressDialog->setAutoReset(false);
        m_importProgressDialog->reset();
        connect(m_importProgressDialog, &QObject::destroyed, this, [this] { m_importProgressDialog = nullptr; });
    }
    m_importProgressDialog->setRange(0, int(filePaths.size()));
    m_importProgressDialog->setValue(0);
    m_importProgressDialog->setLabelText(tr("Preparing import..."));
    m_importProgressDialog->show();

    // The scan's writes would wait for the import's transaction and fail; the end of the import
    // loads the library again, which scans what is left.
    stopMetadataScan();
    m_importThread = new QThread();
    m_importWorker = new ImportWorker(library->getDbFolder(), library->getTrackStorePath(), filePaths);
    m_importWorker->moveToThread(m_importThread);
    connect(m_importThread, &QThread::started, m_importWorker, &ImportWorker::process);
    connect(m_importWorker, &ImportWorker::progress, this, &PlayerWindow::importProgressed);
    // The dialog's own reset on Cancel goes too: it stays up until the worker has finished.
    disconnect(m_importProgressDialog, &QProgressDialog::canceled, nullptr, nullptr);
    connect(m_importProgressDialog, &QProgressDialog::canceled, m_importWorker, &ImportWorker::cancel,
            Qt::DirectConnection);
    // The worker keeps no log: a file that could not be imported is named there with its reason.
    connect(m_importWorker, &ImportWorker::fileImported, this, [](const ImportWorker::ImportedEntry& entry) {
        if (!entry.imported && !entry.duplicate) {
            // Both are outside text: a name with a line feed would forge a line of the log.
            qWarning().noquote() << tr("Could not import %1: %2")
                                        .arg(Util::textForLog(entry.sourcePath), Util::textForLog(entry.error));
        }
    });
    connect(m_importWorker, &ImportWorker::finished, this, &PlayerWindow::importFinished);
    // The store clean-up would delete the files the worker has stored but not yet committed.
    library->setImportRunning(true);
    m_importThread->start(QThread::InheritPriority);
}

void PlayerWindow::importProgressed(int current, int total, const QString& currentFile)
{
    if (!m_importProgressDialog || m_importProgressDialog->wasCanceled()) {
        return;
    }
    m_importProgressDialog->setLabelText(tr("Importing %1 of %2\n%3").arg(current).arg(total).arg(currentFile));
    // Last: on a modal dialog setValue processes events, and the import's end may run inside.
    m_importProgressDialog->setValue(current);
}

void PlayerWindow::importFinished(int imported, int duplicates, int failed)
{
    if (m_importProgressDialog) {
        m_importProgressDialog->reset();
        m_importProgressDialog->hide();
    }
    if (m_importThread) {
        m_importThread->quit();
        m_importThread->wait();
        m_importThread->deleteLater();
        m_importThread = nullptr;
    }
    bool hasOpenFailed = false;
    if (m_importWorker) {
        hasOpenFailed = m_importWorker->hasOpenFailed();
        m_importWorker->deleteLater();
        m_importWorker = nullptr;
    }
    LibraryManager::instance()->setImportRunning(false);

    m_tracks.clear();
    m_lastLoadedLibraryRow = -1;
    m_nextEntryId = 1;
    loadLibrary();
    refreshTrackFileStates();
    refreshShowListTable();

    if (hasOpenFailed) {
        // Last: the box's event loop finds the import ended and the table built again.
        QMessageBox::warning(this, tr("Import Error"), tr("Failed to open the audio library."));
    } else if (imported > 0 || duplicates > 0 || failed > 0) {
        QString text = tr("Imported %1 file(s).").arg(imported);
        if (duplicates > 0) {
            text += tr(" %1 duplicate(s) skipped.").arg(duplicates);
        }
        if (failed > 0) {
            text += tr(" %1 failed.").arg(failed);
            // The status bar forgets; the log keeps the count beside each file's reason.
            qWarning().noquote() << text;
        }
        showImportSummary(text);
    }
}

void PlayerWindow::showImportSummary(const QString& text)
{
    if (!m_importSummaryTimer) {
        m_importSummaryTimer = new QTimer(this);
        m_importSummaryTimer->setSingleShot(true);
        connect(m_importSummaryTimer, &QTimer::timeout, this, [this] {
            const QString held = std::exchange(m_heldScanStatus, QString());
            // A message of the operator's own that replaced the summary stays.
            const QString current = statusBar()->currentMessage();
            if (!held.isEmpty() && (current.isEmpty() || current == m_importSummary)) {
                showStatusMessage(held, kLibraryStatusTimeoutMs, QColor());
            }
        });
    }
    m_importSummary = text;
    m_heldScanStatus.clear();
    showStatusMessage(text, kLibraryStatusTimeoutMs, QColor());
    m_importSummaryTimer->start(kLibraryStatusTimeoutMs);
}

void PlayerWindow::showScanStatus(const QString& text)
{
    if (m_importSummaryTimer && m_importSummaryTimer->isActive()) {
        m_heldScanStatus = text;
        return;
    }
    showStatusMessage(text, kLibraryStatusTimeoutMs, QColor());
}

void PlayerWindow::importFilesAction_triggered()
{
    const QString title = tr("Import Audio Files");
    const QString filter = tr("Audio Files (*.mp3 *.flac *.wav *.aac *.ogg *.m4a *.opus *.wma *.aiff *.aif *.alac "
                              "*.ape *.wv);;All Files (*)");
    const QString startFolder = importStartFolder(m_lastImportFilesDir);
    const QStringList files = importFilesPrompt() ? importFilesPrompt()(this, title, startFolder, filter)
                                                  : QFileDialog::getOpenFileNames(this, title, startFolder, filter);
    if (files.isEmpty()) {
        return;
    }
    m_lastImportFilesDir = QFileInfo(files.first()).absolutePath();
    importFiles(files);
}

void PlayerWindow::importFolderAction_triggered()
{
    const QString title = tr("Import Folder");
    const QString startFolder = importStartFolder(m_lastImportFolderDir);
    const QString folder = importFolderPrompt() ? importFolderPrompt()(this, title, startFolder)
                                                : QFileDialog::getExistingDirectory(this, title, startFolder,
                                                                                    QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    m_lastImportFolderDir = folder;
    QStringList files;
    collectFolderForImport(folder, files);
    if (!files.isEmpty()) {
        importFiles(files);
    }
}

void PlayerWindow::collectFolderForImport(const QString& folder, QStringList& files)
{
    PlayerMime::collectAudioFiles(folder, files);
    QStringList unnamed = PlayerMime::collectUnnamedEntries(folder);
    if (unnamed.isEmpty()) {
        return;
    }
    // Left out without a word, they were tracks the operator believed in the library.
    std::sort(unnamed.begin(), unnamed.end());
    const QStringList shown = unnamed.mid(0, kUnnamedEntriesShown);
    QString text = tr("%n file(s) or folder(s) in %1 cannot be imported: their names are not UTF-8 text, as names "
                      "copied from Windows or unpacked from an old archive may be. Rename them and import them "
                      "again.\n\n%2",
                      nullptr, int(unnamed.size()))
                       .arg(folder, shown.join(QLatin1Char('\n')));
    if (unnamed.size() > shown.size()) {
        text += QStringLiteral("\n") + tr("... and %n more.", nullptr, int(unnamed.size() - shown.size()));
    }
    qWarning().noquote() << QStringLiteral("Import of %1 leaves out %2 entries whose names are not UTF-8")
                                .arg(Util::textForLog(folder))
                                .arg(unnamed.size());
    QMessageBox box(QMessageBox::Warning, tr("Import Folder"), text, QMessageBox::Ok, this);
    // A file name is no markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void PlayerWindow::importM3UAction_triggered()
{
    const QString title = tr("Import M3U");
    const QString filter = tr("M3U Files (*.m3u *.m3u8);;All Files (*)");
    const QString playlist = importPlaylistPrompt()
                                 ? importPlaylistPrompt()(this, title, m_lastImportPlaylistDir, filter)
                                 : QFileDialog::getOpenFileName(this, title, m_lastImportPlaylistDir, filter);
    if (playlist.isEmpty()) {
        return;
    }
    m_lastImportPlaylistDir = QFileInfo(playlist).absolutePath();
    QStringList paths;
    if (parseM3U(playlist, paths) && !paths.isEmpty()) {
        importFiles(paths);
    }
}

bool PlayerWindow::parseM3U(const QString& filePath, QStringList& paths)
{
    QFile file(filePath);
    // A FIFO or a device as the playlist would block the window in open() or read for ever.
    if (!Util::openRegularFileToRead(file, filePath)) {
        QMessageBox::warning(this, tr("Error"), tr("Could not open M3U file:\n%1").arg(filePath));
        return false;
    }
    paths.append(parseM3UText(file.readAll(), QFileInfo(filePath).absolutePath()));
    file.close();
    return true;
}

QStringList PlayerWindow::parseM3UText(const QByteArray& text, const QString& baseFolder)
{
    const QDir base(baseFolder);
    QStringList paths;
    QTextStream in(text);
    // A playlist saved as ".m3u" on Windows is in its ANSI code page, not UTF-8: read as UTF-8,
    // every accented name turned into replacement characters and its file was not found. A
    // byte-order mark still decides, as the stream detects it.
    in.setEncoding(text.isValidUtf8() ? QStringConverter::Utf8 : QStringConverter::Latin1);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        // Players write local entries as file URLs too, percent-encoded ("file:///Music/A%20B.mp3").
        if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QString local = QUrl(line).toLocalFile();
            if (QDir::isAbsolutePath(local)) {
                paths.append(local);
                continue;
            }
        }
        // Entries that are no local file (URLs and the like) are passed on as they stand: the
        // worker's probe opens local files only and counts them as failed.
        paths.append(QDir::isAbsolutePath(line) ? line : base.absoluteFilePath(line));
    }
    return paths;
}

// ---- Removal and Clear Library ----

bool PlayerWindow::refuseRemovalWhileImporting()
{
    if (!m_importWorker && !m_importThread) {
        return false;
    }
    // The import's connection holds the database; a removal would fail after its busy wait.
    QMessageBox::information(this, tr("Import In Progress"),
                             tr("An import is running. Please wait for it to finish (or cancel it) before removing "
                                "tracks."));
    if (m_importProgressDialog) {
        m_importProgressDialog->raise();
        m_importProgressDialog->activateWindow();
    }
    return true;
}

void PlayerWindow::confirmRemoveSelected()
{
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    const int count = int(visibleSelectedRows(table).size());
    if (count == 0) {
        return;
    }
    if (refuseRemovalWhileImporting()) {
        return;
    }
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Remove Tracks"),
                              tr("Do you really want to remove %n track(s) from the library?", nullptr, count),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        removeSelectedButton_clicked();
    }
}

void PlayerWindow::selectAllVisibleLibraryRows()
{
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    table->clearSelection();
    const QAbstractItemModel* model = table->model();
    const int lastColumn = model->columnCount() - 1;
    QItemSelection selection;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (!table->isRowHidden(row)) {
            selection.select(model->index(row, 0), model->index(row, lastColumn));
        }
    }
    table->selectionModel()->select(selection, QItemSelectionModel::Select);
}

void PlayerWindow::removeSelectedButton_clicked()
{
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    QList<int> rows = visibleSelectedRows(table);
    if (rows.isEmpty() || refuseRemovalWhileImporting()) {
        return;
    }
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const int selectedCount = int(rows.size());
    QList<int> allSelectedRows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(0)) {
        allSelectedRows.append(index.row());
    }

    // The library first: only what it removed and committed leaves the decks, pads and table.
    LibraryManager* library = LibraryManager::instance();
    library->beginTransaction();
    QList<int> removedRows;
    bool anyInLibrary = false;
    bool isRefused = false;
    for (const int row : std::as_const(rows)) {
        if (row < 0 || row >= m_tracks.size()) {
            continue;
        }
        // Every listed track is a row of the library, whatever uid a database written elsewhere
        // gave it: taken off the table only, it would come back at the next start.
        if (library->removeTrack(m_tracks.at(row).uid, &isRefused)) {
            removedRows.append(row);
            anyInLibrary = true;
        } else if (isRefused) {
            // A delete refused while another program holds the database has already waited
            // the busy time-out; the rest of the batch would only wait as long again, each.
            break;
        }
    }
    if (isRefused) {
        library->rollbackTransaction();
    }
    const bool isStored = !isRefused && (library->commitTransaction() || !anyInLibrary);
    if (!isStored) {
        // The rollback brought every removal of the batch back.
        removedRows.clear();
    }

    QList<DeckWidget*> ejectedDecks;
    for (const int row : std::as_const(removedRows)) {
        const PlayerTrack track = m_tracks.at(row);
        const QString path = storedFilePath(track);
        if (!path.isEmpty() && m_deckA->getFilePath() == path) {
            m_deckA->ejectTrack();
            m_deckAUid = 0;
            ejectedDecks.append(m_deckA);
        }
        if (!path.isEmpty() && m_deckB->getFilePath() == path) {
            m_deckB->ejectTrack();
            m_deckBUid = 0;
            ejectedDecks.append(m_deckB);
        }
        if (track.uid > 0) {
            m_soundboard->clearPadsWithUid(track.uid);
        }
        m_tracks.removeAt(row);
        if (m_lastLoadedLibraryRow == row) {
            m_lastLoadedLibraryRow = -1;
        } else if (m_lastLoadedLibraryRow > row) {
            --m_lastLoadedLibraryRow;
        }
    }

    populateLibraryTable();
    // The refill does not keep the selection on the tracks it was on: rows move up over the
    // removed ones. What stays selected is what was selected and is still there: the rows the
    // filter hid and any the library refused to remove.
    QItemSelection kept;
    const int lastColumn = table->columnCount() - 1;
    for (const int row : std::as_const(allSelectedRows)) {
        if (removedRows.contains(row)) {
            continue;
        }
        const int newRow = row - int(std::count_if(removedRows.cbegin(), removedRows.cend(),
                                                   [row](int removed) { return removed < row; }));
        kept.select(table->model()->index(newRow, 0), table->model()->index(newRow, lastColumn));
    }
    table->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    refreshTrackFileStates();
    refreshShowListTable();
    // A running show must learn that a deck lost its track, as at an eject by hand: otherwise
    // it would wait for the end of a track that is gone, or fade the track on air into an
    // empty deck.
    for (DeckWidget* deck : std::as_const(ejectedDecks)) {
        showDeckEjected(deck);
    }
    if (!isStored) {
        showStatusMessage(tr("The library is busy or cannot be written: no track was removed."),
                          kLibraryErrorTimeoutMs, QColor(Qt::red));
        return;
    }
    const int removedCount = int(removedRows.size());
    const QString text =
        removedCount == selectedCount
            ? tr("Removed %n track(s) from library.", nullptr, removedCount)
            : tr("Removed %1 of %2 track(s) from library.").arg(removedCount).arg(selectedCount);
    showStatusMessage(text, kLibraryStatusTimeoutMs, QColor());
}

void PlayerWindow::clearLibraryAction_triggered()
{
    if (m_tracks.isEmpty() || refuseRemovalWhileImporting()) {
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Clear Library"),
        tr("Are you sure you want to clear the entire library?\n\nThe show list and all soundboard pads will also "
           "be cleared."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    stopMetadataScan();
    if (m_showPlaying) {
        stopShowPlayback();
    }
    m_deckA->ejectTrack();
    m_deckB->ejectTrack();
    m_deckAUid = 0;
    m_deckBUid = 0;
    m_soundboard->clearAllPads();

    // Records the library refused to remove stay listed: they are still in the library.
    QList<PlayerTrack> kept;
    int removedCount = 0;
    LibraryManager* library = LibraryManager::instance();
    if (library->isOpen() || library->openIfExists()) {
        QSet<int> removedUids;
        bool isRefused = false;
        library->beginTransaction();
        for (const LibraryTrack& record : library->getAllTracks()) {
            if (library->removeTrack(record.uid, &isRefused)) {
                removedUids.insert(record.uid);
            } else if (isRefused) {
                // As for removing the selected tracks: one busy wait, not one per track.
                break;
            }
        }
        if (isRefused) {
            library->rollbackTransaction();
            removedUids.clear();
        } else if (!library->commitTransaction()) {
            removedUids.clear();
        }
        removedCount = int(removedUids.size());
        for (const PlayerTrack& track : std::as_const(m_tracks)) {
            if (!removedUids.contains(track.uid)) {
                kept.append(track);
            }
        }
        if (kept.isEmpty()) {
            library->resetTrackUidCounter();
        }
    }

    QTableWidget* table = m_libraryWidget->getLibraryTable();
    table->clearSelection();
    table->clearContents();
    table->setRowCount(0);
    m_tracks = kept;
    m_lastLoadedLibraryRow = -1;
    m_nextEntryId = 1;
    for (const PlayerTrack& track : std::as_const(m_tracks)) {
        m_nextEntryId = std::max(m_nextEntryId, track.entryId + 1);
    }
    m_showEntries.clear();
    m_currentShowRow = -1;
    m_playedShowRows.clear();
    m_shuffleHistory.clear();
    m_currentShowPath.clear();
    m_showDirty = false;
    updateShowListTitle();
    QFile::remove(getAutosaveShowPath());
    refreshShowListTable();
    if (m_tracks.isEmpty()) {
        updateLibraryStats();
    } else {
        populateLibraryTable();
    }
    // Tracks still listed are those the library could not read or would not remove.
    if (!m_tracks.isEmpty()) {
        showStatusMessage(tr("The library is busy or cannot be written: %n track(s) were not removed. Show list "
                             "and soundboards cleared.",
                             nullptr, int(m_tracks.size())),
                          kLibraryErrorTimeoutMs, QColor(Qt::red));
        return;
    }
    showStatusMessage(
        tr("Library cleared (%n track(s) removed). Show list and soundboards cleared.", nullptr, removedCount),
        kLibraryStatusTimeoutMs, QColor());
}


// ---- Metadata scan ----

namespace {

bool& metadataScanEnabled()
{
    static bool enabled = true;
    return enabled;
}

} // namespace

void PlayerWindow::setMetadataScanEnabled(bool enabled)
{
    metadataScanEnabled() = enabled;
}

void PlayerWindow::startMetadataScan()
{
    stopMetadataScan();
    if (!metadataScanEnabled()) {
        return;
    }

    LibraryManager* library = LibraryManager::instance();
    QList<MetadataRequest> requests;
    for (const PlayerTrack& track : std::as_const(m_tracks)) {
        if (!track.fileExists || track.duration > 0.0 || track.uid < 1) {
            continue;
        }
        const QString path = !track.fileHash.isEmpty() && !track.extension.isEmpty()
                                 ? library->getTrackFilePath(track.fileHash, track.extension)
                                 : track.filePath;
        requests.append({track.uid, path});
    }
    if (requests.isEmpty()) {
        return;
    }

    // Threads of stopped scans still inside a file count against the limit of eight, so a
    // quick succession of scans never piles up threads.
    int stillRunning = 0;
    for (const auto& retired : std::as_const(m_retiredMetadataThreads)) {
        stillRunning += retired.first->isFinished() ? 0 : 1;
    }
    const int ideal = qBound(1, MetadataLoaderWorker::idealThreadCount(), kMaxScanThreads);
    const int threadCount = int(qMin<qsizetype>(requests.size(), qMax(1, qMin(ideal, kMaxScanThreads - stillRunning))));

    const int scanNumber = ++m_metadataScanNumber;
    m_metadataBatchesDone = 0;
    m_metadataScanThreadCount = threadCount;
    const double threshold = m_settings->playerSettings.silenceThresholdDb;
    for (const QList<MetadataRequest>& own : MetadataLoaderWorker::deal(requests, threadCount)) {
        auto* thread = new QThread(this);
        auto* worker = new MetadataLoaderWorker;
        worker->setTracks(own, kScanBatchSize);
        worker->setSilenceThresholdDb(threshold);
        worker->moveToThread(thread);

        connect(thread, &QThread::started, worker, &MetadataLoaderWorker::process);
        // Signals of a stopped scan may still be queued when it is stopped: its number tells.
        connect(worker, &MetadataLoaderWorker::batchReady, this,
                [this, scanNumber](const QList<MetadataResult>& results) {
                    if (scanNumber == m_metadataScanNumber) {
                        onMetadataBatchReady(results);
                    }
                });
        connect(worker, &MetadataLoaderWorker::analyzingFile, this, [this, scanNumber](const QString& displayName) {
            if (scanNumber == m_metadataScanNumber) {
                showScanStatus(tr("Analyzing \"%1\" for start/stop markers…").arg(displayName));
            }
        });
        // Direct: the thread object lives on the GUI thread, which may be waiting for it.
        connect(worker, &MetadataLoaderWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
        QPointer<QThread> guardedThread(thread);
        QPointer<MetadataLoaderWorker> guardedWorker(worker);
        connect(thread, &QThread::finished, this, [this, guardedThread, guardedWorker, scanNumber] {
            onMetadataThreadFinished(guardedThread.data(), guardedWorker.data(), scanNumber);
        });
        m_metadataThreads.append(thread);
        m_metadataWorkers.append(worker);
    }
    for (QThread* thread : std::as_const(m_metadataThreads)) {
        thread->start(QThread::InheritPriority);
    }
    showScanStatus(tr("Scanning metadata for %n track(s)…", nullptr, int(requests.size())));
}

void PlayerWindow::onMetadataThreadFinished(QThread* thread, MetadataLoaderWorker* worker, int scanNumber)
{
    if (scanNumber != m_metadataScanNumber) {
        return;
    }
    if (thread) {
        // finished is emitted just before the thread's last steps; the rest is short.
        thread->wait();
    }
    if (worker) {
        m_metadataWorkers.removeOne(worker);
        delete worker;
    }
    if (thread) {
        m_metadataThreads.removeOne(thread);
        thread->deleteLater();
    }
    ++m_metadataBatchesDone;
    if (m_metadataBatchesDone == m_metadataScanThreadCount) {
        showScanStatus(tr("Metadata scan complete."));
    }
}

void PlayerWindow::stopMetadataScan()
{
    const QList<QThread*> threads = m_metadataThreads;
    const QList<MetadataLoaderWorker*> workers = m_metadataWorkers;
    m_metadataThreads.clear();
    m_metadataWorkers.clear();
    m_metadataBatchesDone = 0;
    m_metadataScanThreadCount = 0;
    // Whatever the stopped scan still has queued for the window now belongs to no scan.
    ++m_metadataScanNumber;

    // Nothing waits here: a worker completes the file in hand first, which may take a while.
    for (qsizetype i = 0; i < workers.size(); ++i) {
        disconnect(workers.at(i), nullptr, this, nullptr);
        disconnect(threads.at(i), nullptr, this, nullptr);
        workers.at(i)->cancel();
        // A thread whose worker has not begun ends without it.
        threads.at(i)->quit();
        m_retiredMetadataThreads.append({threads.at(i), workers.at(i)});
        connect(threads.at(i), &QThread::finished, this, &PlayerWindow::deleteFinishedRetiredScanThreads,
                Qt::QueuedConnection);
    }
    deleteFinishedRetiredScanThreads();
}

void PlayerWindow::deleteFinishedRetiredScanThreads()
{
    for (qsizetype i = m_retiredMetadataThreads.size() - 1; i >= 0; --i) {
        const auto [thread, worker] = m_retiredMetadataThreads.at(i);
        // isFinished turns true only after the thread has emitted finished.
        if (thread->isFinished()) {
            m_retiredMetadataThreads.removeAt(i);
            thread->wait();
            delete worker;
            thread->deleteLater();
        }
    }
}

void PlayerWindow::onMetadataBatchReady(const QList<MetadataResult>& results)
{
    LibraryManager* library = LibraryManager::instance();
    struct Update {
        qsizetype row;
        const MetadataResult* result;
        PlayerTrack track;
        bool durationChanged;
        bool coverAdded;
    };
    QList<Update> updates;
    // One commit for the batch: a commit each for metadata, silence marks and cover of every
    // track kept the GUI thread, which also carries the stations' songs, waiting on the disk.
    library->beginTransaction();
    bool stored = true;
    for (const MetadataResult& result : results) {
        qsizetype row = -1;
        for (qsizetype i = 0; i < m_tracks.size(); ++i) {
            if (m_tracks.at(i).uid == result.uid) {
                row = i;
                break;
            }
        }
        if (row < 0) {
            continue;
        }
        Update update{row, &result, m_tracks.at(row), false, false};
        PlayerTrack& track = update.track;
        if (!result.title.isEmpty()) {
            track.title = result.title;
        }
        if (!result.artist.isEmpty()) {
            track.artist = result.artist;
        }
        if (!result.album.isEmpty()) {
            track.album = result.album;
        }
        if (result.duration > 0.0 && track.duration <= 0.0) {
            track.duration = result.duration;
            update.durationChanged = true;
        }
        if (!result.coverArt.isEmpty() && !track.hasCover) {
            track.hasCover = true;
            update.coverAdded = true;
        }
        track.silenceStartEnd = result.silenceStartEnd;
        track.silenceEndStart = result.silenceEndStart;
        if (library->isOpen()) {
            // A write refused while another program holds the database has already waited the
            // busy time-out; the rest of the batch would only wait as long again, each.
            if (!library->updateTrackMetadata(track.uid, track.title, track.artist, track.album, track.duration,
                                              result.sampleRate, result.channels, result.bitDepth, result.codec) ||
                !library->updateSilenceData(track.uid, result.silenceStartEnd, result.silenceEndStart)) {
                stored = false;
                break;
            }
            if (!result.coverArt.isEmpty()) {
                library->setTrackCover(track.uid, result.coverArt);
            }
        }
        updates.append(update);
    }
    if (!stored) {
        library->rollbackTransaction();
    } else {
        stored = library->commitTransaction();
    }
    // Nothing of a batch that was not stored is shown: the tracks keep no duration and no marks,
    // so the next scan reads them again.
    if (!stored) {
        return;
    }

    QTableWidget* table = m_libraryWidget->getLibraryTable();
    bool durationChanged = false;
    for (const Update& update : std::as_const(updates)) {
        const qsizetype row = update.row;
        const PlayerTrack& track = update.track;
        m_tracks[row] = track;
        const auto setText = [table, row](int column, const QString& text) {
            if (QTableWidgetItem* item = table->item(int(row), column)) {
                item->setText(text);
            }
        };
        if (!update.result->title.isEmpty()) {
            setText(3, track.title);
        }
        if (!update.result->artist.isEmpty()) {
            setText(4, track.artist);
        }
        if (!update.result->album.isEmpty()) {
            setText(5, track.album);
        }
        if (update.durationChanged) {
            setText(6, formatDuration(track.duration));
            if (QTableWidgetItem* item = table->item(int(row), 6)) {
                item->setData(Qt::UserRole, track.duration);
            }
            durationChanged = true;
        }
        if (update.coverAdded) {
            if (QTableWidgetItem* item = table->item(int(row), 2)) {
                item->setData(Qt::UserRole + 1, true);
            }
        }
    }
    if (durationChanged) {
        updateLibraryStats();
    }
}

// ---- A new library folder ----

void PlayerWindow::onLibraryPathChangedSlot()
{
    if (m_showPlaying) {
        stopShowPlayback();
    }
    stopMetadataScan();
    // The import belongs to the old folder: cancelled, it stops at its next check instead of
    // running to its end with the window frozen.
    if (m_importWorker) {
        m_importWorker->cancel();
    }
    if (m_importThread && m_importThread->isRunning()) {
        m_importThread->quit();
        m_importThread->wait();
    }

    m_deckA->ejectTrack();
    m_deckB->ejectTrack();
    m_deckAUid = 0;
    m_deckBUid = 0;
    // The pads hold uids of the old library; in the new one the same numbers name other tracks,
    // and the saved pad list would bring those onto the pads at the next start.
    m_soundboard->clearAllPads();

    QTableWidget* table = m_libraryWidget->getLibraryTable();
    table->clearSelection();
    table->clearContents();
    table->setRowCount(0);
    m_tracks.clear();
    m_showEntries.clear();
    m_lastLoadedLibraryRow = -1;
    m_nextEntryId = 1;
    m_currentShowRow = -1;
    m_currentShowPath.clear();
    m_showDirty = false;
    updateShowListTitle();
    refreshShowListTable();

    loadLibrary();
    if (QFile::exists(getAutosaveShowPath())) {
        loadAutosaveShow();
    }
    updateLibraryStats();
}

// ---- Destruction ----

PlayerWindow::~PlayerWindow()
{
    m_autoCrossfadeTimer->stop();
    m_autoCrossfadeActive = false;
    m_deckACrossfadeGain = nullptr;
    m_deckBCrossfadeGain = nullptr;

    const bool importWasRunning = m_importWorker || m_importThread;
    if (m_importWorker) {
        disconnect(m_importWorker, nullptr, this, nullptr);
        m_importWorker->cancel();
    }
    if (m_importThread) {
        // Waits for the worker's next cancellation check.
        m_importThread->quit();
        m_importThread->wait();
        delete m_importThread;
        m_importThread = nullptr;
    }
    delete m_importWorker;
    m_importWorker = nullptr;
    if (importWasRunning) {
        // The import's end handler, which clears the flag otherwise, never runs now.
        LibraryManager::instance()->setImportRunning(false);
    }

    stopMetadataScan();
    for (const auto& [thread, worker] : std::as_const(m_retiredMetadataThreads)) {
        thread->wait();
        delete worker;
        delete thread;
    }
    m_retiredMetadataThreads.clear();
    saveAutosaveShow();

    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        deck->setSignalSinkNode(nullptr);
        deck->ejectTrack();
        deck->setSourceNode(nullptr);
        deck->setGainNode(nullptr);
    }
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    table->clearContents();
    table->setRowCount(0);
    delete ui;
}
