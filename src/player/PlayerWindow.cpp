#include "player/PlayerWindow.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/SettingsManager.h"
#include "player/DeckWidget.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/StationStatusWidget.h"

PlayerWindow::PlayerWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Audio Player"));
    auto* layout = new QVBoxLayout(this);
    m_stationStatus = new StationStatusWidget(this);
    m_stationStatus->setObjectName(QStringLiteral("stationStatusDock"));
    layout->addWidget(m_stationStatus);
    connect(m_stationStatus, &StationStatusWidget::connectAllRequested, this, &PlayerWindow::connectAllRequested);
    connect(m_stationStatus, &StationStatusWidget::disconnectAllRequested, this,
            &PlayerWindow::disconnectAllRequested);
    connect(m_stationStatus, &StationStatusWidget::showMainWindowRequested, this,
            &PlayerWindow::showMainWindowRequested);
    connect(m_stationStatus, &StationStatusWidget::showMixerRequested, this, &PlayerWindow::showMixerRequested);
    connect(m_stationStatus, &StationStatusWidget::showSettingsRequested, this,
            &PlayerWindow::openPlayerSettingsRequested);

    // The MIDI targets of the decks, the show list and the deck crossfader.
    for (int deckIndex = 0; deckIndex < 2; ++deckIndex) {
        auto* deck = new DeckWidget(this);
        deck->setDeckIndex(deckIndex);
        deck->hide();
    }
    m_showPlayStopButton = new QPushButton(this);
    m_showPlayStopButton->setObjectName(QStringLiteral("playStopButton"));
    m_showPlayStopButton->hide();
    m_crossfaderSlider = new FloatSlider(this);
    m_crossfaderSlider->hide();
}

PlayerWindow::~PlayerWindow() = default;

QString PlayerWindow::getAutosaveShowPath()
{
    return SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::Create);
}

void PlayerWindow::setDeckNodes(APFileSourceNode* deckASource, APGainNode* deckAGain, APFileSourceNode* deckBSource,
                                APGainNode* deckBGain, APSignalSinkNode* deckASignalSink,
                                APSignalSinkNode* deckBSignalSink, APGainNode* deckACrossfadeGain,
                                APGainNode* deckBCrossfadeGain)
{
    m_deckNodes = {deckASource,     deckAGain,       deckBSource,        deckBGain,
                   deckASignalSink, deckBSignalSink, deckACrossfadeGain, deckBCrossfadeGain};
}

void PlayerWindow::setSoundboardNodes(APFileSourceNode* source, APGainNode* gain, APSignalSinkNode* signalSink,
                                      APGainNode* onAirGain)
{
    m_soundboardNodes = {source, gain, signalSink, onAirGain};
}

PlayerWindow::DeckStates PlayerWindow::saveDeckStates() const
{
    return m_deckStates;
}

void PlayerWindow::restoreDeckStates(const DeckStates& states)
{
    m_deckStates = states;
    ++m_restoreDeckStatesCount;
}

void PlayerWindow::restoreSession()
{
    m_isSessionRestored = true;
}

bool PlayerWindow::isDeckCueActive(int deckIndex) const
{
    return deckIndex >= 0 && deckIndex < 2 && m_deckCue[deckIndex];
}

bool PlayerWindow::isAnyCueActive() const
{
    return getActiveCueCount() > 0;
}

int PlayerWindow::getActiveCueCount() const
{
    return int(m_deckCue[0]) + int(m_deckCue[1]) + int(m_soundboardCue);
}

void PlayerWindow::setDeckCueActive(int deckIndex, bool on)
{
    if (deckIndex < 0 || deckIndex >= 2 || m_deckCue[deckIndex] == on) {
        return;
    }
    m_deckCue[deckIndex] = on;
    emit deckCueChanged(deckIndex, on);
}

void PlayerWindow::setSoundboardCueActive(bool on)
{
    if (m_soundboardCue == on) {
        return;
    }
    m_soundboardCue = on;
    emit soundboardCueChanged(on);
}

void PlayerWindow::clearAllCues()
{
    setDeckCueActive(0, false);
    setDeckCueActive(1, false);
    setSoundboardCueActive(false);
}

void PlayerWindow::setCueAvailable(bool available)
{
    m_cueAvailable = available;
    if (!available) {
        clearAllCues();
    }
}

void PlayerWindow::updateStationStatus(int enabledStations, int connectedStations, int totalListeners,
                                       int overallState)
{
    m_lastStationStatus = {enabledStations, connectedStations, totalListeners, overallState};
    ++m_stationStatusUpdates;
    if (m_stationStatus) {
        m_stationStatus->setStatus(enabledStations, connectedStations, totalListeners, overallState);
    }
}

void PlayerWindow::setConnectAllEnabled(bool enabled)
{
    m_isConnectAllEnabled = enabled;
    m_stationStatus->setConnectAllEnabled(enabled);
}

void PlayerWindow::setDisconnectAllEnabled(bool enabled)
{
    m_isDisconnectAllEnabled = enabled;
    m_stationStatus->setDisconnectAllEnabled(enabled);
}
