// Show playback: the show list plays itself on the two decks, one row after the other in order
// or shuffled, cut or crossfaded, while the operator may skip, pause after a track, start from
// any row or put a track of their own onto the waiting deck. Also the show list's controls and
// the decks' reactions that keep a running show consistent. GUI thread only.
//
// A row is only ever put on air once its deck is known to hold that row's stored file: a load
// that failed leaves a deck empty or with what it held before, and neither may go on air in
// the row's place.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QColor>
#include <QComboBox>
#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator64>
#include <QTableWidget>
#include <QTimer>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "library/ui/AudioLibraryWidget.h"
#include "library/ui/LibraryItemDelegate.h"
#include "player/ShowListItemDelegate.h"
#include "player/ShowListWidget.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/WidgetClock.h"

namespace {

// Below this position a report never starts the fade, so a track is always heard a moment.
constexpr double kEarliestFadeSeconds = 2.0;
// The fade's tick: a 250th of its length, kept between these.
constexpr int kFadeTicks = 250;
constexpr int kShortestTickMs = 10;
constexpr int kLongestTickMs = 50;

int fadeTickMs(double durationSeconds)
{
    const double ms = durationSeconds * 1000.0 / kFadeTicks;
    // Negative, zero and NaN lengths end at the first tick; a tick of 10 ms is early enough.
    if (!(ms > kShortestTickMs)) {
        return kShortestTickMs;
    }
    return ms >= kLongestTickMs ? kLongestTickMs : int(ms);
}

} // namespace

// ---- Wiring ----

void PlayerWindow::connectShowControls()
{
    m_autoCrossfadeTimer->setObjectName(QStringLiteral("autoCrossfadeTimer"));
    connect(m_showListWidget->getPlayStopButton(), &QPushButton::clicked, this, &PlayerWindow::showPlayStopClicked);
    connect(m_showListWidget->getNextButton(), &QPushButton::clicked, this, &PlayerWindow::showNextClicked);
    connect(m_showListWidget->getPauseAfterTrackButton(), &QPushButton::clicked, this,
            &PlayerWindow::pauseAfterTrackClicked);
    connect(m_showListWidget->getOrderComboBox(), &QComboBox::currentIndexChanged, this,
            &PlayerWindow::showOrderChanged);
    connect(m_showListWidget->getCrossfadeButton(), &QPushButton::toggled, this, &PlayerWindow::autoCrossfadeToggled);
    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        connect(deck, &DeckWidget::positionUpdate, this,
                [this, deck](double positionSeconds, double) { deckPositionReported(deck, positionSeconds); });
        connect(deck, &DeckWidget::trackFinished, this, [this, deck] { deckTrackFinished(deck); });
        connect(deck, &DeckWidget::stopRequested, this, [this, deck] { showDeckStopped(deck); });
        // After the loading's own reaction, which forgets the deck's track.
        connect(deck, &DeckWidget::ejectRequested, this, [this, deck] { showDeckEjected(deck); });
    }
}

void PlayerWindow::setCrossfadeClock(WidgetClock* clock)
{
    m_crossfadeClock = clock;
}

qint64 PlayerWindow::crossfadeClockMs() const
{
    return (m_crossfadeClock ? m_crossfadeClock : WidgetClock::system())->elapsedMs();
}

QList<int> PlayerWindow::showEntryUids() const
{
    QList<int> uids;
    for (const ShowEntry& entry : m_showEntries) {
        uids << entry.uid;
    }
    return uids;
}

// ---- The show list's controls ----

void PlayerWindow::showPlayStopClicked()
{
    if (m_showPlaying) {
        stopShowPlayback();
    } else if (!m_showEntries.isEmpty()) {
        startShowPlayback(QString());
    } else {
        QMessageBox::information(this, tr("Play Show"),
                                 tr("The Show List is empty. Add tracks from the library to the Show List first."),
                                 QMessageBox::Ok);
    }
}

