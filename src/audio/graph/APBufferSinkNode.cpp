#include "audio/graph/APBufferSinkNode.h"

#include <algorithm>

#include <QDebug>

namespace {

constexpr int kBytesPerSample = static_cast<int>(sizeof(float));
// The fade-in lasts 200 ms: a fifth of the sample rate in frames.
constexpr int kFadeInDivisor = 5;
// Two blocks per ring: a device buffer somewhat longer than a block, or two blocks that
// arrive before the device reads, still reach the device whole and in order.
constexpr int kBlocksPerRing = 2;

} // namespace

APBufferSinkNode::APBufferSinkNode()
{
    qDebug() << "New APBufferSinkNode:";
    setPortCounts(1, 0);
}

APBufferSinkNode::~APBufferSinkNode()
{
    qDebug() << "Delete APBufferSinkNode";
    waitWhileBusy();
    freeRingBuffers();
}

APBaseNode::ErrorCode APBufferSinkNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (result != NoError) {
        return result;
    }
    freeRingBuffers();
    ringBuffers = std::vector<RingBuffer>(static_cast<size_t>(std::max(inputPorts[0].channelCount, 0)));
    ringBytes = kBlocksPerRing * nodeParams.inputFrameCount * kBytesPerSample;
    for (RingBuffer& ring : ringBuffers) {
        rb_init(&ring, ringBytes);
    }
    discarded.assign(static_cast<size_t>(std::max(ringBytes / kBytesPerSample, 0)), 0.0f);
    isWriteFailing = false;

    fadeInFrameCount = nodeParams.inputSampleRate / kFadeInDivisor;
    fadeInFramesLeft = fadeInFrameCount;
    return NoError;
}

void APBufferSinkNode::updateAudioChannelPointers()
{
    // Nothing lies downstream to pass the refresh on to.
    refreshInputPointers();
}

void APBufferSinkNode::updateChannelMapping(APChannelMapping newMapping)
{
    for (int k = 0; k < static_cast<int>(newMapping.size()); ++k) {
        for (int earlier = 0; earlier < k; ++earlier) {
            if (newMapping.at(earlier).inputChannel == newMapping.at(k).inputChannel) {
                setLastError(methodName(Q_FUNC_INFO)
                                 + QStringLiteral(": Duplicate input channel %1 found in channel mapping")
                                       .arg(newMapping.at(k).inputChannel),
                             DuplicateChannel, LogLevel::Critical);
                return;
            }
        }
    }
    {
        const std::lock_guard<RealtimeMutex> lock(mappingMutex);
        channelMapping.swap(newMapping);
    }
    // The replaced list is released here, on the caller's thread, unless the device thread
    // still holds a copy of it.
}

APChannelMapping APBufferSinkNode::getChannelMapping() const
{
    const std::lock_guard<RealtimeMutex> lock(mappingMutex);
    return channelMapping;
}

std::vector<RingBuffer>* APBufferSinkNode::getRingBuffers()
{
    return &ringBuffers;
}

bool APBufferSinkNode::readAudioData(float* const* deviceChannels, int deviceChannelCount, int frameCount)
{
    const BusyScope busyScope(this);
    // A copy shares the list, so taking it allocates nothing.
    const APChannelMapping routes = getChannelMapping();
    for (int d = 0; d < deviceChannelCount; ++d) {
        std::fill(deviceChannels[d], deviceChannels[d] + std::max(frameCount, 0), 0.0f);
    }
    const int byteCount = frameCount * kBytesPerSample;
    if (frameCount < 1 || byteCount > ringBytes) {
        return false;
    }

    const std::lock_guard<RealtimeMutex> lock(channelsMutex);
    const int ringCount = static_cast<int>(ringBuffers.size());
    // Every block went into all rings at once, so all hold this much.
    const int heldBytes = ringCount > 0 ? rb_data_available(&ringBuffers.front()) : 0;
    if (heldBytes < byteCount) {
        return false;
    }
    // Pairs in order, so that of two pairs naming one device channel the later one is heard.
    for (const ChannelPair& pair : routes) {
        if (pair.inputChannel >= 1 && pair.inputChannel <= ringCount && pair.outputChannel >= 1
            && pair.outputChannel <= deviceChannelCount) {
            rb_read(&ringBuffers[static_cast<size_t>(pair.inputChannel - 1)], deviceChannels[pair.outputChannel - 1],
                    byteCount, 1);
        }
    }
    for (RingBuffer& ring : ringBuffers) {
        if (rb_data_available(&ring) > heldBytes - byteCount) {
            rb_read(&ring, discarded.data(), byteCount, 1);
        }
    }
    return true;
}

std::int64_t APBufferSinkNode::getOverrunCount() const
{
    return overrunCount.load(std::memory_order_relaxed);
}

void APBufferSinkNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    // The rings are the device's and stay as the connection sized them; a refresh that
    // brought fewer channels leaves the others silent, one that brought more is cut.
    const int channelCount = std::min(in->channelCount, static_cast<int>(ringBuffers.size()));
    const int frameCount = nodeParams.inputFrameCount;

    if (fadeInFramesLeft > 0 && fadeInFrameCount > 0) {
        for (int f = 0; f < frameCount; ++f) {
            const float factor =
                fadeInFramesLeft > 0 ? 1.0f - static_cast<float>(fadeInFramesLeft) / static_cast<float>(fadeInFrameCount)
                                     : 1.0f;
            for (int c = 0; c < channelCount; ++c) {
                in->channelPointers[static_cast<size_t>(c)][f] *= factor;
            }
            if (fadeInFramesLeft > 0) {
                --fadeInFramesLeft;
            }
        }
    }

    if (frameCount < 1) {
        return;
    }
    const int byteCount = frameCount * kBytesPerSample;
    int failure = RB_OK;
    {
        const std::lock_guard<RealtimeMutex> lock(channelsMutex);
        // Every channel holds the same amount, so the first tells whether this block overruns.
        if (channelCount > 0 && rb_data_available(&ringBuffers.front()) > ringBytes - byteCount) {
            overrunCount.fetch_add(1, std::memory_order_relaxed);
        }
        for (int c = 0; c < channelCount; ++c) {
            const int written = rb_write(&ringBuffers[static_cast<size_t>(c)], in->channelPointers[static_cast<size_t>(c)],
                                         byteCount, RB_OVERWRITE);
            if (written < 0) {
                failure = written;
            }
        }
    }
    // Recorded outside the lock, and once for a failure that lasts, not per block.
    if (failure != RB_OK && !isWriteFailing) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(failure), failure,
                     LogLevel::Critical);
    }
    isWriteFailing = failure != RB_OK;
}

void APBufferSinkNode::freeRingBuffers()
{
    for (RingBuffer& ring : ringBuffers) {
        rb_free(&ring);
    }
}
