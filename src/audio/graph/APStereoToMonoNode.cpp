/*
 * Turns two channels into one by averaging them in the source's own first buffer.
 * applyInputToOutput, run on connection and on refresh, points the output either at that buffer or
 * at a zeroed one and sets isMismatched, which inSlot follows for every block. A connection with
 * fewer than two channels is refused, while a refresh that loses the second channel is answered
 * with silence.
 */
#include "audio/graph/APStereoToMonoNode.h"

#include <algorithm>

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
    const QString caller = methodName(Q_FUNC_INFO);
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved,
                                          [this, &caller](const OutputPort& source, const NodeParams&) {
                                              // Every block reads the second channel.
                                              if (source.channelCount < 2) {
                                                  recordMismatch(caller);
                                                  return ChannelMismatch;
                                              }
                                              return NoError;
                                          });
    if (result != NoError) {
        return result;
    }
    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = 1;
    isMismatched = false;
    applyInputToOutput(caller);
    return NoError;
}

void APStereoToMonoNode::recordMismatch(const QString& caller)
{
    setLastError(caller + QStringLiteral(": The source port must have at least two channels"), ChannelMismatch,
                 LogLevel::Critical);
}

void APStereoToMonoNode::applyInputToOutput(const QString& caller)
{
    const InputPort& in = inputPorts[0];
    std::vector<float*>& out = outputPorts[0].channelPointers;
    if (in.channelCount >= 2) {
        isMismatched = false;
        out.assign(1, in.channelPointers[0]);
        return;
    }
    // The flag limits the error to the start of a mismatch: refreshes that see mono, mono, stereo,
    // mono record it twice.
    if (!isMismatched) {
        isMismatched = true;
        recordMismatch(caller);
    }
    // Resizing may move the buffer, so the output pointer is taken again right after it.
    silence.assign(static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0)), 0.0f);
    out.assign(1, silence.data());
}

void APStereoToMonoNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    // Returns before channelPointers[1] is read, an entry a mono input does not have.
    if (isMismatched) {
        // A node behind may have written into it in place.
        std::fill(silence.begin(), silence.end(), 0.0f);
        sendBlock(0);
        return;
    }
    float* left = in->channelPointers[0];
    const float* right = in->channelPointers[1];
    const int frameCount = nodeParams.inputFrameCount;
    for (int f = 0; f < frameCount; ++f) {
        // Halving keeps samples within -1 to 1 inside that range: 0.8 and 0.4 give 0.6, 1.0 and
        // 1.0 give 1.0. The right channel is left as it was.
        left[f] = (left[f] + right[f]) * 0.5f;
    }
    sendBlock(0);
}

void APStereoToMonoNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    // The output is pointed anew before the refresh goes on, so that the nodes behind do not pick
    // up the old pointer.
    applyInputToOutput(methodName(Q_FUNC_INFO));
    passRefreshDownstream();
}
