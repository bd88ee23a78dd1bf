/*
 * Spreads a one-channel source over two output channels, with the work split between connecting
 * and streaming. Connecting checks the source, fixes the output at two channels and lets
 * applyInputToOutput choose the memory behind them; a refresh repeats only that choice. For each
 * accepted block inSlot fills that memory where needed and sends one block on. setPan just stores
 * two target gains, which inSlot reads at the start of a block.
 */
#include "audio/graph/APMonoToStereoNode.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

#include "audio/graph/GainRamp.h"

APMonoToStereoNode::APMonoToStereoNode(Mode nodeMode)
    : mode(nodeMode)
{
    qDebug() << "New APMonoToStereoNode";
    setPortCounts(1, 1);
}

APMonoToStereoNode::~APMonoToStereoNode()
{
    qDebug() << "Delete APMonoToStereoNode";
    // Members are destroyed once this body ends, so the wait has to come here, while the buffers
    // inSlot writes still exist.
    waitWhileBusy();
}

APBaseNode::ErrorCode APMonoToStereoNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const QString caller = methodName(Q_FUNC_INFO);
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved,
                                          [this, &caller](const OutputPort& source, const NodeParams&) {
                                              if (source.channelCount != 1) {
                                                  recordMismatch(caller);
                                                  return ChannelMismatch;
                                              }
                                              return NoError;
                                          });
    if (result != NoError) {
        return result;
    }

    // The count is set only here and stays 2 during a mismatch, so the output port remains stereo
    // while it carries silence.
    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = 2;
    isMismatched = false;
    applyInputToOutput(caller);
    return NoError;
}

void APMonoToStereoNode::recordMismatch(const QString& caller)
{
    setLastError(caller + QStringLiteral(": The source port must have only one channel"), ChannelMismatch,
                 LogLevel::Critical);
}

void APMonoToStereoNode::applyInputToOutput(const QString& caller)
{
    const InputPort& in = inputPorts[0];
    std::vector<float*>& out = outputPorts[0].channelPointers;
    if (in.channelCount == 1) {
        isMismatched = false;
        if (mode == Mode::Pan) {
            const size_t frameCount = static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0));
            if (leftBuffer.size() != frameCount) {
                leftBuffer.assign(frameCount, 0.0f);
                rightBuffer.assign(frameCount, 0.0f);
            }
            out = {leftBuffer.data(), rightBuffer.data()};
        } else {
            // Both entries are the source's own buffer, so a write through one channel shows in
            // the other and in the source.
            out.assign(2, in.channelPointers[0]);
        }
        return;
    }
    if (!isMismatched) {
        isMismatched = true;
        recordMismatch(caller);
    }
    silence.assign(static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0)), 0.0f);
    out.assign(2, silence.data());
}

void APMonoToStereoNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    if (isMismatched) {
        // A node behind may have written into it in place.
        std::fill(silence.begin(), silence.end(), 0.0f);
    } else if (mode == Mode::Pan) {
        const float leftTarget = leftGainTarget.load(std::memory_order_relaxed);
        const float rightTarget = rightGainTarget.load(std::memory_order_relaxed);
        const int frameCount = nodeParams.inputFrameCount;
        const float* mono = in->channelPointers[0];
        // The gain moves from the old value at the first frame and reaches the target at the
        // first frame of the next block, so a pan change never clicks.
        const GainRamp left(leftGain, leftTarget, frameCount);
        const GainRamp right(rightGain, rightTarget, frameCount);
        for (int f = 0; f < frameCount; ++f) {
            leftBuffer[static_cast<size_t>(f)] = left.at(f) * mono[f];
            rightBuffer[static_cast<size_t>(f)] = right.at(f) * mono[f];
        }
        // The next ramp starts where this one was heading. The values read above are kept because
        // setPan may have stored newer ones meanwhile.
        leftGain = leftTarget;
        rightGain = rightTarget;
    }
    sendBlock(0);
}

void APMonoToStereoNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    applyInputToOutput(methodName(Q_FUNC_INFO));
    passRefreshDownstream();
}

void APMonoToStereoNode::setPan(float pan)
{
    // Maps -1..+1 to 0..pi/2, so the squares of the two gains add up to 1: -1 gives 1 and 0, 0
    // gives about 0.707 each, +1 gives about 0 and 1. Just outside the range one gain turns
    // negative: 2 gives about -0.707 on the left. Until the first call both targets are 1.0,
    // louder than the centre position.
    const double angle = static_cast<double>(pan + 1.0f) * kQuarterPi;
    leftGainTarget.store(static_cast<float>(std::cos(angle)), std::memory_order_relaxed);
    rightGainTarget.store(static_cast<float>(std::sin(angle)), std::memory_order_relaxed);
}
