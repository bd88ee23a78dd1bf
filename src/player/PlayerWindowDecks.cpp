// The decks and the soundboard in the broadcast: the graph nodes the station engine hands over
// around every rebuild, the deck states carried across it, the equal-power crossfader that only
// lets a LIVE deck through, the automatic crossfade's tick, the crossfader slider's mouse
// handling and the on-air report of a deck track.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QEvent>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "core/Util.h"
#include "library/ui/AudioLibraryWidget.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/FloatSlider.h"

namespace {

// A deck that loses its source node in a teardown must not keep a file open on the old node.
void unloadDeck(DeckWidget* deck)
{
    APFileSourceNode* source = deck->getSourceNode();
    if (!source) {
        return;
    }
    if (deck->isPlaying()) {
        deck->stop();
    }
    if (source->isFileOpen()) {
        source->closeFile();
    }
}

} // namespace

void PlayerWindow::connectDeckReactions()
{
    for (DeckWidget* deck : {m_deckA, m_deckB}) {
        connect(deck, &DeckWidget::onAirChanged, this, [this, deck](bool on) {
            const bool isA = deck == m_deckA;
            onDeckOnAirChanged(deck, isA ? m_deckATitle : m_deckBTitle, isA ? m_deckAArtist : m_deckBArtist, on);
        });
        connect(deck, &DeckWidget::playStateChanged, this, [this, deck](bool playing) {
            updateShowControls(m_currentDeck && m_currentDeck->isPlaying());
            if (playing && deck->isOnAir()) {
                const bool isA = deck == m_deckA;
                m_onAirTitle = isA ? m_deckATitle : m_deckBTitle;
                m_onAirArtist = isA ? m_deckAArtist : m_deckBArtist;
                emit deckTrackStartedOnAir(m_onAirTitle, m_onAirArtist);
            }
        });
    }
    connect(m_soundboard, &SoundboardWidget::onAirChanged, this, [this](bool on) {
        if (m_soundboardOnAirGain) {
            m_soundboardOnAirGain->setLinearGain(on ? 1.0 : 0.0);
        }
    });
    if (FloatSlider* slider = getCrossfaderSlider()) {
        connect(slider, &QSlider::valueChanged, this, &PlayerWindow::crossfaderSlider_valueChanged);
    }
    connect(m_autoCrossfadeTimer, &QTimer::timeout, this, &PlayerWindow::autoCrossfadeTick);
}

void PlayerWindow::setDeckNodes(APFileSourceNode* deckASource, APGainNode* deckAGain, APFileSourceNode* deckBSource,
                                APGainNode* deckBGain, APSignalSinkNode* deckASignalSink,
                                APSignalSinkNode* deckBSignalSink, APGainNode* deckACrossfadeGain,
                                APGainNode* deckBCrossfadeGain)
{
    if (!deckASource) {
        unloadDeck(m_deckA);
    }
    if (!deckBSource) {
        unloadDeck(m_deckB);
    }
    m_deckA->setSourceNode(deckASource);
    m_deckA->setGainNode(deckAGain);
    m_deckA->setSignalSinkNode(deckASignalSink);
    m_deckB->setSourceNode(deckBSource);
    m_deckB->setGainNode(deckBGain);
    m_deckB->setSignalSinkNode(deckBSignalSink);
    m_deckACrossfadeGain = deckACrossfadeGain;
    m_deckBCrossfadeGain = deckBCrossfadeGain;
    crossfaderSlider_valueChanged(0);
}

void PlayerWindow::setSoundboardNodes(APFileSourceNode* source, APGainNode* gain, APSignalSinkNode* signalSink,
                                      APGainNode* onAirGain)
{
    if (!source) {
        m_soundboard->stopPlayback();
    }
    m_soundboard->setSourceNode(source);
    m_soundboard->setGainNode(gain);
    m_soundboard->setSignalSinkNode(signalSink);
    // Its LIVE button sets the on-air gain when toggled; the new node keeps the graph's value.
    m_soundboardOnAirGain = onAirGain;
}

