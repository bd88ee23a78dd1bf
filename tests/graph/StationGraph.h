#pragma once

#include <QList>
#include <QString>

#include "audio/effects/APCompressorNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/APLimiterNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APResamplerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/APSplitterNode.h"
#include "audio/graph/APWatchdogNode.h"
#include "audio/graph/AudioProcessor.h"

namespace GraphTest {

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
    SignalSink* streamSink = nullptr;
    QList<SignalSink*> signalSinks;
    SignalSink* monitorSink = nullptr;
    int nodeCount = 0;
    // False when any connection was refused.
    bool isConnected = true;
};

// The default station chain, two stereo inputs: per input a buffer source (with a resampler
// when its rate is not the graph's), gain and splitters around the effect point with a meter
// tap; the mixer, watchdog, master effect and mixer splitter feeding the streaming,
// recording, meter and monitor taps (interleaver and signal sink each), the monitor behind a
// resampler when its rate differs.
// TODO: put the channel selectors, the monitor mux and the monitor's buffer sink in once
// those nodes are on main; the signal-sink tap stands in for the monitor until then.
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
        auto* gain = processor.createNode<APGainNode>(name + QStringLiteral(" gain"));
        auto* preEffect = processor.createNode<APSplitterNode>(2, name + QStringLiteral(" pre-effect splitter"));
        auto* effect = processor.createNode<APCompressorNode>(name + QStringLiteral(" compressor"));
        auto* postEffect = processor.createNode<APSplitterNode>(2, name + QStringLiteral(" post-effect splitter"));
        connect(upstream, 0, gain, 0);
        connect(gain, 0, preEffect, 0);
        connect(preEffect, 0, effect, 0);
        connect(effect, 0, postEffect, 0);
        connect(postEffect, 0, mixer, i);
        tap(postEffect, 1, name + QStringLiteral(" meter"));
        tap(preEffect, 1, name + QStringLiteral(" pre-effect meter"));
    }

    graph.watchdog = processor.createNode<APWatchdogNode>(QStringLiteral("watchdog"));
    auto* masterEffect = processor.createNode<APLimiterNode>(QStringLiteral("master limiter"));
    auto* mixerSplitter = processor.createNode<APSplitterNode>(4, QStringLiteral("mixer splitter"));
    connect(mixer, 0, graph.watchdog, 0);
    connect(graph.watchdog, 0, masterEffect, 0);
    connect(masterEffect, 0, mixerSplitter, 0);
    graph.streamSink = tap(mixerSplitter, 0, QStringLiteral("stream"));
    tap(mixerSplitter, 1, QStringLiteral("recording"));
    tap(mixerSplitter, 2, QStringLiteral("mixer meter"));
    APBaseNode* monitorUpstream = mixerSplitter;
    int monitorPort = 3;
    if (rates.monitor != rates.graph) {
        auto* resampler = processor.createNode<APResamplerNode>(rates.monitor, QStringLiteral("monitor resampler"));
        connect(mixerSplitter, 3, resampler, 0);
        monitorUpstream = resampler;
        monitorPort = 0;
    }
    graph.monitorSink = tap(monitorUpstream, monitorPort, QStringLiteral("monitor"));
    graph.nodeCount = int(processor.getNodes().size());
    return graph;
}

} // namespace GraphTest
