/*
 * Passes one input stream on to several outputs, copying samples only where a destination needs a
 * block of its own. Connecting or refreshing shapes outputBuffers after the input, and pointOutput
 * then chooses for each output between those buffers and the input's, noting the choice in
 * sharesInput. inSlot relies on that setup: it fills the outputs that own their block, then emits
 * on those not muted. Buffers must exist before pointers are set, and pointers before the nodes
 * behind are refreshed.
 */
#include "audio/graph/APSplitterNode.h"

#include <algorithm>
#include <cstring>

#include <QDebug>

// The flags get their final size here, since a vector of atomics cannot grow later: its elements
// can be neither copied nor moved. A negative count becomes 0 rather than a huge unsigned size.
APSplitterNode::APSplitterNode(int outputCount)
    : muteStates(static_cast<size_t>(std::max(outputCount, 0)))
{
    setPortCounts(1, outputCount);
    for (std::atomic<bool>& muted : muteStates) {
        muted.store(false, std::memory_order_relaxed);
    }
    qDebug() << "New APSplitterNode";
}

APSplitterNode::~APSplitterNode()
{
    qDebug() << "Delete APSplitterNode";
    // Waits in the body because the buffers and flags that inSlot uses are destroyed as soon as it
    // ends.
    waitWhileBusy();
}

void APSplitterNode::updateAudioChannelPointers()
{
    if (!connected) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Node is not connected"), NotConnected,
                     LogLevel::Critical);
        return;
    }
    refreshInputPointers();
    // The copies go into this node's own buffers; they move only when the block they hold
    // changes shape.
    const InputPort& in = inputPorts[0];
    // Checking the first output is enough, as allocateOutputBuffers gives them all one shape.
    // Going from 512 to 1024 frames, or from mono to stereo, reallocates; an unchanged shape keeps
    // the buffers and their addresses.
    if (!outputPorts.empty()
        && (outputPorts.front().channelCount != in.channelCount || outputPorts.front().interleaved != in.interleaved
            || outputFrameCapacity != nodeParams.outputFrameCount)) {
        allocateOutputBuffers();
    }
    // The outputs that share the input follow it when its buffers moved.
    pointOutputs();
    passConnectedRefresh();
}

void APSplitterNode::passConnectedRefresh()
{
    for (OutputPort& out : outputPorts) {
        if (out.connected && out.peerNode) {
            out.peerNode->updateAudioChannelPointers();
        }
    }
}

APBaseNode::ErrorCode APSplitterNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    if (result != NoError) {
        return result;
    }
    allocateOutputBuffers();
    pointOutputs();
    // Reconnected in place: the nodes behind would still read the buffers that were replaced.
    if (connected) {
        passConnectedRefresh();
    }
    return NoError;
}

void APSplitterNode::allocateOutputBuffers()
{
    const InputPort& in = inputPorts[0];
    const int channelCount = std::max(in.channelCount, 0);
    const size_t frameCount = static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0));
    outputFrameCapacity = nodeParams.outputFrameCount;
    // Frees every old buffer, so any pointer taken from them is stale until pointOutputs and a
    // refresh of the nodes behind have run. For stereo at 512 frames an output gets two buffers of
    // 512 floats, or one of 1024 when interleaved.
    outputBuffers.assign(outputPorts.size(), {});
    for (size_t k = 0; k < outputPorts.size(); ++k) {
        OutputPort& out = outputPorts[k];
        out.interleaved = in.interleaved;
        out.channelCount = in.channelCount;
        out.channelPointers.assign(static_cast<size_t>(channelCount), nullptr);
        std::vector<std::vector<float>>& buffers = outputBuffers[k];
        if (channelCount == 0) {
            continue;
        }
        if (in.interleaved) {
            // One buffer of whole frames in the first pointer; the other entries stay null.
            buffers.emplace_back(frameCount * static_cast<size_t>(channelCount), 0.0f);
            out.channelPointers[0] = buffers.back().data();
        } else {
            buffers.resize(static_cast<size_t>(channelCount));
            for (int c = 0; c < channelCount; ++c) {
                buffers[static_cast<size_t>(c)].assign(frameCount, 0.0f);
                out.channelPointers[static_cast<size_t>(c)] = buffers[static_cast<size_t>(c)].data();
            }
        }
    }
}