void PlayerWindow::showNextClicked()
{
    if (!m_showPlaying) {
        QMessageBox::information(this, tr("Next Track"), tr("This feature only works while a show is playing."),
                                 QMessageBox::Ok);
        return;
    }
    if (m_autoCrossfadeActive) {
        finishAutoCrossfade();
        return;
    }
    // A show waiting after a track goes on as "Continue show playback" would, without its
    // line; an armed pause stays armed.
    m_pausedAfterTrack = false;
    playNextShowTrack();
    refreshShowControls();
}

void PlayerWindow::pauseAfterTrackClicked()
{
    if (!m_showPlaying) {
        QMessageBox::information(this, tr("Pause After Track"), tr("This feature only works while a show is playing."),
                                 QMessageBox::Ok);
        return;
    }
    if (m_pausedAfterTrack) {
        m_pausedAfterTrack = false;
        m_pauseAfterTrack = false;
        updateShowControls(false);
        playNextShowTrack();
        if (m_showPlaying) {
            showStatusMessage(tr("Show playback resumed."), kShowStatusMs, QColor());
        }
    } else if (m_pauseAfterTrack) {
        m_pauseAfterTrack = false;
        refreshShowControls();
        showStatusMessage(tr("Pause after current track cancelled."), kShowStatusMs, QColor());
    } else {
        m_pauseAfterTrack = true;
        refreshShowControls();
        showStatusMessage(tr("Show will pause after the current track."), kShowStatusMs, QColor());
    }
}

void PlayerWindow::showOrderChanged(int index)
{
    // The track already waiting on the next deck stays; the order applies from the next choice.
    if (index == 1) {
        m_playbackMode = 1;
        m_playedShowRows.clear();
        m_shuffleHistory.clear();
        if (m_currentShowRow >= 0) {
            m_playedShowRows.insert(m_currentShowRow);
            m_shuffleHistory.append(m_currentShowRow);
        }
    } else {
        m_playbackMode = 0;
    }
}

void PlayerWindow::autoCrossfadeToggled(bool checked)
{
    m_autoCrossfadeEnabled = checked;
    if (!checked && m_autoCrossfadeActive) {
        finishAutoCrossfade();
    } else if (checked && !m_showPlaying) {
        showStatusMessage(tr("Auto crossfade is enabled and will take effect once a show is playing."), kShowStatusMs,
                          QColor());
    }
}

void PlayerWindow::refreshShowControls()
{
    updateShowControls(m_currentDeck && m_currentDeck->isPlaying());
}

// ---- The decks' reactions ----

void PlayerWindow::deckPositionReported(DeckWidget* deck, double positionSeconds)
{
    if (!m_showPlaying || !m_autoCrossfadeEnabled || m_autoCrossfadeActive || deck != m_currentDeck ||
        m_pauseAfterTrack || m_fadeTakenOver) {
        return;
    }
    // Without the show's next track waiting, the fade would cut the track on air short: it
    // plays to its end, and the end finds the next row or ends the show.
    if (!isNextDeckReady()) {
        return;
    }
    // The deck's own end, which the skipped trailing silence moves forward.
    const double remaining = deck->getEndPosition() - positionSeconds;
    const double crossfadeSeconds = m_settings->playerSettings.crossfadeDuration;
    if (remaining > 0.0 && positionSeconds > kEarliestFadeSeconds && crossfadeSeconds >= remaining) {
        startAutoCrossfade();
    }
}

void PlayerWindow::deckTrackFinished(DeckWidget* deck)
{
    // The end of the waiting deck's track means nothing to the show; during a fade it is only
    // noted, for a track shorter than the fade leaves the deck silent by the time it is on air.
    if (!m_showPlaying || deck != m_currentDeck) {
        if (m_showPlaying && m_autoCrossfadeActive && deck == m_nextDeck) {
            m_incomingEndedDuringFade = true;
        }
        return;
    }
    if (m_autoCrossfadeActive) {
        finishAutoCrossfade();
    } else if (!m_pauseAfterTrack) {
        playNextShowTrack();
    } else {
        m_pauseAfterTrack = false;
        m_pausedAfterTrack = true;
        updateShowControls(false);
        showStatusMessage(tr("Show paused after track. Click \"Continue show playback\" to resume."), 0, QColor());
    }
}

