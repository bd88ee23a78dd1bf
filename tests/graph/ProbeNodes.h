#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <QList>

#include "audio/graph/APBaseNode.h"

namespace GraphTest {

// Milliseconds on the one clock that sources and sinks of a test share.
inline double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A source whose non-interleaved blocks the test writes into `channels` before each push.
class FeedSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    FeedSourceNode(int sampleRate, int channelCount, int frameCount, float blockDurationSeconds)
        : channels(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount), 0.0f))
    {
        setPortCounts(0, 1);
        nodeParams.blockDuration = blockDurationSeconds;
        nodeParams.inputSampleRate = sampleRate;
        nodeParams.outputSampleRate = sampleRate;
        nodeParams.inputFrameCount = frameCount;
        nodeParams.outputFrameCount = frameCount;
        OutputPort& out = outputPorts[0];
        out.channelCount = channelCount;
        for (std::vector<float>& channel : channels) {
            out.channelPointers.push_back(channel.data());
        }
    }

    // Rate and block duration as a source of the program takes them.
    FeedSourceNode(int sampleRate, int channelCount, float blockDurationSeconds)
        : FeedSourceNode(sampleRate, channelCount, sourceFrameCount(sampleRate, blockDurationSeconds),
                         blockDurationSeconds)
    {
    }

    ~FeedSourceNode() override { waitWhileBusy(); }

    int frameCount() const { return nodeParams.outputFrameCount; }

    void push()
    {
        const BusyScope scope(this);
        sendBlock(0);
    }

    std::vector<std::vector<float>> channels;
};

// What a CollectSinkNode saw of one block.
struct SeenBlock {
    double timeMs = 0.0;
    int frameCount = 0;
    int channelCount = 0;
    bool isAllZero = true;
    bool hasNaN = false;
    float maxAbs = 0.0f;
    float firstSample = 0.0f;
};

// A non-interleaved sink that records every accepted block, and keeps the samples when
// asked to. Thread-safe to read while blocks arrive on another thread.
class CollectSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit CollectSinkNode(bool keepSamples = false)
        : isKeepingSamples(keepSamples)
    {
        setPortCounts(1, 0);
    }

    ~CollectSinkNode() override { waitWhileBusy(); }

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
        if (result == NoError) {
            nodeParams.outputSampleRate = nodeParams.inputSampleRate;
            nodeParams.outputFrameCount = nodeParams.inputFrameCount;
            samples.assign(static_cast<size_t>(inputPorts[0].channelCount), {});
        }
        return result;
    }

    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        const BusyScope scope(this);
        const InputPort* in = acceptedInput(srcNode, srcPortNum);
        if (!in) {
            return;
        }
        SeenBlock block;
        block.timeMs = steadyMs();
        block.frameCount = nodeParams.inputFrameCount;
        block.channelCount = in->channelCount;
        const std::lock_guard<std::mutex> lock(mutex);
        for (int c = 0; c < in->channelCount; ++c) {
            const float* channel = in->channelPointers[static_cast<size_t>(c)];
            for (int f = 0; f < block.frameCount; ++f) {
                const float sample = channel[f];
                if (std::isnan(sample)) {
                    block.hasNaN = true;
                } else {
                    block.maxAbs = std::max(block.maxAbs, std::fabs(sample));
                }
                block.isAllZero = block.isAllZero && sample == 0.0f;
            }
            if (isKeepingSamples) {
                samples[static_cast<size_t>(c)].insert(samples[static_cast<size_t>(c)].end(), channel,
                                                       channel + block.frameCount);
            }
        }
        block.firstSample = block.channelCount > 0 ? in->channelPointers[0][0] : 0.0f;
        blocks.append(block);
    }

    QList<SeenBlock> seenBlocks() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }

    int blockCount() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return int(blocks.size());
    }

    // Kept samples, one vector per channel; read only while no block arrives.
    std::vector<std::vector<float>> samples;

private:
    const bool isKeepingSamples;
    mutable std::mutex mutex;
    QList<SeenBlock> blocks;
};

} // namespace GraphTest
