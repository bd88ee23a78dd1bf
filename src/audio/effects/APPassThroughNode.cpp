/*
 * Carries a block from input 0 to output 0 in the upstream buffers themselves: connecting or
 * refreshing copies the input's channel pointers to the output, and inSlot runs processBlock on
 * them before sending. An enable or disable request takes two blocks to carry out, one fading the
 * old signal out and one fading the new one in. A subclass brackets its work with beginEnableStage
 * and finishEnableStage, which share the request seen at the block's start.
 */
#include "audio/effects/APPassThroughNode.h"

#include <QDebug>

namespace {

constexpr int kMainInput = 0;

} // namespace

// With no frames the step is 0, so the ramp holds current. From 0.5 to 1.0 over 4 frames the step
// is 0.125 and the last frame gets 0.875.
APPassThroughNode::Ramp::Ramp(float current, float target, int frameCount)
    : start(current)
    , step(frameCount > 0 ? (target - current) / static_cast<float>(frameCount) : 0.0f)
    , flat(current == target)
{
}

// Only the pointer to className is kept, so the text must outlive the node, as a string literal
// does.
APPassThroughNode::APPassThroughNode(int inputCount, const char* className)
    : m_className(className)
{
    setPortCounts(inputCount, 1);
    qDebug().noquote() << "New" << m_className;
}

APPassThroughNode::~APPassThroughNode()
{
    qDebug().noquote() << "Delete" << m_className;
    // By now the members of a subclass are already destroyed, so a subclass whose blocks use its
    // own members has to wait in its own destructor first.
    waitWhileBusy();
}

void APPassThroughNode::updateAudioChannelPointers()
{
    // On failure the output keeps its old pointers and nothing is passed downstream.
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelCount = inputPorts[kMainInput].channelCount;
    outputPorts[0].channelPointers = inputPorts[kMainInput].channelPointers;
    passRefreshDownstream();
}

APBaseNode::ErrorCode APPassThroughNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    // A side input ends here even on success: it neither changes the output nor triggers
    // prepareForSource.
    if (result != NoError || dstPortNum != kMainInput) {
        return result;
    }
    // In place: the output hands on the upstream buffers.
    const InputPort& in = inputPorts[kMainInput];
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = false;
    out.channelPointers = in.channelPointers;
    // Comes last because overrides read the channel count just written to the output.
    prepareForSource();
    return NoError;
}

void APPassThroughNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    InputPort* in = acceptedInput(srcNode, srcPortNum);
    // Blocks on other inputs only steer an effect, which reads them itself.
    if (!in || in != &inputPorts[kMainInput]) {
        return;
    }
    processBlock(*in, nodeParams.inputFrameCount);
    sendBlock(0);
}

void APPassThroughNode::processBlock(InputPort& /*in*/, int /*frameCount*/)
{
}

void APPassThroughNode::prepareForSource()
{
}

bool APPassThroughNode::isEnabled() const
{
    return lastEnable.load(std::memory_order_relaxed);
}

void APPassThroughNode::requestEnable(bool enable)
{
    lastEnable.store(enable, std::memory_order_relaxed);
    enableRequest.store(enable ? EnableRequested : DisableRequested, std::memory_order_relaxed);
}

void APPassThroughNode::clearEnableRequest()
{
    enableRequest.store(NoRequest, std::memory_order_relaxed);
}

APPassThroughNode::EnableStage APPassThroughNode::beginEnableStage()
{
    // Read once per block, so the stage chosen here and the request cleared in finishEnableStage
    // are the same one.
    stageRequest = enableRequest.load(std::memory_order_relaxed);
    if (!active) {
        switch (stageRequest) {
        case EnableRequested:
            return EnableStage::DryFadingOut;
        case DisableRequested:
            return EnableStage::DryFadingIn;
        default:
            return EnableStage::Bypassed;
        }
    }
    switch (stageRequest) {
    case EnableRequested:
        return EnableStage::ProcessedFadingIn;
    case DisableRequested:
        return EnableStage::ProcessedFadingOut;
    default:
        return EnableStage::Processing;
    }
}

void APPassThroughNode::finishEnableStage(EnableStage stage)
{
    // A copy, because a failed exchange overwrites it. If this block served EnableRequested and
    // DisableRequested arrived meanwhile, the exchange fails and the next block starts fading out.
    int expected = stageRequest;
    switch (stage) {
    case EnableStage::DryFadingOut:
        // The request stays: the next block fades the processed signal in and takes it.
        active = true;
        break;
    case EnableStage::ProcessedFadingOut:
        active = false;
        break;
    case EnableStage::DryFadingIn:
    case EnableStage::ProcessedFadingIn:
        // Taken only if it is still the one this block served; a newer one waits.
        enableRequest.compare_exchange_strong(expected, NoRequest, std::memory_order_relaxed);
        break;
    case EnableStage::Bypassed:
    case EnableStage::Processing:
        break;
    }
}

bool APPassThroughNode::isFadingIn(EnableStage stage)
{
    return stage == EnableStage::DryFadingIn || stage == EnableStage::ProcessedFadingIn;
}

bool APPassThroughNode::isFadingOut(EnableStage stage)
{
    return stage == EnableStage::DryFadingOut || stage == EnableStage::ProcessedFadingOut;
}

bool APPassThroughNode::isProcessed(EnableStage stage)
{
    return stage == EnableStage::ProcessedFadingIn || stage == EnableStage::ProcessedFadingOut
        || stage == EnableStage::Processing;
}

void APPassThroughNode::applyFade(EnableStage stage, float* samples, int frameCount)
{
    if (frameCount <= 0) {
        return;
    }
    // For 4 frames the factors are 0, 0.25, 0.5, 0.75 fading in and 1, 0.75, 0.5, 0.25 fading out.
    const float step = 1.0f / static_cast<float>(frameCount);
    if (isFadingIn(stage)) {
        for (int i = 0; i < frameCount; ++i) {
            samples[i] *= static_cast<float>(i) * step;
        }
    } else if (isFadingOut(stage)) {
        for (int i = 0; i < frameCount; ++i) {
            samples[i] *= 1.0f + static_cast<float>(i) * -step;
        }
    }
}
