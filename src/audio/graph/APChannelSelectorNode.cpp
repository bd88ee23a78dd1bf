/*
 * Routes the channels of one non-interleaved source to output channels by handing on the source's
 * own buffer pointers; samples are copied only where the mapping names an input channel again.
 * Connecting, a refresh from upstream and a new mapping each end in applyMappingToOutput, which
 * rebuilds the output pointers and decides between routing and silence. For each block inSlot then
 * works from what that left in isMismatched, repeatedChannels and repeatBuffers. These may
 * therefore change only between blocks, and the output has to be rebuilt before a refresh goes
 * downstream.
 */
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
    // Waits in this destructor because the buffers that inSlot uses are destroyed as soon as its
    // body ends.
    waitWhileBusy();
}

APBaseNode::ErrorCode APChannelSelectorNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const QString caller = methodName(Q_FUNC_INFO);
    // The mapping's length decides the output's width: three pairs make three output channels.
    const int outputCount = static_cast<int>(channelMapping.size());
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved,
                                          [this, &caller, outputCount](const OutputPort& source, const NodeParams&) {
                                              const QString reason = mismatch(source.channelCount, outputCount);
                                              if (!reason.isEmpty()) {
                                                  setLastError(caller + QStringLiteral(": ") + reason, ChannelMismatch,
                                                               LogLevel::Critical);
                                                  return ChannelMismatch;
                                              }
                                              return NoError;
                                          });
    if (result != NoError) {
        return result;
    }
    OutputPort& out = outputPorts[0];
    out.interleaved = false;
    out.channelCount = outputCount;
    // The null pointers last only until applyMappingToOutput below: as many pairs as outputs, in
    // range and without a repeated output, fill each place.
    out.channelPointers.assign(static_cast<size_t>(outputCount), nullptr);
    isMismatched = false;
    applyMappingToOutput(caller);
    return NoError;
}

QString APChannelSelectorNode::mismatch(int inputCount, int outputCount) const
{
    // Tested before the pairs, so a mono source is refused for two outputs even when both pairs
    // name input 1, which mappingError alone would accept.
    if (inputCount < outputCount) {
        return QStringLiteral("The source port has only %1 channels but %2 were requested").arg(inputCount).arg(outputCount);
    }
    return mappingError(channelMapping, inputCount, outputCount);
}

void APChannelSelectorNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    // Rebuilds the output first, since the nodes behind pick up its pointers during the refresh.
    applyMappingToOutput(methodName(Q_FUNC_INFO));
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
    if (isMismatched) {
        // A node behind may have written into it in place.
        std::fill(silence.begin(), silence.end(), 0.0f);
    } else {
        const std::vector<float*>& in = inputPorts[0].channelPointers;
        // The input holds inputFrameCount samples and each repeat buffer outputFrameCount, so the
        // smaller count stays inside both.
        const int frameCount = std::min(nodeParams.inputFrameCount, nodeParams.outputFrameCount);
        for (size_t r = 0; r < repeatedChannels.size() && frameCount > 0; ++r) {
            std::copy_n(in[static_cast<size_t>(repeatedChannels[r].first)], frameCount, repeatBuffers[r].data());
        }
    }
    sendBlock(0);
}

void APChannelSelectorNode::updateChannelMapping(APChannelMapping newMapping)
{
    const QString caller = methodName(Q_FUNC_INFO);
    // The lambda refers to this call's newMapping and caller, so it has to finish before the
    // function returns.
    runBetweenBlocks([this, &newMapping, &caller] { replaceMapping(newMapping, caller); });
}

QString APChannelSelectorNode::mappingError(const APChannelMapping& mapping, int inputCount, int outputCount)
{
    // Only the pairs that fill an output channel decide which buffer it gets; a channel
    // named twice among them leaves another channel without a buffer.
    const int appliedCount = std::min(static_cast<int>(mapping.size()), outputCount);
    // Channel numbers are checked in each pair, also those past the output's width: with two
    // outputs, a third pair naming output 3 is refused, while one naming output 1 again passes. A
    // repeated input channel is no error.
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

// Checks everything before it touches the node, so a refused mapping leaves the old one playing.
// The output keeps its width, because the nodes behind were connected to that many channels.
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
    applyMappingToOutput(caller);
    passRefreshDownstream();
}

// Leaves the output pointers, repeatedChannels, repeatBuffers and isMismatched consistent with
// each other for inSlot. The width and the mapping are tested anew on each call, so a fitting
// input ends the silence without a reconnection.
void APChannelSelectorNode::applyMappingToOutput(const QString& caller)
{
    const std::vector<float*>& in = inputPorts[0].channelPointers;
    std::vector<float*>& out = outputPorts[0].channelPointers;
    const QString reason = mismatch(inputPorts[0].channelCount, outputPorts[0].channelCount);
    repeatedChannels.clear();
    if (!reason.isEmpty()) {
        if (!isMismatched) {
            isMismatched = true;
            setLastError(caller + QStringLiteral(": ") + reason, ChannelMismatch, LogLevel::Critical);
        }
        silence.assign(static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0)), 0.0f);
        // The outputs share this one buffer, so what a node behind writes into one channel shows
        // in the others until inSlot clears it for the next block.
        std::fill(out.begin(), out.end(), silence.data());
        return;
    }
    isMismatched = false;
    // Pairs past the output's channel count stay in the mapping for the next connection.
    const int appliedCount = std::min(static_cast<int>(channelMapping.size()), static_cast<int>(out.size()));
    for (int k = 0; k < appliedCount; ++k) {
        const ChannelPair& pair = channelMapping.at(k);
        // From counting at 1 to vector indices: the pair 2 to 1 makes out[0] point at in[1].
        const int inputIndex = pair.inputChannel - 1;
        const int outputIndex = pair.outputChannel - 1;
        if (inputIndex >= 0 && inputIndex < static_cast<int>(in.size()) && outputIndex >= 0
            && outputIndex < static_cast<int>(out.size())) {
            out[static_cast<size_t>(outputIndex)] = in[static_cast<size_t>(inputIndex)];
            // Both sides of a stereo input on one device channel (a single microphone):
            // sharing the buffer, a gain or filter behind would work on it once per side.
            bool isRepeat = false;
            // Looks only at earlier pairs, so the first use of an input keeps the source's buffer.
            // With 1 to 1 and 1 to 2, the second pair is noted as (0, 1).
            for (int earlier = 0; earlier < k; ++earlier) {
                isRepeat = isRepeat || channelMapping.at(earlier).inputChannel == pair.inputChannel;
            }
            if (isRepeat) {
                repeatedChannels.emplace_back(inputIndex, outputIndex);
            }
        }
    }
    // Each pointer is taken after its buffer has its final size, as assign may move the samples.
    // It replaces the shared pointer set in the loop above.
    repeatBuffers.resize(repeatedChannels.size());
    for (size_t r = 0; r < repeatedChannels.size(); ++r) {
        repeatBuffers[r].assign(static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0)), 0.0f);
        out[static_cast<size_t>(repeatedChannels[r].second)] = repeatBuffers[r].data();
    }
}
