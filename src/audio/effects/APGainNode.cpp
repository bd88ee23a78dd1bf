#include "audio/effects/APGainNode.h"

#include <QDebug>

APGainNode::APGainNode()
{
    setPortCounts(1, 1);
    qDebug() << "New APGainNode";
}

APGainNode::~APGainNode()
{
    qDebug() << "Delete APGainNode";
    waitWhileBusy();
}

void APGainNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelPointers = inputPorts[0].channelPointers;
    passRefreshDownstream();
}

APBaseNode::ErrorCode APGainNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    if (result != NoError) {
        return result;
    }
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    // In place: the output hands on the upstream buffers.
    const InputPort& in = inputPorts[0];
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = in.interleaved;
    out.channelPointers = in.channelPointers;
    return NoError;
}

void APGainNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    if (!acceptedInput(srcNode, srcPortNum)) {
        return;
    }
    emit outSignal(this, 0);
}
