#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"
#include "core/RingBuffer.h"

struct SRC_STATE_tag;

// Converts a stream of any channel count to another sample rate with libsamplerate, one
// converter per pair of channels (the last one mono for an odd count). Its blocks are
// round(target rate × block duration) frames, the block a source at that rate would make,
// not input block × ratio; per-channel rings absorb the converter's varying output and the
// fractional difference, so downstream always sees its graph's or device's block size. Lives
// on the processing thread, owned by the AudioProcessor.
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
    // libsamplerate's call record of one converter; defined beside the code so its header
    // stays out of this one.
    struct ConverterData;

    // Runs converter index on its channels of the input block, appends what it gives to
    // their rings and lowers commonFrames to the frames each of them holds (none for a ring
    // that refused frames); false after a conversion error, which it records.
    bool runConverter(size_t index, const InputPort& in, int& commonFrames);

    void releaseChannels();
    // Output rate and frame count, converters, rings and buffers for the input as connected
    // or refreshed.
    ErrorCode setUpConversion(const QString& caller);

    // Fixed at construction.
    const int targetSampleRate;
    const int converterType;

    // Built by connectSrcNode between two blocks, then used only by
    // inSlot on the processing thread. A converter per pair of channels: libsamplerate works
    // out each filter coefficient once for all the channels of a converter, so a stereo
    // converter costs about half of two mono ones, and gives each channel the same samples
    // as a mono converter of its own would. Pairs rather than one converter for all: one
    // converter takes at most 128 channels.
    std::vector<SRC_STATE_tag*> converters;
    std::vector<ConverterData> converterData;
    // A pair's input and output, frame after frame; empty for a stream of one channel.
    std::vector<float> interleavedInput;
    std::vector<float> interleavedConverted;
    // One entry per channel.
    std::vector<std::vector<float>> convertedBuffers;
    std::vector<RingBuffer> rings;
    std::vector<std::vector<float>> outputBuffers;
    // Room for one converter call, in frames: two output blocks, so a call is seldom cut
    // short for want of space.
    int convertedCapacityFrames = 0;
};
