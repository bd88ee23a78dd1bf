#include "audio/graph/APStereoToMonoNode.h"

#include <QDebug>

APStereoToMonoNode::APStereoToMonoNode()
{
    qDebug() << "New APStereoToMonoNode";
    setPortCounts(1, 1);
}

APStereoToMonoNode::~APStereoToMonoNode()
{
    qDebug() << "Delete APStereoToMonoNode";
    waitWhileBusy();
}

APBaseNode::ErrorCode APStereoToMonoNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const OutputPort* source = checkSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (!source) {
        return static_cast<ErrorCode>(getLastErrorCode());
    }
    // Every block reads the second channel.
    if (source->channelCount < 2) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": The source port must have at least two channels"),
                     ChannelMismatch, LogLevel::Critical);
        return ChannelMismatch;
    }
    acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = 1;
    out.channelPointers.assign(1, inputPorts[0].channelPointers[0]);
    return NoError;
}

void APStereoToMonoNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    float* left = in->channelPointers[0];
    const float* right = in->channelPointers[1];
    const int frameCount = nodeParams.inputFrameCount;
    for (int f = 0; f < frameCount; ++f) {
        left[f] = (left[f] + right[f]) * 0.5f;
    }
    emit outSignal(this, 0);
}

void APStereoToMonoNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelPointers.assign(1, inputPorts[0].channelPointers[0]);
    passRefreshDownstream();
}
