// The window's widgets on each new graph the engine builds: the meters fed from its signal sinks,
// the effects dialog's and the mixer's controls moving its nodes, the player handed its decks'
// and soundboard's nodes; and the effects dialog's VST3 edits applied to the engine's rack.

#include "ui/main/GraphWiring.h"

#include <QDebug>
#include <QLabel>
#include <QMetaObject>

#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/CompMeterWidget.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MonitorCue.h"
#include "ui/widgets/MeterFeed.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// A strip's gain and mute on its gain node. The node is the receiver, so both run queued on
// the processing thread in the order the controls sent them, and end with the node's graph.
void connectGainStrip(MixerWindow* mixer, void (MixerWindow::*gainChanged)(double),
                      void (MixerWindow::*muteClicked)(bool), APGainNode* gainNode)
{
    // The lookup gives null when the current graph has no gain node of that name. The strip's
    // controls then stay unconnected for this graph, and the callers need no check of their own.
    if (!gainNode) {
        return;
    }
    // No disconnect is needed before this, unlike for receivers that outlive a graph: the
    // connections to an earlier graph's gain node ended with that node, so a rebuild does not
    // stack them up.
    QObject::connect(mixer, gainChanged, gainNode, &APGainNode::setLogGain);
    QObject::connect(mixer, muteClicked, gainNode, &APGainNode::setMuteState);
}

// A gain-reduction level for one of the effects dialog's meters: handled on the meter's
// thread, which posts it on to the meter's slot.
template<typename Node>
void connectEffectMeter(Node* effectNode, void (Node::*levelSignal)(float), CompMeterWidget* meter)
{
    // The meter is the context object as well as the captured pointer, so the connection ends when
    // either the node or the meter is destroyed, and the lambda is not called with a dead meter.
    // The slot is found by name and argument type at run time: the Q_ARG type must stay the slot's
    // own parameter type.
    QObject::connect(effectNode, levelSignal, meter, [meter](float level) {
        QMetaObject::invokeMethod(meter, "updateCompMeterSlot", Qt::QueuedConnection, Q_ARG(float, level));
    });
    // The signal is named through the template parameter, so a node type used with this helper
    // must declare resetMeterSignal itself or inherit it; otherwise the call does not compile.
    QObject::connect(effectNode, &Node::resetMeterSignal, meter, [meter] {
        QMetaObject::invokeMethod(meter, "resetCompMeterSlot", Qt::QueuedConnection);
    });
}

} // namespace

// Defined in this source file and not in the header, so it can be instantiated here only. Each
// call asks the engine again and nothing is cached: a pointer taken before a teardown must not be
// used after it.
template<typename Node>
Node* GraphWiring::node(const QString& name) const
{
    return m_window.engine()->node<Node>(name);
}

// Made once per window, with connections that last across rebuilds. The engine must exist already,
// since its signals are connected right here. The handlers look up windows and nodes when they
// run, so a player or effects window that is still missing at this point does no harm.
GraphWiring::GraphWiring(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
    StationEngine* engine = m_window.engine();
    connect(engine, &StationEngine::graphAboutToBeTornDownSignal, this, &GraphWiring::onGraphAboutToBeTornDown);
    connect(engine, &StationEngine::inputChannelsSelectableSignal, this, &GraphWiring::onInputChannelsSelectable);
    connect(engine, &StationEngine::monitorBuiltSignal, this, &GraphWiring::onMonitorBuilt);
    connect(engine, &StationEngine::playerNodesBuiltSignal, this, &GraphWiring::onPlayerNodesBuilt);
    connect(engine, &StationEngine::monitorRoutedSignal, this, &GraphWiring::onMonitorRouted);
}

void GraphWiring::restoreDeckStates()
{
    // Hands over what onGraphAboutToBeTornDown saved, so it belongs after onPlayerNodesBuilt has
    // given the player its new nodes. Before any teardown the saved value is a default-constructed
    // DeckStates. The value is not cleared here: a second call hands over the same states again.
    if (m_window.m_playerWindow) {
        m_window.m_playerWindow->restoreDeckStates(m_savedDeckStates);
    }
}

void GraphWiring::onVst3PluginAdded(const QString& slotId, const QString& pluginPath, const QString& classUid)
{
    // The engine's rack changes first and the dialog is refreshed second; the other way round the
    // dialog would be refreshed from the rack as it was before the change. Removing and moving
    // keep the same order.
    m_window.engine()->addVst3Plugin(slotId, pluginPath, classUid);
    if (m_window.m_effectsWindow) {
        m_window.m_effectsWindow->refreshVst3Rack();
    }
}

