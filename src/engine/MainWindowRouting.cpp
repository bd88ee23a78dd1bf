// Where the effects sit in the graph, what the monitor plays, and the player's Cue taking the
// monitor over.

#include "ui/main/MainWindow.h"

#include <functional>

#include <QDebug>
#include <QMessageBox>

#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/widgets/MixerWindow.h"

namespace {

const QString kCueMixerNodeName = QStringLiteral("cue monitor mixer");
const QString kMonitorMuxNodeName = QStringLiteral("monitor mux");
// The mux input the cue monitor mixer feeds.
constexpr int kCueMixInput = 7;
// The cue monitor mixer's input of the soundboard; the decks' are their index.
constexpr int kSoundboardCueInput = 2;

// A Cue switched on or off: cueInput is the cue monitor mixer's input of that Cue, and
// switchCueOff switches that Cue off again through the player, which reports it back here.
void changeCue(MainWindow& window, int cueInput, bool on, const std::function<void()>& switchCueOff)
{
    PlayerWindow* player = window.playerWindow();
    if (!player) {
        return;
    }
    if (auto* cueMixer = window.node<APMixerNode>(kCueMixerNodeName)) {
        cueMixer->setInputMuteState(!on, cueInput);
    }
    auto* mux = window.node<APMuxNode>(kMonitorMuxNodeName);
    if (!on) {
        if (player->isAnyCueActive()) {
            return;
        }
        // When a monitor button took the monitor over and ended the Cues, that button stays:
        // only a monitor the cue mix still holds is given back.
        if (!mux || mux->getSelectedInput() == kCueMixInput) {
            window.restoreMonitorSelection(window.monitorSelectionBeforeCue);
        }
        window.monitorSelectionBeforeCue = 0;
        return;
    }
    if (!mux) {
        return;
    }
    // Only the first of several Cues remembers the button: the later ones find it cleared.
    if (player->getActiveCueCount() == 1) {
        window.monitorSelectionBeforeCue = window.monitorSelectionIndex();
    }
    mux->setSelectedInput(kCueMixInput);
    window.mixerWindow()->clearMonitorSelection();
    if (!window.confirmMonitorUnmuted()) {
        switchCueOff();
    }
}

} // namespace

void MainWindow::insertEffectsBetweenNodes(APBaseNode* sourceNode, int sourcePort, APBaseNode* destinationNode,
                                           int destinationPort, const QString& position)
{
    const SettingsManager* settings = SettingsManager::instance();
    QList<APBaseNode*> effects;
    auto add = [&effects](APBaseNode* effect, const char* logLine) {
        // A word named twice would connect its node twice: only its first place counts.
        if (!effect || effects.contains(effect)) {
            qDebug() << "Effect already in the chain, not added again";
            return;
        }
        effects.append(effect);
        qDebug() << logLine;
    };
    // Empty parts and unknown words add nothing.
    const QStringList order = settings->audioSettings.effectsOrder.split(QLatin1Char(','));
    for (const QString& word : order) {
        if (word == QLatin1String("eq") && settings->equalizerSettings.routing == position) {
            add(findNode(QStringLiteral("equalizer")), "Added equalizer node to effect chain");
        } else if (word == QLatin1String("comp") && settings->compressorSettings.routing == position) {
            add(findNode(QStringLiteral("compressor")), "Added compressor node to effect chain");
        } else if (word == QLatin1String("lim") && settings->limiterSettings.routing == position) {
            add(findNode(QStringLiteral("limiter")), "Added limiter node to effect chain");
        }
    }
    // The rack follows the built-in effects, whatever the order says.
    APBaseNode* rack = findNode(QStringLiteral("vst3 rack"));
    if (rack && settings->vst3FxSettings.routing == position) {
        effects.append(rack);
        qDebug() << "Added VST3 rack node to effect chain";
    }

    if (effects.isEmpty()) {
        m_engine->connectNodes(sourceNode, sourcePort, destinationNode, destinationPort);
        qDebug() << "Connected source directly to destination";
        return;
    }
    m_engine->connectNodes(sourceNode, sourcePort, effects.first(), 0);
    qDebug() << "Connected source to first effect";
    for (int index = 0; index + 1 < effects.size(); ++index) {
        m_engine->connectNodes(effects.at(index), 0, effects.at(index + 1), 0);
        qDebug() << "Connected effect" << index << "to effect" << index + 1;
    }
    m_engine->connectNodes(effects.last(), 0, destinationNode, destinationPort);
    qDebug() << "Connected last effect to destination";
}