void PlayerWindow::showDeckStopped(DeckWidget* deck)
{
    if (!m_showPlaying) {
        return;
    }
    if (deck == m_currentDeck) {
        stopShowPlayback();
    } else if (deck == m_nextDeck && m_autoCrossfadeActive) {
        abandonAutoCrossfade();
        prepareNextShowTrack();
        updateDeckRowMarkers();
        updateDeckDropTargets();
    }
}

void PlayerWindow::showDeckEjected(DeckWidget* deck)
{
    if (m_showPlaying && deck == m_currentDeck) {
        stopShowPlayback();
    } else if (m_showPlaying && deck == m_nextDeck && m_autoCrossfadeActive) {
        abandonAutoCrossfade();
        prepareNextShowTrack();
    }
    updateDeckRowMarkers();
    updateDeckDropTargets();
}

// ---- Starting and stopping ----

void PlayerWindow::startShowPlayback(const QString& filePath)
{
    if (!filePath.isEmpty()) {
        if (!QFileInfo::exists(filePath)) {
            qWarning().noquote()
                << QStringLiteral("Show file %1 does not exist. Aborting scheduled show start.").arg(filePath);
            return;
        }
        if (!loadShowFile(filePath)) {
            // Naming the unread file as the show would let the next Save overwrite it.
            qWarning().noquote() << QStringLiteral("Show file %1 could not be read. Aborting scheduled show start.")
                                        .arg(filePath);
            return;
        }
        m_currentShowPath = filePath;
        m_showDirty = false;
        updateShowListTitle();
        saveAutosaveShow();
    }
    if (m_showEntries.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Show list is empty. Nothing to play.");
        return;
    }
    if (m_autoCrossfadeActive) {
        // The show starts again from a row: nothing that ended during the fade carries on.
        m_incomingEndedDuringFade = false;
        finishAutoCrossfade();
    }

    int startRow = 0;
    const QList<QTableWidgetItem*> selected = m_showListWidget->getShowTable()->selectedItems();
    if (!selected.isEmpty()) {
        startRow = selected.first()->row();
        if (startRow < 0 || startRow >= m_showEntries.size()) {
            startRow = 0;
        }
    }
    const int row = loadFirstPlayableRowFrom(m_deckA, startRow);
    if (row < 0) {
        qWarning().noquote() << QStringLiteral("Could not resolve the first show track in the library. Aborting show start.");
        return;
    }

    m_currentDeck = m_deckA;
    m_nextDeck = m_deckB;
    m_nextDeckManual = false;
    m_pauseAfterTrack = false;
    m_pausedAfterTrack = false;
    m_showPlaying = true;
    m_currentShowRow = row;
    m_nextShowRow = -1;
    moveCrossfader(0);
    m_deckA->play();
    prepareNextShowTrack();
    updateDeckRowMarkers();
    updateDeckDropTargets();
    refreshShowControls();
    showStatusMessage(tr("Show started."), kShowStatusMs, QColor());
}

void PlayerWindow::stopShowPlayback()
{
    if (!m_showPlaying) {
        return;
    }
    if (m_autoCrossfadeActive) {
        m_autoCrossfadeTimer->stop();
        m_autoCrossfadeActive = false;
    }
    m_currentDeck->stop();
    m_nextDeck->stop();
    m_showPlaying = false;
    m_nextDeckManual = false;
    m_pauseAfterTrack = false;
    m_pausedAfterTrack = false;
    m_currentDeck = m_deckA;
    m_nextDeck = m_deckB;
    moveCrossfader(0);
    updateDeckDropTargets();
    updateShowControls(false);
    updateDeckRowMarkers();
    showStatusMessage(tr("Show stopped."), kShowStatusMs, QColor());
}