void GraphWiring::onVst3PluginRemoved(int index, const QString& slotId)
{
    m_window.engine()->removeVst3Plugin(index, slotId);
    if (m_window.m_effectsWindow) {
        m_window.m_effectsWindow->refreshVst3Rack();
    }
}

void GraphWiring::onVst3PluginMoved(int fromIndex, int toIndex)
{
    m_window.engine()->moveVst3Plugin(fromIndex, toIndex);
    if (m_window.m_effectsWindow) {
        m_window.m_effectsWindow->refreshVst3Rack();
    }
}

void GraphWiring::onVst3BypassAllChanged(bool bypassAll)
{
    // Bypass and the enable flag of a slot go to the engine alone: unlike adding, removing and
    // moving, they are not followed by a refresh of the dialog.
    m_window.engine()->setVst3BypassAll(bypassAll);
}

void GraphWiring::onVst3SlotEnableChanged(int index, bool isEnabled)
{
    m_window.engine()->setVst3SlotEnabled(index, isEnabled);
}

// Has to stay a member function: connectMainMeter connects it with Qt::UniqueConnection, which Qt
// supports for member functions but not for lambdas.
void GraphWiring::onLufsUpdated(float loudness)
{
    m_window.ui->mainLUFSLabel->setText(VUMeterWidget::lufsText(loudness));
}

void GraphWiring::connectMainMeter(const SettingsManager::AudioSettings& audioSettings)
{
    // The main window's meter and the mixer's streaming meter are both fed from this sink;
    // connectMixerStrips makes the second connection.
    MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), m_window.ui->mainVUMeter);
    m_window.ui->mainVUMeter->setSampleRate(audioSettings.sampleRate);
    m_window.ui->mainVUMeter->setLUFSEnabled(audioSettings.showShortTermLUFS);
    m_window.ui->mainLUFSLabel->setVisible(audioSettings.showShortTermLUFS);
    // The mixer's meters get the same rate and the same short-term LUFS choice as the main meter,
    // so the two windows measure alike. The mixer window must exist by now: it is used without a
    // check, here and in the mixer steps.
    m_window.m_mixerWindow->setSampleRate(audioSettings.sampleRate);
    m_window.m_mixerWindow->setShowShortTermLUFS(audioSettings.showShortTermLUFS);
    // Both outlive every graph: one connection from the first build on.
    connect(m_window.ui->mainVUMeter, &VUMeterWidget::lufsUpdated, this, &GraphWiring::onLufsUpdated,
            Qt::UniqueConnection);
}

