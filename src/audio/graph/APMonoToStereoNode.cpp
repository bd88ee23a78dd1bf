#include "audio/graph/APMonoToStereoNode.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

namespace {

constexpr double kQuarterPi = 0.7853981633974483;

} // namespace

APMonoToStereoNode::APMonoToStereoNode(Mode nodeMode)
    : mode(nodeMode)
{
    qDebug() << "New APMonoToStereoNode";
    setPortCounts(1, 1);
}

APMonoToStereoNode::~APMonoToStereoNode()
{
    qDebug() << "Delete APMonoToStereoNode";
    waitWhileBusy();
}

APBaseNode::ErrorCode APMonoToStereoNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const OutputPort* source = checkSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (!source) {
        return static_cast<ErrorCode>(getLastErrorCode());
    }
    if (source->channelCount != 1) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": The source port must have only one channel"),
                     ChannelMismatch, LogLevel::Critical);
        return ChannelMismatch;
    }
    acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;

    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = 2;
    if (mode == Mode::Pan) {
        const size_t frameCount = static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0));
        leftBuffer.assign(frameCount, 0.0f);
        rightBuffer.assign(frameCount, 0.0f);
        out.channelPointers = {leftBuffer.data(), rightBuffer.data()};
    } else {
        float* mono = inputPorts[0].channelPointers[0];
        out.channelPointers = {mono, mono};
    }
    return NoError;
}

void APMonoToStereoNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    if (mode == Mode::Pan) {
        const float leftTarget = leftGainTarget.load(std::memory_order_relaxed);
        const float rightTarget = rightGainTarget.load(std::memory_order_relaxed);
        const int frameCount = std::min(nodeParams.inputFrameCount, static_cast<int>(leftBuffer.size()));
        const float* mono = in->channelPointers[0];
        // The gain moves from the old value at the first frame and reaches the target at the
        // first frame of the next block, so a pan change never clicks.
        for (int f = 0; f < frameCount; ++f) {
            const float left = leftGain == leftTarget
                                   ? leftGain
                                   : leftGain + static_cast<float>(f) * (leftTarget - leftGain) / static_cast<float>(frameCount);
            const float right = rightGain == rightTarget ? rightGain
                                                          : rightGain
                                                                + static_cast<float>(f) * (rightTarget - rightGain)
                                                                      / static_cast<float>(frameCount);
            leftBuffer[static_cast<size_t>(f)] = left * mono[f];
            rightBuffer[static_cast<size_t>(f)] = right * mono[f];
        }
        leftGain = leftTarget;
        rightGain = rightTarget;
    }
    emit outSignal(this, 0);
}

void APMonoToStereoNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    // In Pan mode the output reads the node's own buffers, which no refresh changes.
    if (mode == Mode::Copy) {
        float* mono = inputPorts[0].channelPointers[0];
        outputPorts[0].channelPointers.assign(2, mono);
        passRefreshDownstream();
    }
}

void APMonoToStereoNode::setPan(float pan)
{
    const double angle = static_cast<double>(pan + 1.0f) * kQuarterPi;
    leftGainTarget.store(static_cast<float>(std::cos(angle)), std::memory_order_relaxed);
    rightGainTarget.store(static_cast<float>(std::sin(angle)), std::memory_order_relaxed);
}
