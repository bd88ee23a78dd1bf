#include "audio/graph/APSignalSinkNode.h"

#include <cstring>

#include <QDebug>

namespace {

constexpr int kBytesPerSample = static_cast<int>(sizeof(float));

} // namespace

APSignalSinkNode::APSignalSinkNode()
{
    setPortCounts(1, 0);
    qDebug() << "New APSignalSinkNode:";
}

APSignalSinkNode::~APSignalSinkNode()
{
    qDebug() << "Delete APSignalSinkNode";
    waitWhileBusy();
}

void APSignalSinkNode::updateAudioChannelPointers()
{
    // Nothing lies downstream to pass the refresh on to.
    if (refreshInputPointers()) {
        sizeBlock();
    }
}

void APSignalSinkNode::sizeBlock()
{
    const int byteCount = qMax(nodeParams.inputFrameCount * inputPorts[0].channelCount * kBytesPerSample, 0);
    if (pcmBuf.size() != byteCount) {
        pcmBuf = QByteArray(byteCount, Qt::Uninitialized);
    }
    blockWriter = nullptr;
}

APBaseNode::ErrorCode APSignalSinkNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Interleaved);
    if (result != NoError) {
        return result;
    }
    sizeBlock();
    return NoError;
}

void APSignalSinkNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    const int channelCount = in->channelCount;
    const int frameCount = nodeParams.inputFrameCount;
    const int byteCount = static_cast<int>(pcmBuf.size());
    const bool isWrittenInPlace = blockWriter == srcNode;
    blockWriter = nullptr;

    if (!isWrittenInPlace) {
        // A receiver that still holds the last block keeps it: the new block goes into fresh
        // storage of the same size, and the old array is released by its last holder.
        if (!pcmBuf.isDetached()) {
            pcmBuf = QByteArray(byteCount, Qt::Uninitialized);
        }
        if (byteCount > 0) {
            std::memcpy(pcmBuf.data(), in->channelPointers.front(), static_cast<size_t>(byteCount));
        }
    }
    emit newAudioDataAvailableSignal(pcmBuf, channelCount, frameCount);
}

float* APSignalSinkNode::storageForNextBlock(APBaseNode* srcNode, int srcPortNum, std::size_t sampleCount)
{
    const BusyScope busyScope(this);
    blockWriter = nullptr;
    // Only an array nobody else holds: receivers on other threads only ever drop their
    // references, so one found alone stays alone until the emission. Fresh storage is still
    // made in inSlot alone, where it always was.
    if (acceptedInput(srcNode, srcPortNum) == nullptr || pcmBuf.isEmpty() || !pcmBuf.isDetached()
        || sampleCount * sizeof(float) != static_cast<std::size_t>(pcmBuf.size())) {
        return nullptr;
    }
    blockWriter = srcNode;
    return reinterpret_cast<float*>(pcmBuf.data());
}

// The block is copied into the array the signal hands on.
bool APSignalSinkNode::readsInputOnly() const
{
    return true;
}