void GraphWiring::connectEffectsControls()
{
    auto* equalizer = node<APEqualizerNode>(QStringLiteral("equalizer"));
    auto* compressor = node<APCompressorNode>(QStringLiteral("compressor"));
    auto* limiter = node<APLimiterNode>(QStringLiteral("limiter"));
    EffectsWindow* effects = m_window.m_effectsWindow;
    // All or nothing: if only the limiter is missing, the equalizer and the compressor are not
    // connected either. The dialog's controls then move nothing in this graph.
    if (!effects || !equalizer || !compressor || !limiter) {
        return;
    }
    // The mode crosses threads by name as a queued argument.
    qRegisterMetaType<APCompressorNode::DetectionMode>();
    // Each handler runs on its node's thread and posts the node's slot, by name, to the node
    // again: the change lands between two blocks, in the order the dialog sent it. The
    // connections end with the nodes' graph.
    connect(effects, &EffectsWindow::EQEnableChanged, equalizer, [equalizer](bool isEnabled) {
        QMetaObject::invokeMethod(equalizer, "enable", Qt::QueuedConnection, Q_ARG(bool, isEnabled));
    });
    // The preset travels by name; the index the dialog sends along is dropped.
    connect(effects, &EffectsWindow::EQPresetChanged, equalizer, [equalizer](int, const QString& presetName) {
        QMetaObject::invokeMethod(equalizer, "loadPreset", Qt::QueuedConnection, Q_ARG(QString, presetName));
    });
    connect(effects, &EffectsWindow::EQValueChanged, equalizer, [equalizer](int band, double value) {
        QMetaObject::invokeMethod(equalizer, "setEQValue", Qt::QueuedConnection, Q_ARG(int, band),
                                  Q_ARG(double, value));
    });

    connectEffectMeter(compressor, &APCompressorNode::newCompressorLevelAvailableSignal, effects->getCompMeter());
    connect(effects, &EffectsWindow::compEnableChanged, compressor, [compressor](bool isEnabled) {
        QMetaObject::invokeMethod(compressor, "enable", Qt::QueuedConnection, Q_ARG(bool, isEnabled));
    });
    // Connects one of the dialog's double signals to a compressor slot given by name. The lambda
    // keeps only the pointer to that name, which outlives this method because the callers pass
    // string literals; a temporary string's buffer would be gone by the time a control moves.
    const auto forwardToCompressor = [this, effects, compressor](void (EffectsWindow::*signal)(double),
                                                                 const char* slot) {
        connect(effects, signal, compressor, [compressor, slot](double value) {
            // The dialog sends double and the slot is looked up with a float argument. The cast
            // and the Q_ARG type belong together: with Q_ARG(double, ...) a slot that takes float
            // would not be found.
            QMetaObject::invokeMethod(compressor, slot, Qt::QueuedConnection, Q_ARG(float, static_cast<float>(value)));
        });
    };
    // These names are checked at run time, not by the compiler. They must match the node's slots
    // letter for letter; a name that is not found costs a warning in the log and a control without
    // effect.
    forwardToCompressor(&EffectsWindow::compMakeupGainChanged, "setMakeupGain");
    forwardToCompressor(&EffectsWindow::compAttackChanged, "setAttackTime");
    forwardToCompressor(&EffectsWindow::compReleaseChanged, "setReleaseTime");
    forwardToCompressor(&EffectsWindow::compThresholdChanged, "setTreshold");
    forwardToCompressor(&EffectsWindow::compRatioChanged, "setRatio");
    // The index is cast straight to the enum, so the order of the dialog's modes has to follow the
    // enum's values: index 1 becomes the enumerator whose value is 1. Reordering one side without
    // the other would select the wrong mode.
    connect(effects, &EffectsWindow::compModeChanged, compressor, [compressor](int modeIndex) {
        QMetaObject::invokeMethod(compressor, "setDetectionMode", Qt::QueuedConnection,
                                  Q_ARG(APCompressorNode::DetectionMode,
                                        static_cast<APCompressorNode::DetectionMode>(modeIndex)));
    });

    connectEffectMeter(limiter, &APLimiterNode::newLimiterLevelAvailableSignal, effects->getLimiterMeter());
    connect(effects, &EffectsWindow::limiterEnableChanged, limiter, [limiter](bool isEnabled) {
        QMetaObject::invokeMethod(limiter, "enable", Qt::QueuedConnection, Q_ARG(bool, isEnabled));
    });
    // The limiter's counterpart of forwardToCompressor, with the same rules for the slot names and
    // the float argument.
    const auto forwardToLimiter = [this, effects, limiter](void (EffectsWindow::*signal)(double), const char* slot) {
        connect(effects, signal, limiter, [limiter, slot](double value) {
            QMetaObject::invokeMethod(limiter, slot, Qt::QueuedConnection, Q_ARG(float, static_cast<float>(value)));
        });
    };
    forwardToLimiter(&EffectsWindow::limiterPreGainChanged, "setPreGain");
    forwardToLimiter(&EffectsWindow::limiterCeilingChanged, "setCeiling");
    // Attack and release use the same slot names as on the compressor; the node captured by the
    // helper decides which effect is changed.
    forwardToLimiter(&EffectsWindow::limiterAttackChanged, "setAttackTime");
    forwardToLimiter(&EffectsWindow::limiterReleaseChanged, "setReleaseTime");
}

// Sets every strip on each build, both ways, so a strip shown for an earlier graph is hidden again
// when its device is gone. Example: with input 1 and the monitor found but not input 2, strip 1
// and the monitor strip show, strip 2 is hidden, the crossfader is off, and the monitor button is
// enabled for input 1 but not for input 2.
void GraphWiring::connectMixerStrips(bool input1Found, bool input2Found, bool monitorFound)
{
    MixerWindow* mixer = m_window.m_mixerWindow;
    if (input1Found) {
        MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("input1 signal sink")), mixer->input1VUMeter());
    }
    mixer->setInput1Visible(input1Found);
    if (input2Found) {
        MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("input2 signal sink")), mixer->input2VUMeter());
    }
    mixer->setInput2Visible(input2Found);
    MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("player signal sink")), mixer->playerVUMeter());
    MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("ravix link signal sink")), mixer->ravixLinkVUMeter());
    // This strip follows the stored server setting and not a device flag; its meter and its gain
    // are connected whether it is visible or not.
    mixer->setRavixLinkVisible(SettingsManager::instance()->ravixLinkSettings.serverEnabled);
    // The crossfader is usable only when both inputs are there; connectMixerControls tests the
    // same pair before it connects it.
    mixer->setCrossFaderEnabled(input1Found && input2Found);
    if (monitorFound) {
        MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("monitor signal sink")), mixer->monitorVUMeter());
    }
    mixer->setMonitorVisible(monitorFound);
    mixer->setInput1MonitorEnabled(monitorFound && input1Found);
    mixer->setInput2MonitorEnabled(monitorFound && input2Found);
    mixer->setPlayerMonitorEnabled(monitorFound);
    mixer->setRavixLinkMonitorEnabled(monitorFound);
    mixer->setStreamingMonitorEnabled(monitorFound);
    mixer->setRecordingMonitorEnabled(monitorFound);
    // Cueing needs the monitor output, so the player's cue is offered only in a graph that has
    // one.
    if (m_window.m_playerWindow) {
        m_window.m_playerWindow->setCueAvailable(monitorFound);
    }
    MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), mixer->streamingVUMeter());
    MeterFeed::connect(node<APSignalSinkNode>(QStringLiteral("recording signal sink")), mixer->recordingVUMeter());
    // Gets the same three flags, so the strips that are shown and the controls that are connected
    // agree.
    connectMixerControls(input1Found, input2Found, monitorFound);
}

