#include "audio/graph/APBufferSourceNode.h"

#include <QDebug>

#include "core/AudioDebugWriter.h"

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

    for (RingBuffer& ring : ringBuffers) {
        rb_init(&ring, kRingBlocks * frameCount * kBytesPerSample);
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
    for (size_t c = 0; c < ringBuffers.size(); ++c) {
        const int result = rb_write(&ringBuffers[c], channels[c], byteCount, RB_OVERWRITE);
        if (result != RB_OK) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(result),
                         result, LogLevel::Critical);
        }
    }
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

    // Every ring must hold a block before any is read. A device write runs channel after
    // channel, so a trigger racing it can find the first rings filled and the last not yet;
    // reading the filled ones then would drop their block and leave the channels shifted
    // against each other for good.
    for (RingBuffer& ring : ringBuffers) {
        if (rb_data_available(&ring) < byteCount) {
            return;
        }
    }
    for (size_t c = 0; c < ringBuffers.size(); ++c) {
        rb_read(&ringBuffers[c], channelBuffers[c].data(), byteCount, 1);
    }

    if (debugWriter->isEnabled() && !channelBuffers.empty()) {
        debugWriter->writeSamples(AudioDebugWriter::Tap::SourceNodeCH1, channelBuffers[0].data(), frameCount);
        if (channelBuffers.size() >= 2) {
            debugWriter->writeSamples(AudioDebugWriter::Tap::SourceNodeCH2, channelBuffers[1].data(), frameCount);
        }
    }
    emit outSignal(this, 0);
}