void PlayerWindow::playShowFromRow(int row)
{
    if (resolveShowRow(row) < 0) {
        return;
    }
    if (m_autoCrossfadeActive) {
        m_incomingEndedDuringFade = false;
        finishAutoCrossfade();
    }
    const int loadedRow = loadFirstPlayableRowFrom(m_deckA, row);
    if (loadedRow < 0) {
        return;
    }
    m_showPlaying = true;
    m_currentShowRow = loadedRow;
    m_nextShowRow = -1;
    m_currentDeck = m_deckA;
    m_nextDeck = m_deckB;
    m_nextDeckManual = false;
    moveCrossfader(0);
    m_currentDeck->play();
    prepareNextShowTrack();
    updateDeckRowMarkers();
    updateDeckDropTargets();
    m_lastLoadedDeck = m_currentDeck;
    refreshShowControls();
}

// ---- The order ----

bool PlayerWindow::isShowRowPlayable(int row) const
{
    const int index = resolveShowRow(row);
    return index >= 0 && m_tracks.at(index).fileExists;
}

int PlayerWindow::showRowUid(int row) const
{
    return row >= 0 && row < m_showEntries.size() ? m_showEntries.at(row).uid : 0;
}

int PlayerWindow::firstShowRowOf(int uid) const
{
    if (uid == 0) {
        return -1;
    }
    for (int row = 0; row < m_showEntries.size(); ++row) {
        if (m_showEntries.at(row).uid == uid) {
            return row;
        }
    }
    return -1;
}

int PlayerWindow::deckUid(const DeckWidget* deck) const
{
    return deck == m_deckA ? m_deckAUid : m_deckBUid;
}

int PlayerWindow::findNextShowRow()
{
    return nextShowRowAfter(m_currentShowRow, {});
}

int PlayerWindow::pickShuffleRow()
{
    return pickShuffleRowExcept({});
}

int PlayerWindow::nextShowRowAfter(int row, const QSet<int>& tried)
{
    const int count = int(m_showEntries.size());
    if (count == 0) {
        return -1;
    }
    if (m_playbackMode == 1) {
        return pickShuffleRowExcept(tried);
    }
    // From the row after, round to the row itself, which comes last.
    const int start = row + 1 < count && row + 1 >= 0 ? row + 1 : 0;
    for (int step = 0; step < count; ++step) {
        const int candidate = (start + step) % count;
        if (!tried.contains(candidate) && isShowRowPlayable(candidate)) {
            return candidate;
        }
    }
    return -1;
}

int PlayerWindow::pickShuffleRowExcept(const QSet<int>& tried)
{
    // A round ends once every row that can play has played; rows that cannot play would
    // otherwise end the show after the first round.
    bool roundComplete = true;
    for (int row = 0; row < m_showEntries.size() && roundComplete; ++row) {
        roundComplete = !isShowRowPlayable(row) || m_playedShowRows.contains(row);
    }
    if (roundComplete) {
        m_playedShowRows.clear();
        m_shuffleHistory.clear();
        if (m_currentShowRow >= 0) {
            m_playedShowRows.insert(m_currentShowRow);
            m_shuffleHistory.append(m_currentShowRow);
        }
    }

    QList<int> candidates;
    for (int row = 0; row < m_showEntries.size(); ++row) {
        const int uid = m_showEntries.at(row).uid;
        if (!m_playedShowRows.contains(row) && !tried.contains(row) && uid != m_deckAUid && uid != m_deckBUid &&
            isShowRowPlayable(row)) {
            candidates << row;
        }
    }
    if (candidates.isEmpty()) {
        return -1;
    }
    // Uniform: masked to the next power of two and drawn again while out of range.
    const quint64 count = quint64(candidates.size());
    quint64 mask = 1;
    while (mask < count) {
        mask <<= 1;
    }
    mask -= 1;
    quint64 value = 0;
    do {
        value = QRandomGenerator64::global()->generate64() & mask;
    } while (value >= count);
    return candidates.at(int(value));
}

// ---- Loading rows ----

bool PlayerWindow::loadShowRow(DeckWidget* deck, int row)
{
    const int index = resolveShowRow(row);
    if (index < 0) {
        return false;
    }
    const QString filePath = m_tracks.at(index).filePath;
    m_fadeTakenOver = false;
    loadTrackIntoDeck(deck, index);
    return deck->isLoaded() && deck->getFilePath() == filePath;
}

