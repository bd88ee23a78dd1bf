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

    // A receiver that still holds the last block keeps it: the new block goes into fresh
    // storage of the same size, and the old array is released by its last holder.
    if (!pcmBuf.isDetached()) {
        pcmBuf = QByteArray(byteCount, Qt::Uninitialized);
    }
    if (byteCount > 0) {
        std::memcpy(pcmBuf.data(), in->channelPointers.front(), static_cast<size_t>(byteCount));
    }
    emit newAudioDataAvailableSignal(pcmBuf, channelCount, frameCount);
}

// The block is copied into the array the signal hands on.
bool APSignalSinkNode::readsInputOnly() const
{
    return true;
}