void MainWindow::selectMonitorInput(const SettingsManager::AudioSettings& audioSettings)
{
    auto* mux = node<APMuxNode>(QStringLiteral("monitor mux"));
    if (!mux) {
        return;
    }
    // The device names come from the settings only; a tap whose splitter was not built is
    // refused by the mux.
    const SettingsManager::MixerSettings& mixer = SettingsManager::instance()->mixerSettings;
    int input = -1;
    if (mixer.input1MonitorEnabled && !audioSettings.input1.deviceName.isEmpty()) {
        input = 1;
        qDebug() << "Selected input 1 monitor";
    } else if (mixer.input2MonitorEnabled && !audioSettings.input2.deviceName.isEmpty()) {
        input = 3;
        qDebug() << "Selected input 2 monitor";
    } else if (mixer.playerMonitorEnabled) {
        input = 6;
        qDebug() << "Selected file monitor";
    } else if (mixer.remoteMonitorEnabled) {
        input = 8;
        qDebug() << "Selected RAVIX Link monitor";
    } else if (mixer.streamingMonitorEnabled) {
        input = 4;
        qDebug() << "Selected streaming monitor";
    } else if (mixer.recordingMonitorEnabled) {
        input = 5;
        qDebug() << "Selected recording monitor";
    }
    if (input < 0) {
        qDebug() << "No monitor source selected";
        mux->setSelectedInput(-1);
        return;
    }
    mux->setSelectedInput(input);
    // A monitor button ends cueing without giving an earlier selection back.
    monitorSelectionBeforeCue = 0;
    if (m_playerWindow) {
        m_playerWindow->clearAllCues();
    }
}

void MainWindow::connectMonitorOutput(APBaseNode* sourceNode, int sourcePort)
{
    APBaseNode* gain = findNode(QStringLiteral("monitor gain"));
    APBaseNode* splitter = findNode(QStringLiteral("monitor splitter"));
    APBaseNode* resampler = findNode(QStringLiteral("monitor resampler"));
    APBaseNode* sink = findNode(QStringLiteral("monitor"));
    m_engine->connectNodes(sourceNode, sourcePort, gain, 0);
    m_engine->connectNodes(gain, 0, splitter, 0);
    if (resampler) {
        m_engine->connectNodes(splitter, 0, resampler, 0);
        m_engine->connectNodes(resampler, 0, sink, 0);
    } else {
        m_engine->connectNodes(splitter, 0, sink, 0);
    }
    m_engine->connectNodes(splitter, 1, findNode(QStringLiteral("monitor interleaver")), 0);
    m_engine->connectNodes(findNode(QStringLiteral("monitor interleaver")), 0, findNode(QStringLiteral("monitor signal sink")),
                 0);
}

void MainWindow::applyCueState()
{
    auto* cueMixer = node<APMixerNode>(kCueMixerNodeName);
    auto* mux = node<APMuxNode>(kMonitorMuxNodeName);
    if (!cueMixer || !mux || !m_playerWindow) {
        return;
    }
    cueMixer->setInputMuteState(!m_playerWindow->isDeckCueActive(0), 0);
    cueMixer->setInputMuteState(!m_playerWindow->isDeckCueActive(1), 1);
    cueMixer->setInputMuteState(!m_playerWindow->isSoundboardCueActive(), kSoundboardCueInput);
    if (m_playerWindow->isAnyCueActive()) {
        mux->setSelectedInput(kCueMixInput);
    }
}

int MainWindow::monitorSelectionIndex() const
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

bool MainWindow::confirmMonitorUnmuted()
{
    if (!SettingsManager::instance()->mixerSettings.monitorMuted) {
        return true;
    }
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Monitor muted"), tr("The monitor channel is muted.\n\nUnmute the monitor channel now?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        return false;
    }
    // The mixer announces the mute change, which reaches "monitor gain" through its mute wiring.
    m_mixerWindow->setMonitorMuted(false);
    return true;
}

void MainWindow::restoreMonitorSelection(int index)
{
    switch (index) {
    case 0:
        if (auto* mux = node<APMuxNode>(kMonitorMuxNodeName)) {
            mux->setSelectedInput(-1);
        }
        break;
    case 1:
        m_mixerWindow->selectInput1Monitor();
        break;
    case 2:
        m_mixerWindow->selectInput2Monitor();
        break;
    case 3:
        m_mixerWindow->selectPlayerMonitor();
        break;
    case 4:
        m_mixerWindow->selectRavixLinkMonitor();
        break;
    case 5:
        m_mixerWindow->selectStreamingMonitor();
        break;
    case 6:
        m_mixerWindow->selectRecordingMonitor();
        break;
    default:
        break;
    }
}

void MainWindow::onMonitorSelectionChanged()
{
    selectMonitorInput(SettingsManager::instance()->audioSettings);
    if (monitorSelectionIndex() == 0 || confirmMonitorUnmuted()) {
        return;
    }
    m_mixerWindow->clearMonitorSelection();
    if (auto* mux = node<APMuxNode>(kMonitorMuxNodeName)) {
        mux->setSelectedInput(-1);
    }
}

void MainWindow::onDeckCueChanged(int deckIndex, bool on)
{
    // The player has two decks; anything else names no input of the cue mixer.
    if (deckIndex != 0 && deckIndex != 1) {
        return;
    }
    changeCue(*this, deckIndex, on, [this, deckIndex] { m_playerWindow->setDeckCueActive(deckIndex, false); });
}

void MainWindow::onSoundboardCueChanged(bool on)
{
    changeCue(*this, kSoundboardCueInput, on, [this] { m_playerWindow->setSoundboardCueActive(false); });
}
