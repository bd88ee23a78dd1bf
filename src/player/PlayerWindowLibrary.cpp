#include "player/PlayerWindow.h"

#include <QColor>
#include <QFile>
#include <QPointer>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "core/SettingsManager.h"
#include "library/AudioLibraryWidget.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/MetadataLoaderWorker.h"
#include "ui_PlayerWindow.h"

namespace {

constexpr int kMaxScanThreads = 8;
constexpr int kScanBatchSize = 5;
constexpr int kScanStatusTimeoutMs = 4000;

} // namespace

// ---- Metadata scan ----

void PlayerWindow::startMetadataScan()
{
    stopMetadataScan();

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
                showStatusMessage(tr("Analyzing \"%1\" for start/stop markers…").arg(displayName), kScanStatusTimeoutMs,
                                  QColor());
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
    showStatusMessage(tr("Scanning metadata for %n track(s)…", nullptr, int(requests.size())), kScanStatusTimeoutMs,
                      QColor());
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
        showStatusMessage(tr("Metadata scan complete."), kScanStatusTimeoutMs, QColor());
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
    QTableWidget* table = m_libraryWidget->getLibraryTable();
    LibraryManager* library = LibraryManager::instance();
    bool durationChanged = false;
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
        PlayerTrack& track = m_tracks[row];
        const auto setText = [table, row](int column, const QString& text) {
            if (QTableWidgetItem* item = table->item(int(row), column)) {
                item->setText(text);
            }
        };
        if (!result.title.isEmpty()) {
            track.title = result.title;
            setText(3, result.title);
        }
        if (!result.artist.isEmpty()) {
            track.artist = result.artist;
            setText(4, result.artist);
        }
        if (!result.album.isEmpty()) {
            track.album = result.album;
            setText(5, result.album);
        }
        if (result.duration > 0.0 && track.duration <= 0.0) {
            track.duration = result.duration;
            setText(6, formatDuration(result.duration));
            if (QTableWidgetItem* item = table->item(int(row), 6)) {
                item->setData(Qt::UserRole, result.duration);
            }
            durationChanged = true;
        }
        if (!result.coverArt.isEmpty() && !track.hasCover) {
            track.hasCover = true;
            if (QTableWidgetItem* item = table->item(int(row), 2)) {
                item->setData(Qt::UserRole + 1, true);
            }
        }
        track.silenceStartEnd = result.silenceStartEnd;
        track.silenceEndStart = result.silenceEndStart;
        if (library->isOpen()) {
            library->updateTrackMetadata(track.uid, track.title, track.artist, track.album, track.duration,
                                         result.sampleRate, result.channels, result.bitDepth, result.codec);
            library->updateSilenceData(track.uid, result.silenceStartEnd, result.silenceEndStart);
            if (!result.coverArt.isEmpty()) {
                library->setTrackCover(track.uid, result.coverArt);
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