int PlayerWindow::loadFirstPlayableRowFrom(DeckWidget* deck, int start)
{
    const int count = int(m_showEntries.size());
    for (int step = 0; step < count; ++step) {
        const int row = (start + step) % count;
        if (isShowRowPlayable(row) && loadShowRow(deck, row)) {
            return row;
        }
    }
    return -1;
}

bool PlayerWindow::isNextDeckReady() const
{
    return m_nextDeck->isLoaded() && (m_nextDeckManual || m_nextShowRow >= 0);
}

void PlayerWindow::prepareNextShowTrack()
{
    if (m_nextDeckManual) {
        return;
    }
    QSet<int> tried;
    int row = findNextShowRow();
    while (row >= 0) {
        tried.insert(row);
        if (loadShowRow(m_nextDeck, row)) {
            m_nextShowRow = row;
            updateDeckRowMarkers();
            return;
        }
        row = nextShowRowAfter(row, tried);
    }
    // The track on air plays on; its end looks for a row again or ends the show.
    m_nextShowRow = -1;
}

// ---- Moving on ----

void PlayerWindow::playNextShowTrack()
{
    // A show emptied while it played has no next row: it ends, as at its last row, instead of
    // staying on with nothing to play.
    if (m_showEntries.isEmpty()) {
        if (m_showPlaying) {
            stopShowPlayback();
        }
        return;
    }
    if (isNextDeckReady()) {
        if (m_autoCrossfadeEnabled) {
            startAutoCrossfade();
        } else {
            advanceToNextTrack();
        }
        return;
    }
    // Nothing of the show waits on the next deck, whatever it may hold: a row is loaded first
    // and cut to, without a fade.
    QSet<int> tried;
    int row = findNextShowRow();
    while (row >= 0) {
        tried.insert(row);
        if (loadShowRow(m_nextDeck, row)) {
            m_nextShowRow = row;
            m_nextDeckManual = false;
            advanceToNextTrack();
            return;
        }
        row = nextShowRowAfter(row, tried);
    }
    stopShowPlayback();
}

void PlayerWindow::swapShowDecks()
{
    m_fadeTakenOver = false;
    std::swap(m_currentDeck, m_nextDeck);
    m_lastLoadedDeck = m_currentDeck;
}

void PlayerWindow::makePendingRowCurrent()
{
    if (m_nextShowRow >= 0) {
        m_currentShowRow = m_nextShowRow;
        if (m_playbackMode == 1) {
            m_playedShowRows.insert(m_currentShowRow);
            m_shuffleHistory.append(m_currentShowRow);
        }
    }
    m_nextShowRow = -1;
}

void PlayerWindow::moveCrossfader(int value)
{
    FloatSlider* slider = getCrossfaderSlider();
    if (!slider) {
        return;
    }
    if (slider->value() != value) {
        slider->setValue(value);
    } else {
        crossfaderSlider_valueChanged(value);
    }
}

void PlayerWindow::advanceToNextTrack()
{
    m_currentDeck->stop();
    swapShowDecks();
    const FloatSlider* slider = getCrossfaderSlider();
    moveCrossfader(m_currentDeck == m_deckB && slider ? slider->maximum() : 0);
    m_currentDeck->play();
    makePendingRowCurrent();
    m_nextDeckManual = false;
    prepareNextShowTrack();
    updateDeckRowMarkers();
    updateDeckDropTargets();
    refreshShowControls();
}

// ---- The automatic crossfade ----

