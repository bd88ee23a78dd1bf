// The MIDI commands' targets: each of the 32 command names of the settings store tied to the
// button or slider it drives. The handler acts only on commands that carry a widget; the
// bindings are made once, at start, after the mixer and player windows exist.

#include "MainWindow.h"

#include <QDebug>

#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui_MainWindow.h"

namespace {

// The player's deck of this index (0 deck A, 1 deck B); null when the window has none.
DeckWidget* findDeck(PlayerWindow* playerWindow, int deckIndex)
{
    if (!playerWindow) {
        return nullptr;
    }
    for (DeckWidget* deck : playerWindow->findChildren<DeckWidget*>()) {
        if (deck->getDeckIndex() == deckIndex) {
            return deck;
        }
    }
    return nullptr;
}

} // namespace

void MainWindow::registerMIDICommands()
{
    DeckWidget* deckA = findDeck(m_playerWindow, 0);
    DeckWidget* deckB = findDeck(m_playerWindow, 1);
    // The order is the handler's list order, and so the tie-break when two commands match
    // one message: the first registered wins.
    const QList<QPair<QString, QWidget*>> bindings = {
        {MIDICmd::ConnectAllStations, ui->goLiveButton},
        {MIDICmd::DisconnectAllStations, ui->goOfflineButton},
        {MIDICmd::ConnectDisconnectAllStations, &m_toggleLiveButton},
        {MIDICmd::StartRecording, ui->startRecordingButton},
        {MIDICmd::StopRecording, ui->stopRecordingButton},
        {MIDICmd::StartStopRecording, &m_toggleRecordingButton},
        {MIDICmd::Input1Gain, m_mixerWindow->input1GainSlider()},
        {MIDICmd::Input2Gain, m_mixerWindow->input2GainSlider()},
        {MIDICmd::AudioPlayerGain, m_mixerWindow->playerGainSlider()},
        {MIDICmd::RavixLinkGain, m_mixerWindow->ravixLinkGainSlider()},
        {MIDICmd::StreamingGain, m_mixerWindow->streamingGainSlider()},
        {MIDICmd::RecordingGain, m_mixerWindow->recordingGainSlider()},
        {MIDICmd::MonitorGain, m_mixerWindow->monitorGainSlider()},
        {MIDICmd::MasterGain, m_mixerWindow->masterGainSlider()},
        {MIDICmd::Crossfader, m_mixerWindow->crossFaderSlider()},
        {MIDICmd::MuteUnmuteInput1, m_mixerWindow->input1MuteButton()},
        {MIDICmd::MuteUnmuteInput2, m_mixerWindow->input2MuteButton()},
        {MIDICmd::MuteUnmuteAudioPlayer, m_mixerWindow->playerMuteButton()},
        {MIDICmd::MuteUnmuteRavixLink, m_mixerWindow->ravixLinkMuteButton()},
        {MIDICmd::MuteUnmuteStreaming, m_mixerWindow->streamingMuteButton()},
        {MIDICmd::MuteUnmuteRecording, m_mixerWindow->recordingMuteButton()},
        {MIDICmd::MuteUnmuteMonitor, m_mixerWindow->monitorMuteButton()},
        {MIDICmd::DeckAPlayPause, deckA ? deckA->getPlayPauseButton() : nullptr},
        {MIDICmd::DeckAStop, deckA ? deckA->getStopButton() : nullptr},
        {MIDICmd::DeckAVolume, deckA ? deckA->getVolumeSlider() : nullptr},
        {MIDICmd::DeckALive, deckA ? deckA->getOnAirButton() : nullptr},
        {MIDICmd::DeckBPlayPause, deckB ? deckB->getPlayPauseButton() : nullptr},
        {MIDICmd::DeckBStop, deckB ? deckB->getStopButton() : nullptr},
        {MIDICmd::DeckBVolume, deckB ? deckB->getVolumeSlider() : nullptr},
        {MIDICmd::DeckBLive, deckB ? deckB->getOnAirButton() : nullptr},
        {MIDICmd::StartStopShow, m_playerWindow->getShowPlayStopButton()},
        {MIDICmd::AudioPlayerCrossfader, m_playerWindow->getCrossfaderSlider()},
    };
    for (const auto& [commandName, widget] : bindings) {
        bindMIDICommand(commandName, widget);
    }
}

void MainWindow::bindMIDICommand(const QString& commandName, QWidget* widget)
{
    // Exact, case-sensitive: a stored "deck a stop" names no command.
    const int index = m_settings->findMIDICommandIndex(commandName);
    if (index < 0) {
        qWarning().noquote() << QStringLiteral("MIDI command \"%1\" not found in commandList").arg(commandName);
        return;
    }
    MIDICommandHandler::MIDICommand command = m_settings->midiControlSettings.MIDICommands.at(index);
    command.widget = widget;
    // A second registration of a name is refused and recorded by the handler.
    m_midiCommandHandler->registerCommand(command);
}
