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
    // The output is this node's own buffer, which does not move; the peer is still told.
    if (refreshInputPointers()) {
        passRefreshDownstream();
    }
}

APBaseNode::ErrorCode APInterleaverNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (result != NoError) {
        return result;
    }
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;

    const int channelCount = inputPorts[0].channelCount;
    interleavedBuffer.assign(static_cast<size_t>(qMax(nodeParams.outputFrameCount * channelCount, 0)), 0.0f);
    OutputPort& out = outputPorts[0];
    out.interleaved = true;
    out.channelCount = channelCount;
    out.channelPointers.assign(1, interleavedBuffer.data());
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
    // Never more channels than the input offers pointers for or the buffer was sized for.
    const int channelCount = std::min({in->channelCount, static_cast<int>(in->channelPointers.size()),
                                       outputPorts[0].channelCount});
    float* output = interleavedBuffer.data();

    if (channelCount == 1 && frameCount >= 1) {
        std::copy_n(in->channelPointers[0], frameCount, output);
    } else if (channelCount >= 1 && frameCount >= 1) {
        const float* const* inputs = in->channelPointers.data();
        for (int f = 0; f < frameCount; ++f) {
            for (int c = 0; c < channelCount; ++c) {
                output[f * channelCount + c] = inputs[c][f];
            }
        }
    }
    emit outSignal(this, 0);
}
