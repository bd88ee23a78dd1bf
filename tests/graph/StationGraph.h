#pragma once

#include <QList>
#include <QString>

#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APMuxNode.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/APWatchdogNode.h"
#include "audio/graph/AudioProcessor.h"

namespace GraphTest {

// The input faders stand away from 0 dB, so the gain nodes do their arithmetic rather than
// skip it as they do at unity.
constexpr double kStationInputGainDb = -3.0;

// Rates of the station graph; a device rate that differs from the graph's gets a resampler.
struct StationRates {
    int graph = 48000;
    int input1 = 48000;
    int input2 = 48000;
    int monitor = 48000;
};

// The nodes a test or benchmark drives or watches; the rest only carry blocks.
template<typename SignalSink>
struct StationGraph {
    APBufferSourceNode* input1 = nullptr;
    APBufferSourceNode* input2 = nullptr;
    APWatchdogNode* watchdog = nullptr;
    // The effects at the input insertion points and the master effect; they start bypassed.
    QList<APCompressorNode*> compressors;
    APLimiterNode* limiter = nullptr;
    SignalSink* streamSink = nullptr;
    QList<SignalSink*> signalSinks;
    APBufferSinkNode* monitorSink = nullptr;
    int nodeCount = 0;
    // False when any connection was refused.
    bool isConnected = true;
};

// The default station chain, two stereo inputs: per input a buffer source (with a resampler
// when its rate is not the graph's), channel selector, gain and splitters around the effect
// point with a meter tap; the mixer, watchdog, master effect and mixer splitter feeding the
// streaming, recording and meter taps (interleaver and signal sink each); a mux choosing the
// monitor tap into a buffer sink, behind a resampler when the monitor's rate differs.
template<typename SignalSink = APSignalSinkNode>
StationGraph<SignalSink> buildStationGraph(AudioProcessor& processor, const StationRates& rates)
{
    StationGraph<SignalSink> graph;
    auto connect = [&](APBaseNode* src, int srcPort, APBaseNode* dst, int dstPort) {
        graph.isConnected = graph.isConnected && processor.connectNodes(src, srcPort, dst, dstPort) == AudioProcessor::NoError;
    };
    auto tap = [&](APBaseNode* src, int srcPort, const QString& name) {
        auto* interleaver = processor.createNode<APInterleaverNode>(name + QStringLiteral(" interleaver"));
        auto* sink = processor.createNode<SignalSink>(name + QStringLiteral(" signal sink"));
        connect(src, srcPort, interleaver, 0);
        connect(interleaver, 0, sink, 0);
        graph.signalSinks.append(sink);
        return sink;
    };

    auto* mixer = processor.createNode<APMixerNode>(2, APMixerNode::OutputChannelMode::Stereo, QStringLiteral("mixer"));
    auto* mux = processor.createNode<APMuxNode>(5, QStringLiteral("monitor mux"));
    const int inputRates[2] = {rates.input1, rates.input2};
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("input%1").arg(i + 1);
        auto* source = processor.createNode<APBufferSourceNode>(inputRates[i], 2, name);
        (i == 0 ? graph.input1 : graph.input2) = source;
        APBaseNode* upstream = source;
        if (inputRates[i] != rates.graph) {
            auto* resampler = processor.createNode<APResamplerNode>(rates.graph, name + QStringLiteral(" resampler"));
            connect(upstream, 0, resampler, 0);
            upstream = resampler;
        }
        auto* selector = processor.createNode<APChannelSelectorNode>(APChannelMapping{{1, 1}, {2, 2}},
                                                                     name + QStringLiteral(" channel selector"));
        auto* gain = processor.createNode<APGainNode>(name + QStringLiteral(" gain"));
        gain->setLogGain(kStationInputGainDb);
        auto* preEffect = processor.createNode<APSplitterNode>(2, name + QStringLiteral(" pre-effect splitter"));
        auto* effect = processor.createNode<APCompressorNode>(name + QStringLiteral(" compressor"));
        graph.compressors.append(effect);
        auto* postEffect = processor.createNode<APSplitterNode>(3, name + QStringLiteral(" post-effect splitter"));
        connect(upstream, 0, selector, 0);
        connect(selector, 0, gain, 0);
        connect(gain, 0, preEffect, 0);
        connect(preEffect, 0, effect, 0);
        connect(effect, 0, postEffect, 0);
        connect(postEffect, 0, mixer, i);
        tap(postEffect, 1, name + QStringLiteral(" meter"));
        connect(preEffect, 1, mux, 1 + 2 * i);
        connect(postEffect, 2, mux, 2 + 2 * i);
    }

    graph.watchdog = processor.createNode<APWatchdogNode>(QStringLiteral("watchdog"));
    auto* masterEffect = processor.createNode<APLimiterNode>(QStringLiteral("master limiter"));
    graph.limiter = masterEffect;
    auto* mixerSplitter = processor.createNode<APSplitterNode>(4, QStringLiteral("mixer splitter"));
    connect(mixer, 0, graph.watchdog, 0);
    connect(graph.watchdog, 0, masterEffect, 0);
    connect(masterEffect, 0, mixerSplitter, 0);
    graph.streamSink = tap(mixerSplitter, 0, QStringLiteral("stream"));
    tap(mixerSplitter, 1, QStringLiteral("recording"));
    tap(mixerSplitter, 2, QStringLiteral("mixer meter"));
    // The mixer tap is the mux's input 0, the one it selects from the start.
    connect(mixerSplitter, 3, mux, 0);

    APBaseNode* monitorUpstream = mux;
    if (rates.monitor != rates.graph) {
        auto* resampler = processor.createNode<APResamplerNode>(rates.monitor, QStringLiteral("monitor resampler"));
        connect(mux, 0, resampler, 0);
        monitorUpstream = resampler;
    }
    graph.monitorSink = processor.createNode<APBufferSinkNode>(QStringLiteral("monitor"));
    connect(monitorUpstream, 0, graph.monitorSink, 0);
    graph.nodeCount = int(processor.getNodes().size());
    return graph;
}

} // namespace GraphTest
