// Where the effects sit in the graph and what the monitor plays.

#include "engine/StationEngine.h"

#include <QDebug>

#include "audio/graph/APMuxNode.h"
#include "core/SettingsManager.h"

// Joins nodes of the audio graph that are already built, looking them up by name, and reads its
// choices from the settings. For the effects it first collects, in the configured order, the nodes
// whose routing setting equals the given position, then links source, effects and destination into
// one chain. For the monitor, one method picks the mux input that is heard, and another wires a
// source through gain and splitter to the output and to a second branch that ends in a signal
// sink.
void StationEngine::insertEffectsBetweenNodes(APBaseNode* sourceNode, int sourcePort, APBaseNode* destinationNode,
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
    // With the order "comp,eq,comp" and both effects routed to this position, the list becomes
    // compressor, equalizer; the second "comp" is turned away by add. An effect routed elsewhere
    // is skipped here even if the order names it.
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

    // An empty list must leave here, since first() and last() below need at least one element.
    if (effects.isEmpty()) {
        connectNodes(sourceNode, sourcePort, destinationNode, destinationPort);
        qDebug() << "Connected source directly to destination";
        return;
    }
    // Effects are joined on port 0 at both ends; the caller's port numbers apply only to the
    // source and the destination.
    connectNodes(sourceNode, sourcePort, effects.first(), 0);
    qDebug() << "Connected source to first effect";
    // Three effects give two links, 0 to 1 and 1 to 2; a single effect gives none, and the loop is
    // passed over.
    for (int index = 0; index + 1 < effects.size(); ++index) {
        connectNodes(effects.at(index), 0, effects.at(index + 1), 0);
        qDebug() << "Connected effect" << index << "to effect" << index + 1;
    }
    connectNodes(effects.last(), 0, destinationNode, destinationPort);
    qDebug() << "Connected last effect to destination";
}

// Returns true only when a source was chosen; a missing mux and a mux with nothing selected both
// give false.
bool StationEngine::selectMonitorInput(const SettingsManager::AudioSettings& audioSettings)
{
    auto* mux = node<APMuxNode>(QStringLiteral("monitor mux"));
    if (!mux) {
        return false;
    }
    // The device names come from the settings only; a tap whose splitter was not built is
    // refused by the mux.
    const SettingsManager::MixerSettings& mixer = SettingsManager::instance()->mixerSettings;
    // The first branch that matches wins, so the order below is the priority. If input 1 is
    // enabled but has no device name, and the player monitor is on too, the result is 6.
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
        // The mux is told as well, so that it does not keep the input of an earlier call.
        mux->setSelectedInput(-1);
        return false;
    }
    mux->setSelectedInput(input);
    return true;
}

// Splitter port 0 feeds the audible output and port 1 the signal sink, so the second branch gets
// the audio after the gain but before any resampling.
void StationEngine::connectMonitorOutput(APBaseNode* sourceNode, int sourcePort)
{
    APBaseNode* gain = findNode(QStringLiteral("monitor gain"));
    APBaseNode* splitter = findNode(QStringLiteral("monitor splitter"));
    APBaseNode* resampler = findNode(QStringLiteral("monitor resampler"));
    APBaseNode* sink = findNode(QStringLiteral("monitor"));
    connectNodes(sourceNode, sourcePort, gain, 0);
    connectNodes(gain, 0, splitter, 0);
    // The resampler is optional: without that node the splitter feeds the sink directly.
    if (resampler) {
        connectNodes(splitter, 0, resampler, 0);
        connectNodes(resampler, 0, sink, 0);
    } else {
        connectNodes(splitter, 0, sink, 0);
    }
    connectNodes(splitter, 1, findNode(QStringLiteral("monitor interleaver")), 0);
    connectNodes(findNode(QStringLiteral("monitor interleaver")), 0, findNode(QStringLiteral("monitor signal sink")),
                 0);
}
