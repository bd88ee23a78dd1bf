#include "audio/graph/APBufferSourceNode.h"

#include <algorithm>

#include <QDebug>

#include "core/AudioDebugWriter.h"
#include "platform/ThreadWake.h"

namespace {

constexpr int kBytesPerSample = static_cast<int>(sizeof(float));
// Each ring holds 32 blocks, time enough for the processing thread to catch up after a stall
// before the oldest samples are overwritten.
constexpr int kRingBlocks = 32;

} // namespace

APBufferSourceNode::APBufferSourceNode(int sampleRate, int channelCount, float blockDuration)
    : ringBuffers(static_cast<size_t>(qMax(channelCount, 0)))
{
    // The station engine refuses an input device without input channels before it gets here.
    Q_ASSERT(channelCount >= 1);

    setPortCounts(0, 1);
    const int frameCount = sourceFrameCount(sampleRate, blockDuration);
    nodeParams.blockDuration = blockDuration;
    nodeParams.inputSampleRate = sampleRate;
    nodeParams.outputSampleRate = sampleRate;
    nodeParams.inputFrameCount = frameCount;
    nodeParams.outputFrameCount = frameCount;

    ringBytes = kRingBlocks * frameCount * kBytesPerSample;
    for (RingBuffer& ring : ringBuffers) {
        rb_init(&ring, ringBytes);
    }

    OutputPort& out = outputPorts[0];
    out.channelCount = channelCount;
    out.interleaved = false;
    channelBuffers.assign(ringBuffers.size(), std::vector<float>(static_cast<size_t>(qMax(frameCount, 0)), 0.0f));
    for (std::vector<float>& buffer : channelBuffers) {
        out.channelPointers.push_back(buffer.data());
    }
    qDebug().noquote() << QStringLiteral("New APBufferSourceNode with %1 input frames").arg(frameCount);
}

APBufferSourceNode::~APBufferSourceNode()
{
    qDebug() << "Delete APBufferSourceNode";
    waitWhileBusy();
    for (RingBuffer& ring : ringBuffers) {
        rb_free(&ring);
    }
}

void APBufferSourceNode::writeAudioData(const float* const* channels, int frameCount)
{
    // The device layer passes the buffer PortAudio handed it; a null list or a negative
    // count is its own mistake.
    Q_ASSERT(channels && frameCount >= 0);
    if (!channels || frameCount < 0) {
        return;
    }
    const BusyScope busyScope(this);
    const int byteCount = frameCount * kBytesPerSample;
    // Every ring has the same size, so a write they cannot take is refused by each of them;
    // it is found before the lock so that the trigger never waits for the messages.
    if (byteCount > ringBytes) {
        for (size_t c = 0; c < ringBuffers.size(); ++c) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(RB_NO_ROOM),
                         RB_NO_ROOM, LogLevel::Critical);
        }
        return;
    }
    const std::lock_guard<RealtimeMutex> lock(channelsMutex);
    // Every channel holds the same amount, so the first tells whether this write overruns.
    if (!ringBuffers.empty() && rb_data_available(&ringBuffers.front()) > ringBytes - byteCount) {
        overrunCount.fetch_add(1, std::memory_order_relaxed);
    }
    for (size_t c = 0; c < ringBuffers.size(); ++c) {
        const int result = rb_write(&ringBuffers[c], channels[c], byteCount, RB_OVERWRITE);
        // Only a ring that never got its storage gets here.
        if (result != RB_OK) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(result),
                         result, LogLevel::Critical);
        }
    }
}

std::int64_t APBufferSourceNode::getOverrunCount() const
{
    return overrunCount.load(std::memory_order_relaxed);
}

void APBufferSourceNode::requestProcessing()
{
    ThreadWake* wake = processingWake.load(std::memory_order_acquire);
    if (!wake) {
        QMetaObject::invokeMethod(this, &APBufferSourceNode::triggerProcessingChainSlot, Qt::QueuedConnection);
        return;
    }
    processingRequests.fetch_add(1, std::memory_order_release);
    wake->wake();
}

int APBufferSourceNode::takeProcessingRequests()
{
    // More requests than the rings hold blocks would only find them empty.
    return std::min(processingRequests.exchange(0, std::memory_order_acquire), kRingBlocks);
}

void APBufferSourceNode::setProcessingWake(ThreadWake* wake)
{
    processingWake.store(wake, std::memory_order_release);
}

void APBufferSourceNode::setActive(bool isOn)
{
    active.store(isOn, std::memory_order_relaxed);
}

bool APBufferSourceNode::isActive() const
{
    return active.load(std::memory_order_relaxed);
}

void APBufferSourceNode::triggerProcessingChainSlot()
{
    const BusyScope busyScope(this);
    const int frameCount = nodeParams.inputFrameCount;
    const int byteCount = frameCount * kBytesPerSample;

    {
        // Under the lock no device write is half done, so every ring holds the same frames.
        const std::lock_guard<RealtimeMutex> lock(channelsMutex);
        if (ringBuffers.empty() || rb_data_available(&ringBuffers.front()) < byteCount) {
            return;
        }
        for (size_t c = 0; c < ringBuffers.size(); ++c) {
            rb_read(&ringBuffers[c], channelBuffers[c].data(), byteCount, 1);
        }
    }

    if (debugWriter->isEnabled() && !channelBuffers.empty()) {
        debugWriter->writeSamples(AudioDebugWriter::Tap::SourceNodeCH1, channelBuffers[0].data(), frameCount);
        if (channelBuffers.size() >= 2) {
            debugWriter->writeSamples(AudioDebugWriter::Tap::SourceNodeCH2, channelBuffers[1].data(), frameCount);
        }
    }
    sendBlock(0);
}
