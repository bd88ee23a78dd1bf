#include "audio/effects/APPassThroughNode.h"

#include <QDebug>

namespace {

constexpr int kMainInput = 0;

} // namespace

APPassThroughNode::APPassThroughNode(int inputCount, const char* className)
    : m_className(className)
{
    setPortCounts(inputCount, 1);
    qDebug().noquote() << "New" << m_className;
}

APPassThroughNode::~APPassThroughNode()
{
    qDebug().noquote() << "Delete" << m_className;
    waitWhileBusy();
}

void APPassThroughNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    outputPorts[0].channelCount = inputPorts[kMainInput].channelCount;
    outputPorts[0].channelPointers = inputPorts[kMainInput].channelPointers;
    passRefreshDownstream();
}

APBaseNode::ErrorCode APPassThroughNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    if (result != NoError || dstPortNum != kMainInput) {
        return result;
    }
    // In place: the output hands on the upstream buffers.
    const InputPort& in = inputPorts[kMainInput];
    OutputPort& out = outputPorts[0];
    out.channelCount = in.channelCount;
    out.interleaved = in.interleaved;
    out.channelPointers = in.channelPointers;
    return NoError;
}

void APPassThroughNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    // Blocks on other inputs only steer an effect that is not built yet.
    if (!in || in != &inputPorts[kMainInput]) {
        return;
    }
    emit outSignal(this, 0);
}
