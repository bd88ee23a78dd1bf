#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/graph/APBaseNode.h"
#include "core/RealtimeMutex.h"
#include "core/RingBuffer.h"

class ThreadWake;

// Entry of an audio input device into the graph. The device callback hands each captured
// buffer to writeAudioData on its own thread and then asks for it to be processed with
// requestProcessing: the processing thread's next device period then calls
// triggerProcessingChainSlot, which takes one block per channel out of the rings and pushes it
// into the graph. The rings decouple the device's buffer
// size and timing from the graph's block. Owned by the AudioProcessor.
class APBufferSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    APBufferSourceNode(int sampleRate, int channelCount, float blockDuration);
    ~APBufferSourceNode() override;

    // Device callback thread. channels holds one pointer per channel of the node, each to
    // frameCount samples. Never waits beyond the copies of a trigger: it only copies into the
    // rings, overwriting the oldest samples when the graph falls behind.
    void writeAudioData(const float* const* channels, int frameCount);

    // Device callback thread, after each writeAudioData: the block written is moved by the
    // processing thread's next device period, woken without a queued Qt event, a lock or an
    // allocation. A node no processor runs posts a queued trigger instead.
    void requestProcessing();
    // Processing thread, for the device period: the requests since the last call, at most as
    // many blocks as the rings hold.
    int takeProcessingRequests();
    // The processor that adopts the node, before any device writes: the wake of its thread.
    void setProcessingWake(ThreadWake* wake);

    // Device writes that overwrote samples the graph had not yet taken; any thread.
    std::int64_t getOverrunCount() const;

    // The delivery switch: the device callbacks neither write nor trigger while it is off.
    void setActive(bool isOn);
    bool isActive() const;

public slots:
    // Processing thread, invoked with a queued connection after every write. Moves at
    // most one block; the rest waits in the rings for the next call.
    void triggerProcessingChainSlot();

private:
    // Written by the device callback thread, read by the processing thread, one per channel,
    // 32 blocks each. channelsMutex makes a write or a read of all channels one step: with a
    // lock per ring alone, an overrun landing between two channels of a trigger drops samples
    // on one channel only, and left and right stay shifted until the next rebuild. Held only
    // for the copies.
    RealtimeMutex channelsMutex;
    std::vector<RingBuffer> ringBuffers;
    int ringBytes = 0;
    std::atomic<std::int64_t> overrunCount{0};

    // Processing thread only: the buffers behind output port 0, one block per channel.
    std::vector<std::vector<float>> channelBuffers;

    // Written by the GUI thread, read by the device callback threads.
    std::atomic<bool> active{false};
    std::atomic<ThreadWake*> processingWake{nullptr};

    // Raised by the device callback thread, taken by the processing thread.
    std::atomic<int> processingRequests{0};
};
