#include "audio/graph/APChannelSelectorNode.h"

#include <algorithm>

#include <QDebug>

APChannelSelectorNode::APChannelSelectorNode(APChannelMapping mapping)
    : channelMapping(std::move(mapping))
{
    qDebug() << "New APChannelSelectorNode";
    setPortCounts(1, 1);
}

APChannelSelectorNode::~APChannelSelectorNode()
{
    qDebug() << "Delete APChannelSelectorNode";
    waitWhileBusy();
}

APBaseNode::ErrorCode APChannelSelectorNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const OutputPort* source = checkSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (!source) {
        return static_cast<ErrorCode>(getLastErrorCode());
    }
    const int inputCount = source->channelCount;
    const int outputCount = static_cast<int>(channelMapping.size());
    if (inputCount < outputCount) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": The source port has only %1 channels but %2 were requested")
                               .arg(inputCount)
                               .arg(outputCount),
                     ChannelMismatch, LogLevel::Critical);
        return ChannelMismatch;
    }
    const QString reason = mappingError(channelMapping, inputCount, outputCount);
    if (!reason.isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": ") + reason, ChannelMismatch, LogLevel::Critical);
        return ChannelMismatch;
    }

    acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = outputCount;
    out.channelPointers.assign(static_cast<size_t>(outputCount), nullptr);
    applyMappingToOutput();
    return NoError;
}

void APChannelSelectorNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    applyMappingToOutput();
    passRefreshDownstream();
}

APChannelMapping APChannelSelectorNode::getChannelMapping() const
{
    return channelMapping;
}

void APChannelSelectorNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    if (!acceptedInput(srcNode, srcPortNum)) {
        return;
    }
    emit outSignal(this, 0);
}

void APChannelSelectorNode::updateChannelMapping(APChannelMapping newMapping)
{
    const QString caller = methodName(Q_FUNC_INFO);
    runBetweenBlocks([this, &newMapping, &caller] { replaceMapping(newMapping, caller); });
}

QString APChannelSelectorNode::mappingError(const APChannelMapping& mapping, int inputCount, int outputCount)
{
    // Only the pairs that fill an output channel decide which buffer it gets; a channel
    // named twice among them leaves another channel without a buffer.
    const int appliedCount = std::min(static_cast<int>(mapping.size()), outputCount);
    for (int k = 0; k < static_cast<int>(mapping.size()); ++k) {
        const ChannelPair& pair = mapping.at(k);
        if (pair.inputChannel == 0) {
            return QStringLiteral("Input channel 0 selected but channels start counting at 1");
        }
        if (pair.outputChannel == 0) {
            return QStringLiteral("Output channel 0 selected but channels start counting at 1");
        }
        if (pair.inputChannel < 1 || pair.inputChannel > inputCount) {
            return QStringLiteral("Input channel %1 does not exist").arg(pair.inputChannel);
        }
        if (pair.outputChannel < 1 || pair.outputChannel > outputCount) {
            return QStringLiteral("Output channel %1 does not exist").arg(pair.outputChannel);
        }
        for (int earlier = 0; k < appliedCount && earlier < k; ++earlier) {
            if (mapping.at(earlier).outputChannel == pair.outputChannel) {
                return QStringLiteral("Output channel %1 selected more than once").arg(pair.outputChannel);
            }
        }
    }
    return QString();
}

void APChannelSelectorNode::replaceMapping(const APChannelMapping& newMapping, const QString& caller)
{
    if (!connected) {
        setLastError(caller + QStringLiteral(": Node is not connected"), NotConnected, LogLevel::Critical);
        return;
    }
    const int inputCount = inputPorts[0].channelCount;
    const int outputCount = outputPorts[0].channelCount;
    // Every output channel needs a pair, or it would keep a buffer the mapping no longer names.
    if (newMapping.size() < outputCount) {
        setLastError(caller
                         + QStringLiteral(": The mapping has only %1 pairs but the output has %2 channels")
                               .arg(newMapping.size())
                               .arg(outputCount),
                     ChannelMismatch, LogLevel::Critical);
        return;
    }
    const QString reason = mappingError(newMapping, inputCount, outputCount);
    if (!reason.isEmpty()) {
        setLastError(caller + QStringLiteral(": ") + reason, ChannelMismatch, LogLevel::Critical);
        return;
    }
    channelMapping = newMapping;
    applyMappingToOutput();
    passRefreshDownstream();
}

void APChannelSelectorNode::applyMappingToOutput()
{
    const std::vector<float*>& in = inputPorts[0].channelPointers;
    std::vector<float*>& out = outputPorts[0].channelPointers;
    // Pairs past the output's channel count stay in the mapping for the next connection.
    const int appliedCount = std::min(static_cast<int>(channelMapping.size()), static_cast<int>(out.size()));
    for (int k = 0; k < appliedCount; ++k) {
        const ChannelPair& pair = channelMapping.at(k);
        const int inputIndex = pair.inputChannel - 1;
        const int outputIndex = pair.outputChannel - 1;
        if (inputIndex >= 0 && inputIndex < static_cast<int>(in.size()) && outputIndex >= 0
            && outputIndex < static_cast<int>(out.size())) {
            out[static_cast<size_t>(outputIndex)] = in[static_cast<size_t>(inputIndex)];
        }
    }
}