void APSplitterNode::outputPeerChanged(int outputPortNum)
{
    if (outputPortNum >= 0 && outputPortNum < static_cast<int>(outputPorts.size())) {
        // Whether an output may share the input depends on its peer's readsInputOnly, so a changed
        // peer means choosing again, for this port alone.
        pointOutput(static_cast<size_t>(outputPortNum));
    }
}

void APSplitterNode::pointOutputs()
{
    for (size_t k = 0; k < outputPorts.size(); ++k) {
        pointOutput(k);
    }
}

void APSplitterNode::pointOutput(size_t k)
{
    sharesInput.resize(outputPorts.size(), 0);
    const InputPort& in = inputPorts[0];
    OutputPort& out = outputPorts[k];
    const bool isReader = out.peerNode && out.peerNode->readsInputOnly();
    sharesInput[k] = isReader && !in.channelPointers.empty() && k < outputBuffers.size();
    if (sharesInput[k]) {
        out.channelPointers = in.channelPointers;
        return;
    }
    // Before the first allocation there is nothing to point at, so the pointers stay as they are.
    if (k >= outputBuffers.size()) {
        return;
    }
    std::vector<std::vector<float>>& buffers = outputBuffers[k];
    out.channelPointers.assign(static_cast<size_t>(std::max(in.channelCount, 0)), nullptr);
    // Bounded by both sizes: interleaved stereo has one buffer for two pointers, so the second
    // stays null.
    for (size_t b = 0; b < buffers.size() && b < out.channelPointers.size(); ++b) {
        out.channelPointers[b] = buffers[b].data();
    }
}

void APSplitterNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in || outputPorts.empty()) {
        return;
    }

    const size_t channelCount = static_cast<size_t>(std::max(in->channelCount, 0));
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(std::max(nodeParams.inputFrameCount, 0));
    if (channelCount > 0 && frameBytes > 0) {
        for (size_t k = 0; k < outputPorts.size(); ++k) {
            OutputPort& out = outputPorts[k];
            // These pointers already are the input's, so a copy would be a memcpy of a block onto
            // itself, which its no-overlap rule forbids.
            if (k < sharesInput.size() && sharesInput[k]) {
                continue;
            }
            // An output that leads nowhere, or to an input its node ignores for now (the
            // monitor's mux takes one of its nine inputs), is read by nobody.
            if (!out.peerNode || !out.peerNode->readsBlocksOn(out.peerPortNum)) {
                continue;
            }
            if (in->interleaved) {
                std::memcpy(out.channelPointers[0], in->channelPointers[0], frameBytes * channelCount);
                continue;
            }
            for (size_t c = 0; c < channelCount; ++c) {
                std::memcpy(out.channelPointers[c], in->channelPointers[c], frameBytes);
            }
        }
    }

    // Every copy is complete before the first emission: a destination working in place on
    // output k can no longer reach the block of a later output.
    for (size_t k = 0; k < outputPorts.size(); ++k) {
        // Relaxed order is enough, as the flag publishes no other data; a change made during a
        // block counts for the ports not yet reached.
        if (!muteStates[k].load(std::memory_order_relaxed)) {
            sendBlock(static_cast<int>(k));
        }
    }
}

void APSplitterNode::setOutputMuteState(bool muteState, int portNum)
{
    // With three outputs, ports 0 to 2 pass, while -1 or 3 records PortNotFound and changes no
    // flag.
    if (portNum < 0 || portNum >= static_cast<int>(muteStates.size())) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Output port %1 does not exist").arg(portNum),
                     PortNotFound, LogLevel::Critical);
        return;
    }
    muteStates[static_cast<size_t>(portNum)].store(muteState, std::memory_order_relaxed);
}