PlayerWindow::DeckStates PlayerWindow::saveDeckStates() const
{
    return {m_deckA->getState(), m_deckB->getState(), m_lastLoadedLibraryRow};
}

void PlayerWindow::restoreDeckStates(const DeckStates& states)
{
    const bool isDeckARestored = m_deckA->restoreState(states.deckA);
    const bool isDeckBRestored = m_deckB->restoreState(states.deckB);
    m_lastLoadedLibraryRow = states.lastLoadedLibraryRow;
    crossfaderSlider_valueChanged(0);
    // A track whose file is gone by the rebuild leaves its deck empty: a running show moves
    // on from it as from an eject, instead of waiting for its end.
    if (!isDeckARestored) {
        m_deckAUid = 0;
        showDeckEjected(m_deckA);
    }
    if (!isDeckBRestored) {
        m_deckBUid = 0;
        showDeckEjected(m_deckB);
    }
}

void PlayerWindow::crossfaderSlider_valueChanged(int)
{
    // The law reads the slider itself: callers without a new value pass any.
    const FloatSlider* slider = getCrossfaderSlider();
    if (!slider || slider->maximum() <= 0) {
        return;
    }
    applyCrossfadePosition(double(slider->value()) / double(slider->maximum()));
}

void PlayerWindow::applyCrossfadePosition(double position)
{
    const double x = position * M_PI * 0.5;
    if (m_deckACrossfadeGain) {
        m_deckACrossfadeGain->setLinearGain(m_deckA->isOnAir() ? std::cos(x) : 0.0);
    }
    if (m_deckBCrossfadeGain) {
        m_deckBCrossfadeGain->setLinearGain(m_deckB->isOnAir() ? std::sin(x) : 0.0);
    }
}

void PlayerWindow::onDeckOnAirChanged(DeckWidget* deck, const QString& title, const QString& artist, bool on)
{
    crossfaderSlider_valueChanged(0);
    if (on && deck->isPlaying()) {
        m_onAirTitle = title;
        m_onAirArtist = artist;
        emit deckTrackStartedOnAir(title, artist);
    }
}

void PlayerWindow::autoCrossfadeTick()
{
    FloatSlider* slider = getCrossfaderSlider();
    if (!slider || slider->maximum() <= 0 || m_autoCrossfadeDuration <= 0.0) {
        // Nothing to interpolate: the fade is over at once.
        finishAutoCrossfade();
        return;
    }
    const double t = double(crossfadeClockMs() - m_autoCrossfadeStartMs) / 1000.0 / m_autoCrossfadeDuration;
    const double f = std::min(1.0, t);
    const double maximum = slider->maximum();
    const double from = m_autoCrossfadeFrom / maximum;
    const double to = m_autoCrossfadeTo / maximum;
    applyCrossfadePosition(from + f * (to - from));

    const int value = m_autoCrossfadeFrom + int(std::lround(f * double(m_autoCrossfadeTo - m_autoCrossfadeFrom)));
    if (value != slider->value()) {
        Util::setValueQuietly(slider, value);
    }
    if (t >= 1.0) {
        finishAutoCrossfade();
    }
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event)
{
    FloatSlider* slider = getCrossfaderSlider();
    if (slider && watched == slider) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            if (m_autoCrossfadeActive) {
                // The operator takes over: the fade stays where it stands, and the next position
                // report must not start it again.
                m_autoCrossfadeTimer->stop();
                m_autoCrossfadeActive = false;
                m_fadeTakenOver = true;
            }
            if (type == QEvent::MouseButtonDblClick) {
                // Centred, not reset to the slider's default nor moved by a page step.
                slider->setValue(slider->maximum() / 2);
                return true;
            }
        }
    }
    // The tables' drags and drops (PlayerWindowDragDrop.cpp).
    if (watched == m_libraryWidget->getLibraryTable()->viewport() && libraryViewportEvent(event)) {
        return true;
    }
    if (watched == m_showListWidget->getShowTable()->viewport() && showViewportEvent(event)) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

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
