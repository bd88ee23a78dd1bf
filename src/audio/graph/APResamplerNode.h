#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"
#include "core/RingBuffer.h"

struct SRC_STATE_tag;

// Converts a stream of any channel count to another sample rate with libsamplerate, one mono
// converter per channel. Its blocks are round(target rate × block duration) frames, the
// block a source at that rate would make, not input block × ratio; per-channel rings absorb
// the converter's varying output and the fractional difference, so downstream always sees
// its graph's or device's block size. Lives on the processing thread, owned by the
// AudioProcessor.
class APResamplerNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APResamplerNode(int outputSampleRate);
    ~APResamplerNode() override;

    // Refreshes the input only: the output buffers belong to the node and never move, so the
    // refresh ends here.
    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    // libsamplerate's call record of one channel; defined beside the code so its header
    // stays out of this one.
    struct ConverterData;

    void releaseChannels();
    // Output rate and frame count, converters, rings and buffers for the input as connected
    // or refreshed.
    ErrorCode setUpConversion(const QString& caller);

    // Fixed at construction.
    const int targetSampleRate;
    const int converterType;

    // Built by connectSrcNode on the GUI thread while no block flows, then used only by
    // inSlot on the processing thread. One entry per channel.
    std::vector<std::vector<float>> convertedBuffers;
    std::vector<SRC_STATE_tag*> converters;
    std::vector<ConverterData> converterData;
    std::vector<RingBuffer> rings;
    std::vector<std::vector<float>> outputBuffers;
    // Room for one converter call, in frames: two output blocks, so a call is seldom cut
    // short for want of space.
    int convertedCapacityFrames = 0;
};
