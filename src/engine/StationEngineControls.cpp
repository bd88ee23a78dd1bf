// The controls' values that reach the running graph: the inputs' and the monitor's channel
// choices, the crossfader, and the player's input in the mix while a deck or the soundboard
// plays.

#include "engine/StationEngine.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include "audio/devices/APFileSourceNode.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APMixerNode.h"

namespace {

// The "mixer" input of the player.
constexpr int kPlayerMixerInput = 2;
// How long the player's input stays in the mix after its last source stopped: longer than the
// player takes from one track's end to the next one's start, loading included.
constexpr int kPlayerIdleGraceMs = 500;

// The node takes its new mapping on its own thread, between two blocks.
template<typename Node>
void postChannelMapping(Node* target, const APChannelMapping& mapping)
{
    if (!target) {
        return;
    }
    QMetaObject::invokeMethod(
        target, [target, mapping] { target->updateChannelMapping(mapping); }, Qt::QueuedConnection);
}

} // namespace

void StationEngine::applyInputChannels(int inputNumber)
{
    const SettingsManager::AudioSettings& audio = SettingsManager::instance()->audioSettings;
    const SettingsManager::AudioDeviceSelection& input = inputNumber == 1 ? audio.input1 : audio.input2;
    qDebug().noquote() << QStringLiteral("Input %1 channels changed: left").arg(inputNumber) << input.leftChannelIndex
                       << "right" << input.rightChannelIndex;
    postChannelMapping(node<APChannelSelectorNode>(QStringLiteral("input%1 channel selector").arg(inputNumber)),
                       {ChannelPair{input.leftChannelIndex + 1, 1}, ChannelPair{input.rightChannelIndex + 1, 2}});
}

void StationEngine::applyMonitorChannels()
{
    const SettingsManager::AudioDeviceSelection& monitor = SettingsManager::instance()->audioSettings.monitor;
    qDebug() << "Monitor channels changed: left" << monitor.leftChannelIndex << "right" << monitor.rightChannelIndex;
    postChannelMapping(node<APBufferSinkNode>(QStringLiteral("monitor")),
                       {ChannelPair{1, monitor.leftChannelIndex + 1}, ChannelPair{2, monitor.rightChannelIndex + 1}});
}

void StationEngine::setCrossFader(float value)
{
    auto* mixer = node<APMixerNode>(QStringLiteral("mixer"));
    if (!mixer) {
        return;
    }
    // Both gains in one call on the mixer's thread, so they change in the same block.
    QMetaObject::invokeMethod(
        mixer, [mixer, value] { applyCrossFaderGains(mixer, value); }, Qt::QueuedConnection);
}

void StationEngine::watchPlayerSources()
{
    auto* deckASource = node<APFileSourceNode>(QStringLiteral("deck A source"));
    auto* deckBSource = node<APFileSourceNode>(QStringLiteral("deck B source"));
    auto* soundboardSource = node<APFileSourceNode>(QStringLiteral("soundboard source"));
    m_isDeckAPlaying = deckASource->isActive();
    m_isDeckBPlaying = deckBSource->isActive();
    m_isSoundboardPlaying = soundboardSource->isActive();
    connect(deckASource, &APFileSourceNode::activeStateChanged, this, [this](bool isActive) {
        m_isDeckAPlaying = isActive;
        updatePlayerInputActive();
    });
    connect(deckBSource, &APFileSourceNode::activeStateChanged, this, [this](bool isActive) {
        m_isDeckBPlaying = isActive;
        updatePlayerInputActive();
    });
    connect(soundboardSource, &APFileSourceNode::activeStateChanged, this, [this](bool isActive) {
        m_isSoundboardPlaying = isActive;
        updatePlayerInputActive();
    });
    updatePlayerInputActive();
}

void StationEngine::updatePlayerInputActive()
{
    // A cut reports the old deck's end before the next deck's start. Switched off at once, the
    // input would leave the mix for that moment, and a block of the other inputs mixed then
    // goes out without the player: 50 ms of dead air. Off only once no source started again.
    const int generation = ++m_playerIdleGeneration;
    if (m_isDeckAPlaying || m_isDeckBPlaying || m_isSoundboardPlaying) {
        if (auto* mixer = node<APMixerNode>(QStringLiteral("mixer"))) {
            mixer->setInputActive(true, kPlayerMixerInput);
        }
        return;
    }
    QTimer::singleShot(kPlayerIdleGraceMs, this, [this, generation] {
        auto* mixer = node<APMixerNode>(QStringLiteral("mixer"));
        if (mixer && generation == m_playerIdleGeneration) {
            mixer->setInputActive(false, kPlayerMixerInput);
        }
    });
}