// Connecting sends nothing by itself: a node hears from its control at the control's next change,
// not with its present position.
void GraphWiring::connectMixerControls(bool input1Found, bool input2Found, bool monitorFound)
{
    MixerWindow* mixer = m_window.m_mixerWindow;
    // A strip without its device gets no connection: its hidden controls move nothing.
    if (input1Found) {
        connectGainStrip(mixer, &MixerWindow::input1GainChanged, &MixerWindow::input1MuteClicked,
                         node<APGainNode>(QStringLiteral("input1 gain")));
    }
    if (input2Found) {
        connectGainStrip(mixer, &MixerWindow::input2GainChanged, &MixerWindow::input2MuteClicked,
                         node<APGainNode>(QStringLiteral("input2 gain")));
    }
    connectGainStrip(mixer, &MixerWindow::playerGainChanged, &MixerWindow::playerMuteClicked,
                     node<APGainNode>(QStringLiteral("player gain")));
    connectGainStrip(mixer, &MixerWindow::ravixLinkGainChanged, &MixerWindow::ravixLinkMuteClicked,
                     node<APGainNode>(QStringLiteral("ravix link gain")));
    // The engine outlives every graph: one connection at any time. A build that leaves the
    // crossfader disabled keeps the earlier one, which the disabled control never uses.
    if (input1Found && input2Found) {
        // A null slot removes every connection from this signal to the engine. Without it,
        // connections would add up: after three builds with both inputs, one move of the
        // crossfader would call setCrossFader three times.
        disconnect(mixer, &MixerWindow::crossFaderChanged, m_window.m_engine, nullptr);
        connect(mixer, &MixerWindow::crossFaderChanged, m_window.m_engine, &StationEngine::setCrossFader);
    }
    if (monitorFound) {
        connectGainStrip(mixer, &MixerWindow::monitorGainChanged, &MixerWindow::monitorMuteClicked,
                         node<APGainNode>(QStringLiteral("monitor gain")));
    }
    connectGainStrip(mixer, &MixerWindow::streamingGainChanged, &MixerWindow::streamingMuteClicked,
                     node<APGainNode>(QStringLiteral("streaming gain")));
    connectGainStrip(mixer, &MixerWindow::recordingGainChanged, &MixerWindow::recordingMuteClicked,
                     node<APGainNode>(QStringLiteral("recording gain")));
    // The master gain acts on the mixer node itself and not on a gain node, and it has no mute, so
    // connectGainStrip does not fit it.
    if (auto* mixerNode = node<APMixerNode>(QStringLiteral("mixer"))) {
        connect(mixer, &MixerWindow::masterGainChanged, mixerNode, &APMixerNode::setLogMasterGain);
    }
}

void GraphWiring::onGraphAboutToBeTornDown()
{
    // Cleared first, so that without a player window restoreDeckStates cannot bring back states
    // from an earlier teardown. Each teardown replaces what the one before it saved.
    m_savedDeckStates = PlayerWindow::DeckStates();
    if (m_window.m_playerWindow) {
        // The states have to be read before the next call: that one takes the decks' nodes away
        // from the player.
        m_savedDeckStates = m_window.m_playerWindow->saveDeckStates();
        // The player keeps no pointer into the graph that is about to go. It stays without nodes
        // until onPlayerNodesBuilt hands over the new ones.
        m_window.m_playerWindow->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_window.m_playerWindow->setSoundboardNodes(nullptr, nullptr, nullptr, nullptr);
    }
    if (m_window.m_effectsWindow) {
        m_window.m_effectsWindow->detachVst3RackNode();
    }
}

