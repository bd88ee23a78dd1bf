// What the monitor buttons choose for the engine's monitor, and the player's Cue taking the
// monitor over.

#include "ui/main/MonitorCue.h"

#include <functional>

#include <QDebug>
#include <QMessageBox>

#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"

namespace {

const QString kCueMixerNodeName = QStringLiteral("cue monitor mixer");
const QString kMonitorMuxNodeName = QStringLiteral("monitor mux");
// The mux input the cue monitor mixer feeds.
constexpr int kCueMixInput = 7;
// The cue monitor mixer's input of the soundboard; the decks' are their index.
constexpr int kSoundboardCueInput = 2;

} // namespace

MonitorCue::MonitorCue(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
}

StationEngine& MonitorCue::engine() const
{
    return *m_window.engine();
}

void MonitorCue::selectMonitorInput(const SettingsManager::AudioSettings& audioSettings)
{
    if (engine().selectMonitorInput(audioSettings)) {
        resetCuesForMonitorButton();
    }
}

void MonitorCue::resetCuesForMonitorButton()
{
    // A monitor button ends cueing without giving an earlier selection back.
    m_monitorSelectionBeforeCue = 0;
    if (m_window.m_playerWindow) {
        m_window.m_playerWindow->clearAllCues();
    }
}

void MonitorCue::applyCueState()
{
    auto* cueMixer = engine().node<APMixerNode>(kCueMixerNodeName);
    auto* mux = engine().node<APMuxNode>(kMonitorMuxNodeName);
    if (!cueMixer || !mux || !m_window.m_playerWindow) {
        return;
    }
    cueMixer->setInputMuteState(!m_window.m_playerWindow->isDeckCueActive(0), 0);
    cueMixer->setInputMuteState(!m_window.m_playerWindow->isDeckCueActive(1), 1);
    cueMixer->setInputMuteState(!m_window.m_playerWindow->isSoundboardCueActive(), kSoundboardCueInput);
    if (m_window.m_playerWindow->isAnyCueActive()) {
        mux->setSelectedInput(kCueMixInput);
    }
}

int MonitorCue::monitorSelectionIndex() const
{
    const SettingsManager::MixerSettings& mixer = SettingsManager::instance()->mixerSettings;
    const bool flags[] = {mixer.input1MonitorEnabled, mixer.input2MonitorEnabled,   mixer.playerMonitorEnabled,
                          mixer.remoteMonitorEnabled, mixer.streamingMonitorEnabled, mixer.recordingMonitorEnabled};
    for (int index = 0; index < static_cast<int>(std::size(flags)); ++index) {
        if (flags[index]) {
            return index + 1;
        }
    }
    return 0;
}

bool MonitorCue::confirmMonitorUnmuted()
{
    if (!SettingsManager::instance()->mixerSettings.monitorMuted) {
        return true;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        &m_window, MainWindow::tr("Monitor muted"),
        MainWindow::tr("The monitor channel is muted.\n\nUnmute the monitor channel now?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        return false;
    }
    // The mixer announces the mute change, which reaches "monitor gain" through its mute wiring.
    m_window.m_mixerWindow->setMonitorMuted(false);
    return true;
}

void MonitorCue::restoreMonitorSelection(int index)
{
    switch (index) {
    case 0:
        if (auto* mux = engine().node<APMuxNode>(kMonitorMuxNodeName)) {
            mux->setSelectedInput(-1);
        }
        break;
    case 1:
        m_window.m_mixerWindow->selectInput1Monitor();
        break;
    case 2:
        m_window.m_mixerWindow->selectInput2Monitor();
        break;
    case 3:
        m_window.m_mixerWindow->selectPlayerMonitor();
        break;
    case 4:
        m_window.m_mixerWindow->selectRavixLinkMonitor();
        break;
    case 5:
        m_window.m_mixerWindow->selectStreamingMonitor();
        break;
    case 6:
        m_window.m_mixerWindow->selectRecordingMonitor();
        break;
    default:
        break;
    }
}

void MonitorCue::onMonitorSelectionChanged()
{
    selectMonitorInput(SettingsManager::instance()->audioSettings);
    if (monitorSelectionIndex() == 0 || confirmMonitorUnmuted()) {
        return;
    }
    m_window.m_mixerWindow->clearMonitorSelection();
    if (auto* mux = engine().node<APMuxNode>(kMonitorMuxNodeName)) {
        mux->setSelectedInput(-1);
    }
}

void MonitorCue::onDeckCueChanged(int deckIndex, bool on)
{
    // The player has two decks; anything else names no input of the cue mixer.
    if (deckIndex != 0 && deckIndex != 1) {
        return;
    }
    changeCue(deckIndex, on, [this, deckIndex] { m_window.m_playerWindow->setDeckCueActive(deckIndex, false); });
}

void MonitorCue::onSoundboardCueChanged(bool on)
{
    changeCue(kSoundboardCueInput, on, [this] { m_window.m_playerWindow->setSoundboardCueActive(false); });
}

void MonitorCue::changeCue(int cueInput, bool on, const std::function<void()>& switchCueOff)
{
    PlayerWindow* player = m_window.playerWindow();
    if (!player) {
        return;
    }
    if (auto* cueMixer = engine().node<APMixerNode>(kCueMixerNodeName)) {
        cueMixer->setInputMuteState(!on, cueInput);
    }
    auto* mux = engine().node<APMuxNode>(kMonitorMuxNodeName);
    if (!on) {
        if (player->isAnyCueActive()) {
            return;
        }
        // When a monitor button took the monitor over and ended the Cues, that button stays:
        // only a monitor the cue mix still holds is given back.
        if (!mux || mux->getSelectedInput() == kCueMixInput) {
            restoreMonitorSelection(m_monitorSelectionBeforeCue);
        }
        m_monitorSelectionBeforeCue = 0;
        return;
    }
    if (!mux) {
        return;
    }
    // Only the first of several Cues remembers the button: the later ones find it cleared.
    if (player->getActiveCueCount() == 1) {
        m_monitorSelectionBeforeCue = monitorSelectionIndex();
    }
    mux->setSelectedInput(kCueMixInput);
    m_window.mixerWindow()->clearMonitorSelection();
    if (!confirmMonitorUnmuted()) {
        switchCueOff();
    }
}
