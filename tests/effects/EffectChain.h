#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

#include "../graph/ProcessingThread.h"
#include "audio/effects/APEqualizerNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"

namespace EffectTest {

constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
constexpr int kBlockFrames = 2400;
constexpr double kPi = 3.14159265358979323846;

// One block or a whole stream, one vector of samples per channel.
using Channels = std::vector<std::vector<float>>;

inline Channels constantBlock(int channelCount, int frameCount, float value)
{
    return Channels(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount), value));
}

// A sine of the given frequency and amplitude, the same on every channel; firstFrame makes
// consecutive blocks continue one another.
inline Channels sineBlock(int channelCount, int frameCount, double frequency, double sampleRate, float amplitude,
                          long firstFrame)
{
    Channels block(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)));
    for (int f = 0; f < frameCount; ++f) {
        const float sample = amplitude * static_cast<float>(std::sin(2.0 * kPi * frequency * double(firstFrame + f) / sampleRate));
        for (std::vector<float>& channel : block) {
            channel[static_cast<size_t>(f)] = sample;
        }
    }
    return block;
}

// White noise in [-amplitude, amplitude), different on every channel, from a seeded generator.
inline Channels noiseBlock(std::mt19937& generator, int channelCount, int frameCount, float amplitude)
{
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    Channels block(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)));
    for (std::vector<float>& channel : block) {
        for (float& sample : channel) {
            sample = uniform(generator);
        }
    }
    return block;
}

// Whether every sample of the block is a number, and a finite one.
inline bool isFiniteBlock(const Channels& block)
{
    for (const std::vector<float>& channel : block) {
        for (const float sample : channel) {
            if (!std::isfinite(sample)) {
                return false;
            }
        }
    }
    return true;
}

// Blocks through a chain on a running "Audio Processor Thread", from a buffer source to an
// interleaver and a signal sink. Each run() hands one block to the source as a device would and
// triggers it, then returns what left the signal sink, de-interleaved. The nodes between are
// created and connected by the chains below.
class SinkedChain
{
public:
    SinkedChain(const SinkedChain&) = delete;
    SinkedChain& operator=(const SinkedChain&) = delete;

    int frameCount() const { return source->getNodeParams().outputFrameCount; }

    // Writes one block as the device callback does and runs it through the chain.
    Channels run(const Channels& block) { return runFrom(source, block); }

    // The same through another buffer source of the graph (a ducker's side chain).
    Channels runFrom(APBufferSourceNode* from, const Channels& block)
    {
        std::vector<const float*> pointers;
        for (const std::vector<float>& channel : block) {
            pointers.push_back(channel.data());
        }
        from->writeAudioData(pointers.data(), int(block.empty() ? 0 : block[0].size()));
        QMetaObject::invokeMethod(from, "triggerProcessingChainSlot", Qt::BlockingQueuedConnection);
        return takeLastBlock();
    }

    // Runs work on the processing thread between two blocks, as a queued slot call does.
    void onProcessingThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(source, work, Qt::BlockingQueuedConnection);
    }

    // The last block out of the signal sink, one vector per channel.
    Channels takeLastBlock()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        Channels block(static_cast<size_t>(lastChannelCount), std::vector<float>(static_cast<size_t>(lastFrameCount)));
        const float* samples = reinterpret_cast<const float*>(lastBlock.constData());
        for (int f = 0; f < lastFrameCount; ++f) {
            for (int c = 0; c < lastChannelCount; ++c) {
                block[size_t(c)][size_t(f)] = samples[f * lastChannelCount + c];
            }
        }
        return block;
    }

    int emittedBlocks() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return blockCount;
    }

    GraphTest::ProcessingThread graph;
    APBufferSourceNode* source = nullptr;
    APInterleaverNode* interleaver = nullptr;
    APSignalSinkNode* sink = nullptr;
    bool isConnected = true;
    const int channels;

protected:
    SinkedChain(int channelCount, int sampleRate)
        : graph(kBlockDuration)
        , channels(channelCount)
    {
        AudioProcessor& processor = graph.processor;
        source = processor.createNode<APBufferSourceNode>(sampleRate, channelCount, QStringLiteral("input1"));
        interleaver = processor.createNode<APInterleaverNode>(QStringLiteral("interleaver"));
        sink = processor.createNode<APSignalSinkNode>(QStringLiteral("signal sink"));
        QObject::connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
            [this](const QByteArray& pcmBuf, int channelCount, int frameCount) {
                const std::lock_guard<std::mutex> lock(mutex);
                lastBlock = QByteArray(pcmBuf.constData(), pcmBuf.size());
                lastChannelCount = channelCount;
                lastFrameCount = frameCount;
                ++blockCount;
            },
            Qt::DirectConnection);
    }

    void connect(APBaseNode* src, int srcPort, APBaseNode* dst, int dstPort)
    {
        isConnected = graph.processor.connectNodes(src, srcPort, dst, dstPort) == AudioProcessor::NoError && isConnected;
    }

    // The last node of the chain into the interleaver and the signal sink.
    void connectToSink(APBaseNode* last)
    {
        connect(last, 0, interleaver, 0);
        connect(interleaver, 0, sink, 0);
    }

private:
    QObject receiver;
    mutable std::mutex mutex;
    QByteArray lastBlock;
    int lastChannelCount = 0;
    int lastFrameCount = 0;
    int blockCount = 0;
};

// The station's effect chain: buffer source → gain → equaliser → interleaver → signal sink.
class EffectChain : public SinkedChain
{
public:
    // beforeConnecting runs once the nodes exist and before any of them is connected.
    explicit EffectChain(int channelCount = 2, int sampleRate = kSampleRate,
                         const std::function<void(EffectChain&)>& beforeConnecting = {})
        : SinkedChain(channelCount, sampleRate)
    {
        AudioProcessor& processor = graph.processor;
        gain = processor.createNode<APGainNode>(QStringLiteral("input1 gain"));
        equalizer = processor.createNode<APEqualizerNode>(QStringLiteral("equalizer"));
        if (beforeConnecting) {
            beforeConnecting(*this);
        }
        connect(source, 0, gain, 0);
        connect(gain, 0, equalizer, 0);
        connectToSink(equalizer);
    }

    APGainNode* gain = nullptr;
    APEqualizerNode* equalizer = nullptr;
};

// One effect between a buffer source and the signal sink. A node with a second input (the
// ducker) gets a second buffer source there, sideSource, with its own channel count.
template<typename Node>
class NodeChain : public SinkedChain
{
public:
    explicit NodeChain(int channelCount = 2, int sampleRate = kSampleRate, int sideChannelCount = 2,
                       const std::function<void(Node*)>& beforeConnecting = {})
        : SinkedChain(channelCount, sampleRate)
    {
        AudioProcessor& processor = graph.processor;
        node = processor.template createNode<Node>(QStringLiteral("effect"));
        if (node->getNodeParams().inputPortCount > 1) {
            sideSource = processor.createNode<APBufferSourceNode>(sampleRate, sideChannelCount, QStringLiteral("input2"));
        }
        if (beforeConnecting) {
            beforeConnecting(node);
        }
        connect(source, 0, node, 0);
        if (sideSource) {
            connect(sideSource, 0, node, 1);
        }
        connectToSink(node);
    }

    Channels runSideChain(const Channels& block) { return runFrom(sideSource, block); }

    Node* node = nullptr;
    APBufferSourceNode* sideSource = nullptr;
};

} // namespace EffectTest