void GraphWiring::onInputChannelsSelectable(int inputNumber)
{
    // Number 1 means the first input; any other number is treated as the second.
    auto signal = inputNumber == 1 ? &SettingsWindow::audioInput1ChannelChangedSignal
                                   : &SettingsWindow::audioInput2ChannelChangedSignal;
    // The settings dialog and the engine stay while graphs come and go, so the earlier connection
    // is removed first; otherwise one channel change would be applied once per build so far.
    // Removing it by signal and receiver is needed because a lambda cannot be named in a
    // disconnect.
    disconnect(m_window.m_settingsWindow, signal, m_window.m_engine, nullptr);
    connect(m_window.m_settingsWindow, signal, m_window.m_engine,
            [this, inputNumber] { m_window.m_engine->applyInputChannels(inputNumber); });
}

void GraphWiring::onMonitorBuilt(bool isChannelSelectable)
{
    if (isChannelSelectable) {
        disconnect(m_window.m_settingsWindow, &SettingsWindow::audioMonitorChannelChangedSignal, m_window.m_engine,
                   nullptr);
        connect(m_window.m_settingsWindow, &SettingsWindow::audioMonitorChannelChangedSignal, m_window.m_engine,
                &StationEngine::applyMonitorChannels);
    }
    // Done for every monitor build, whether or not its channels can be chosen. The mixer and the
    // cue object are not rebuilt with the graph, hence the disconnect first.
    disconnect(m_window.m_mixerWindow, &MixerWindow::monitorSelectionChanged, m_window.m_monitorCue, nullptr);
    connect(m_window.m_mixerWindow, &MixerWindow::monitorSelectionChanged, m_window.m_monitorCue,
            &MonitorCue::onMonitorSelectionChanged);
}

void GraphWiring::onPlayerNodesBuilt()
{
    PlayerWindow* player = m_window.m_playerWindow;
    if (!player) {
        return;
    }
    // The order of the arguments carries the meaning: source and gain of deck A, the same for deck
    // B, then the two signal sinks, then the two crossfade gains. Four of them share the type
    // APGainNode, so the compiler would accept a swapped pair. A name the graph lacks arrives as
    // null.
    player->setDeckNodes(node<APFileSourceNode>(QStringLiteral("deck A source")),
                         node<APGainNode>(QStringLiteral("deck A gain")),
                         node<APFileSourceNode>(QStringLiteral("deck B source")),
                         node<APGainNode>(QStringLiteral("deck B gain")),
                         node<APSignalSinkNode>(QStringLiteral("deck A signal sink")),
                         node<APSignalSinkNode>(QStringLiteral("deck B signal sink")),
                         node<APGainNode>(QStringLiteral("deck A crossfade gain")),
                         node<APGainNode>(QStringLiteral("deck B crossfade gain")));
    // The two gains here also have the same type: the soundboard's own gain comes before its
    // on-air gain.
    player->setSoundboardNodes(node<APFileSourceNode>(QStringLiteral("soundboard source")),
                               node<APGainNode>(QStringLiteral("soundboard gain")),
                               node<APSignalSinkNode>(QStringLiteral("soundboard signal sink")),
                               node<APGainNode>(QStringLiteral("soundboard on-air gain")));
    MonitorCue* monitorCue = m_window.m_monitorCue;
    // The player and the cue object outlive the graph, so the old connections go first and a cue
    // change is handled once, however many builds there were.
    disconnect(player, &PlayerWindow::deckCueChanged, monitorCue, nullptr);
    disconnect(player, &PlayerWindow::soundboardCueChanged, monitorCue, nullptr);
    connect(player, &PlayerWindow::deckCueChanged, monitorCue, &MonitorCue::onDeckCueChanged);
    connect(player, &PlayerWindow::soundboardCueChanged, monitorCue, &MonitorCue::onSoundboardCueChanged);
    // Comes last, so that the player has its nodes and its cue changes already reach the cue
    // object while the session is restored. Later builds skip it once the player reports its
    // session as restored; restoreDeckStates carries the decks over a rebuild.
    if (!player->isSessionRestored()) {
        player->restoreSession();
    }
}

void GraphWiring::onMonitorRouted(bool isMonitorSourceSelected)
{
    // The reset has to come before applyCueState, which then works on the cues as they are after
    // it. With no monitor source selected the cues are kept and applied as they stand.
    if (isMonitorSourceSelected) {
        m_window.m_monitorCue->resetCuesForMonitorButton();
    }
    m_window.m_monitorCue->applyCueState();
}
