/*
 * Ends a test graph with a node that records audio for later comparison. Connecting goes through
 * acceptSource with the format fixed at construction, and inSlot then copies each accepted block
 * into blocks, which grows without limit or lock.
 */
#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"

namespace GraphTest {

// A sink that keeps a copy of every block it accepts: one vector per channel, or one vector
// of whole frames for an interleaved input.
class CaptureNode : public APBaseNode
{
    Q_OBJECT

public:
    using Block = std::vector<std::vector<float>>;

    explicit CaptureNode(ChannelFormat neededFormat = ChannelFormat::NonInterleaved)
        : format(neededFormat)
    {
        setPortCounts(1, 0);
    }

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override
    {
        const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, format);
        // The output values follow the input only after an accepted connection; a refused one
        // leaves them as they were.
        if (result == NoError) {
            nodeParams.outputSampleRate = nodeParams.inputSampleRate;
            nodeParams.outputFrameCount = nodeParams.inputFrameCount;
        }
        return result;
    }

    void updateAudioChannelPointers() override
    {
        ++refreshCount;
        refreshInputPointers();
    }

    void inSlot(APBaseNode* srcNode, int srcPortNum) override
    {
        const BusyScope busyScope(this);
        // Null means the block is not accepted from this source and port, and nothing is recorded.
        const InputPort* in = acceptedInput(srcNode, srcPortNum);
        if (!in) {
            return;
        }
        const size_t frameCount = static_cast<size_t>(nodeParams.inputFrameCount);
        Block block;
        // With 2 channels and 480 frames, interleaved input gives one vector of 960 samples;
        // otherwise two vectors of 480.
        if (in->interleaved) {
            const float* samples = in->channelPointers.at(0);
            block.emplace_back(samples, samples + frameCount * static_cast<size_t>(in->channelCount));
        } else {
            for (int c = 0; c < in->channelCount; ++c) {
                const float* samples = in->channelPointers.at(static_cast<size_t>(c));
                block.emplace_back(samples, samples + frameCount);
            }
        }
        blocks.push_back(std::move(block));
    }

    std::vector<Block> blocks;
    int refreshCount = 0;

private:
    ChannelFormat format;
};

} // namespace GraphTest
