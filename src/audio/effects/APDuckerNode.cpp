#include "audio/effects/APDuckerNode.h"

#include <QDebug>

namespace {

constexpr int kMainInput = 0;

} // namespace

APDuckerNode::APDuckerNode()
{
    setPortCounts(2, 1);
    qDebug() << "New APDuckerNode";
}

APDuckerNode::~APDuckerNode()
{
    qDebug() << "Delete APDuckerNode";
    waitWhileBusy();
}

void APDuckerNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelPointers = inputPorts[kMainInput].channelPointers;
    passRefreshDownstream();
}

APBaseNode::ErrorCode APDuckerNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    if (result != NoError || dstPortNum != kMainInput) {
        return result;
    }
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    const InputPort& in = inputPorts[kMainInput];
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = in.interleaved;
    out.channelPointers = in.channelPointers;
    return NoError;
}

void APDuckerNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    // The key's blocks only steer the gain, and there is no gain yet.
    if (!in || in != &inputPorts[kMainInput]) {
        return;
    }
    emit outSignal(this, 0);
}
