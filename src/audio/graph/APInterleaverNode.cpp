#include "audio/graph/APInterleaverNode.h"

#include <algorithm>

#include <QDebug>

APInterleaverNode::APInterleaverNode()
{
    setPortCounts(1, 1);
    qDebug() << "New APInterleaverNode";
}

APInterleaverNode::~APInterleaverNode()
{
    qDebug() << "Delete APInterleaverNode";
    waitWhileBusy();
}

void APInterleaverNode::updateAudioChannelPointers()
{
    if (refreshInputPointers()) {
        applyInputToOutput();
        passRefreshDownstream();
    }
}

void APInterleaverNode::applyInputToOutput()
{
    const int channelCount = inputPorts[0].channelCount;
    const size_t sampleCount = static_cast<size_t>(qMax(nodeParams.outputFrameCount * channelCount, 0));
    // A wider or longer block needs a larger buffer; the peer is told of it by the refresh.
    if (interleavedBuffer.size() < sampleCount) {
        interleavedBuffer.assign(sampleCount, 0.0f);
    }
    OutputPort& out = outputPorts[0];
    out.interleaved = true;
    out.channelCount = channelCount;
    out.channelPointers.assign(1, interleavedBuffer.data());
}

APBaseNode::ErrorCode APInterleaverNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (result != NoError) {
        return result;
    }
    interleavedBuffer.assign(static_cast<size_t>(qMax(nodeParams.outputFrameCount * inputPorts[0].channelCount, 0)),
                             0.0f);
    applyInputToOutput();
    // Reconnected in place: the node behind would still read the buffer that was replaced.
    if (connected) {
        passRefreshDownstream();
    }
    return NoError;
}

void APInterleaverNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    const int frameCount = nodeParams.inputFrameCount;
    const int channelCount = in->channelCount;
    // The node behind may take the block where it keeps it (a signal sink's array), which
    // spares it the copy out of this node's buffer.
    const OutputPort& out = outputPorts[0];
    float* output = nullptr;
    if (out.peerNode && frameCount >= 1 && channelCount >= 1) {
        output = out.peerNode->storageForNextBlock(
            this, 0, static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(channelCount));
    }
    if (!output) {
        output = interleavedBuffer.data();
    }

    if (channelCount == 1 && frameCount >= 1) {
        std::copy_n(in->channelPointers[0], frameCount, output);
    } else if (channelCount == 2 && frameCount >= 1) {
        // Nearly every stream is stereo; with the count fixed the compiler keeps both
        // channels in registers and vectorises the loop.
        const float* left = in->channelPointers[0];
        const float* right = in->channelPointers[1];
        for (int f = 0; f < frameCount; ++f) {
            output[2 * f] = left[f];
            output[2 * f + 1] = right[f];
        }
    } else if (channelCount >= 1 && frameCount >= 1) {
        const float* const* inputs = in->channelPointers.data();
        for (int f = 0; f < frameCount; ++f) {
            for (int c = 0; c < channelCount; ++c) {
                output[f * channelCount + c] = inputs[c][f];
            }
        }
    }
    sendBlock(0);
}

// The block is read into the interleaved buffer and leaves from there.
bool APInterleaverNode::readsInputOnly() const
{
    return true;
}