void PlayerWindow::startAutoCrossfade()
{
    if (m_autoCrossfadeActive) {
        return;
    }
    if (!isNextDeckReady()) {
        playNextShowTrack();
        return;
    }
    if (!m_currentDeck->isPlaying()) {
        advanceToNextTrack();
        return;
    }
    FloatSlider* slider = getCrossfaderSlider();
    if (!slider) {
        advanceToNextTrack();
        return;
    }
    m_autoCrossfadeActive = true;
    m_incomingEndedDuringFade = false;
    m_nextDeck->play();
    m_autoCrossfadeFrom = slider->value();
    m_autoCrossfadeTo = m_currentDeck == m_deckA ? slider->maximum() : 0;
    // Read at every start: a change in the settings dialog applies to the next fade. A length
    // that is not a number (a hand-edited file) would never reach its end: no length at all.
    m_autoCrossfadeDuration = m_settings->playerSettings.crossfadeDuration;
    if (!std::isfinite(m_autoCrossfadeDuration)) {
        m_autoCrossfadeDuration = 0.0;
    }
    m_autoCrossfadeTimer->setInterval(fadeTickMs(m_autoCrossfadeDuration));
    m_autoCrossfadeStartMs = crossfadeClockMs();
    m_autoCrossfadeTimer->start();
    refreshShowControls();
}

void PlayerWindow::finishAutoCrossfade()
{
    m_autoCrossfadeTimer->stop();
    m_autoCrossfadeActive = false;
    FloatSlider* slider = getCrossfaderSlider();
    if (slider && slider->maximum() > 0) {
        Util::setValueQuietly(slider, m_autoCrossfadeTo);
        applyCrossfadePosition(double(m_autoCrossfadeTo) / double(slider->maximum()));
    }
    swapShowDecks();
    if (m_nextDeck->isPlaying()) {
        m_nextDeck->stop();
    }
    makePendingRowCurrent();
    m_nextDeckManual = false;
    prepareNextShowTrack();
    updateDeckRowMarkers();
    updateDeckDropTargets();
    refreshShowControls();
    // The deck now on air has nothing left to end: the show goes on from it as its end would
    // have, with the pause after the track when one is armed.
    const bool endOwed = std::exchange(m_incomingEndedDuringFade, false);
    if (endOwed && m_showPlaying && m_currentDeck->isLoaded() && !m_currentDeck->isPlaying()) {
        deckTrackFinished(m_currentDeck);
    }
}

void PlayerWindow::abandonAutoCrossfade()
{
    m_autoCrossfadeTimer->stop();
    m_autoCrossfadeActive = false;
    const FloatSlider* slider = getCrossfaderSlider();
    moveCrossfader(m_currentDeck == m_deckB && slider ? slider->maximum() : 0);
    refreshShowControls();
}

// ---- The operator's own next track ----

bool PlayerWindow::canLoadByHand(const DeckWidget* deck) const
{
    return !(m_showPlaying && deck == m_currentDeck && deck->isLoaded());
}

void PlayerWindow::onNextDeckLoadedByHand()
{
    if (!m_showPlaying) {
        return;
    }
    m_fadeTakenOver = false;
    // The fade was bringing in what the deck held; the deck on air keeps its level.
    if (m_autoCrossfadeActive) {
        abandonAutoCrossfade();
    }
    const int uid = deckUid(m_nextDeck);
    const int handRow = firstShowRowOf(uid);
    if (m_showEntries.isEmpty() || handRow < 0) {
        // Not in the show: it plays next, and the show keeps its order after it.
        m_nextDeckManual = true;
        m_nextShowRow = -1;
        updateDeckRowMarkers();
        return;
    }
    const int currentUid = showRowUid(m_currentShowRow);
    const int plannedRow = m_nextShowRow >= 0 ? m_nextShowRow : findNextShowRow();
    const int plannedUid = showRowUid(plannedRow);
    if (uid == currentUid || uid == plannedUid) {
        m_nextDeckManual = false;
        m_nextShowRow = handRow;
        updateDeckRowMarkers();
        return;
    }

    // The chosen track moves to where the planned one stood, which follows it.
    const ShowEntry entry = m_showEntries.takeAt(handRow);
    const int currentRow = firstShowRowOf(currentUid);
    const int plannedNow = plannedUid != 0 ? firstShowRowOf(plannedUid) : -1;
    int insertAt = int(m_showEntries.size());
    if (plannedNow >= 0) {
        insertAt = plannedNow;
    } else if (currentRow >= 0) {
        insertAt = currentRow + 1;
    }
    insertAt = std::clamp(insertAt, 0, int(m_showEntries.size()));
    m_showEntries.insert(insertAt, entry);
    remapShuffleRowsAfterMove(handRow, insertAt);
    m_currentShowRow = firstShowRowOf(currentUid);
    m_nextShowRow = firstShowRowOf(uid);
    m_nextDeckManual = false;
    refreshShowListTable();
    setShowDirty(true);
    saveAutosaveShow();
    updateDeckRowMarkers();
}

