#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "core/RealtimeMutex.h"
#include "core/RingBuffer.h"

// The graph's exit towards an output device: each channel of every block goes into a ring of
// its own, from which the device callback takes it on the device's thread, routed by the
// node's channel mapping. Fades the audio in after each connection. Lives on the processing
// thread, owned by the AudioProcessor.
class APBufferSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    APBufferSinkNode();
    ~APBufferSinkNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;
    void updateAudioChannelPointers() override;

    // inputChannel is the node's channel, outputChannel the device's, both from 1. An input
    // channel may stand only once, since reading a ring consumes it. Any thread.
    void updateChannelMapping(APChannelMapping channelMapping);
    // A copy, taken under a short lock; any thread.
    APChannelMapping getChannelMapping() const;
    // One ring per input channel, each holding two blocks; for the device callback, which
    // waits on the first ring until it holds a device buffer. Sized by the connection, while
    // no stream runs.
    std::vector<RingBuffer>* getRingBuffers();

    // Device callback thread: takes frameCount frames of every channel in one step and routes
    // them by the mapping into the device's channels (each frameCount floats); a device
    // channel that no pair names gets silence, and a channel that no pair reads is consumed
    // all the same so that every channel stays at the same instant. False, with silence on
    // every device channel, while the rings hold fewer frames.
    bool readAudioData(float* const* deviceChannels, int deviceChannelCount, int frameCount);

    // Blocks that replaced samples the device had not yet taken; any thread.
    std::int64_t getOverrunCount() const;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    void freeRingBuffers();

    // The processing thread writes, the device thread reads. channelsMutex makes a block's
    // write and a device buffer's read of all channels one step, so that an overrun never
    // lands between two channels and leaves them apart; it is held only for the copies.
    RealtimeMutex channelsMutex;
    std::vector<RingBuffer> ringBuffers;
    int ringBytes = 0;
    // Where readAudioData drops the channels that no pair routes; one ring's size.
    std::vector<float> discarded;
    std::atomic<std::int64_t> overrunCount{0};

    // Replaced by the GUI thread, copied by the device thread: mappingMutex is held only for
    // the swap and for the copy, which shares the list instead of duplicating it.
    mutable RealtimeMutex mappingMutex;
    APChannelMapping channelMapping;

    // Processing thread; the connection sets them while no block flows.
    int fadeInFramesLeft = 0;
    int fadeInFrameCount = 0;
    // Set after a failed ring write so that a lasting failure is recorded once, not per block.
    bool isWriteFailing = false;
};