// ---- Rows and markers ----

void PlayerWindow::resyncShowRows(int currentUid, int nextUid)
{
    m_currentShowRow = firstShowRowOf(currentUid);
    m_nextShowRow = firstShowRowOf(nextUid);
    if (!m_showPlaying) {
        return;
    }
    if (m_autoCrossfadeActive || m_nextDeckManual) {
        updateDeckRowMarkers();
        return;
    }
    if (m_fadeTakenOver && m_nextDeck->isPlaying()) {
        // The operator fades the waiting deck in by hand: it is on air and goes on after the
        // track it fades from, as a track loaded by hand would, whatever the show now holds.
        m_nextDeckManual = m_nextShowRow < 0;
        updateDeckRowMarkers();
        return;
    }
    const int onNextDeck = m_nextDeck->isLoaded() ? deckUid(m_nextDeck) : 0;
    if (m_playbackMode == 1) {
        // Any playable track of the show is a fine shuffle choice: it stays.
        if (onNextDeck != 0 && isShowRowPlayable(firstShowRowOf(onNextDeck))) {
            updateDeckRowMarkers();
            return;
        }
    } else if (onNextDeck == showRowUid(findNextShowRow())) {
        updateDeckRowMarkers();
        return;
    }
    m_nextShowRow = -1;
    prepareNextShowTrack();
    updateDeckRowMarkers();
}

void PlayerWindow::updateDeckRowMarkers()
{
    int deckARow = -1;
    int deckBRow = -1;
    if (m_showPlaying && m_currentDeck && m_nextDeck) {
        const auto rowOnDeck = [this](int row, const DeckWidget* deck) {
            const int uid = deckUid(deck);
            return row >= 0 && row < m_showEntries.size() && m_showEntries.at(row).uid == uid ? row
                                                                                             : firstShowRowOf(uid);
        };
        const int currentRow = rowOnDeck(m_currentShowRow, m_currentDeck);
        const int nextRow = rowOnDeck(m_nextShowRow, m_nextDeck);
        deckARow = m_currentDeck == m_deckA ? currentRow : nextRow;
        deckBRow = m_currentDeck == m_deckA ? nextRow : currentRow;
    } else {
        deckARow = firstShowRowOf(m_deckAUid);
        deckBRow = firstShowRowOf(m_deckBUid);
    }
    ShowListItemDelegate* showDelegate = m_showListWidget->getItemDelegate();
    showDelegate->deckARow = deckARow;
    showDelegate->deckBRow = deckBRow;
    m_showListWidget->getShowTable()->viewport()->update();

    const auto lastTrackOf = [this](int uid) {
        if (uid == 0) {
            return -1;
        }
        for (int index = int(m_tracks.size()) - 1; index >= 0; --index) {
            if (m_tracks.at(index).uid == uid) {
                return index;
            }
        }
        return -1;
    };
    LibraryItemDelegate* libraryDelegate = m_libraryWidget->getItemDelegate();
    libraryDelegate->deckARow = lastTrackOf(m_deckAUid);
    libraryDelegate->deckBRow = lastTrackOf(m_deckBUid);
    m_libraryWidget->getLibraryTable()->viewport()->update();
}

void PlayerWindow::updateDeckDropTargets()
{
    if (m_showPlaying && m_currentDeck && m_nextDeck) {
        m_currentDeck->setDropEnabled(!m_currentDeck->isLoaded());
        m_nextDeck->setDropEnabled(true);
    } else {
        m_deckA->setDropEnabled(true);
        m_deckB->setDropEnabled(true);
    }
}
