/*
 * Passes one chosen input of several to a single output, changing mono to stereo or back where a
 * fixed output channel count asks for it. A selection, a connection or a refresh settles where the
 * output pointers lead: to the input's own buffers when the counts agree, otherwise to two buffers
 * of this node. inSlot then only forwards, converts or drops each block, and lets another input's
 * blocks clock silence while the selected source is idle or nothing is selected. Whenever the
 * pointers change under a running graph, the node behind must be refreshed before the next block
 * is sent. Selecting no input needs a connected input and a fixed channel count first.
 */
#include "audio/graph/APMuxNode.h"

#include <algorithm>

#include <QDebug>

namespace {

// The conversion mixes two channels into one or doubles one into two; nothing wider.
constexpr int kMaxChannelCount = 2;

} // namespace

APMuxNode::APMuxNode(int inputCount)
{
    qDebug() << "New APMuxNode";
    setPortCounts(inputCount, 1);
    // A switch then rewrites the output's pointers without allocating.
    outputPorts[0].channelPointers.reserve(kMaxChannelCount);
}

APMuxNode::~APMuxNode()
{
    qDebug() << "Delete APMuxNode";
    // Has to happen in this body: the conversion buffers are destroyed right after it.
    waitWhileBusy();
}

APBaseNode::ErrorCode APMuxNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const QString caller = methodName(Q_FUNC_INFO);
    const ErrorCode result = acceptSource(
        srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved,
        [this, &caller](const OutputPort& source, const NodeParams& upstream) {
            if (source.channelCount < 1 || source.channelCount > kMaxChannelCount) {
                setLastError(caller
                                 + QStringLiteral(": The source port has %1 channels but only 1 or 2 are supported")
                                       .arg(source.channelCount),
                             ChannelMismatch, LogLevel::Critical);
                return ChannelMismatch;
            }
            // The output buffers and the conversion are sized for the first input's blocks; a
            // larger block would run past them, a smaller one would leave stale samples behind.
            if (firstConnectedInput >= 0
                && (upstream.outputFrameCount != nodeParams.inputFrameCount
                    || upstream.outputSampleRate != nodeParams.inputSampleRate)) {
                setLastError(caller
                                 + QStringLiteral(": The source delivers %1 frames at %2 Hz but the first input %3 frames at %4 Hz")
                                       .arg(upstream.outputFrameCount)
                                       .arg(upstream.outputSampleRate)
                                       .arg(nodeParams.inputFrameCount)
                                       .arg(nodeParams.inputSampleRate),
                             ChannelMismatch, LogLevel::Critical);
                return ChannelMismatch;
            }
            return NoError;
        });
    if (result != NoError) {
        return result;
    }
    // Set at once so that the selection below sees the input.
    inputPorts[static_cast<size_t>(dstPortNum)].connected = true;

    // Allocated with the first source only. Later sources must have the same frame count, so the
    // buffers keep their size and address and pointers to them stay valid.
    if (outputBuffers[0].empty()) {
        const size_t frameCount = static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0));
        outputBuffers[0].assign(frameCount, 0.0f);
        outputBuffers[1].assign(frameCount, 0.0f);
    }
    // Later connections do not replace it: this port remains the clock of the no-input mode.
    if (firstConnectedInput == -1) {
        firstConnectedInput = dstPortNum;
    }
    // selectInput refuses an unconnected port, so this serves a selection that was already in
    // place when its source arrived. Connecting any other port leaves the output as it is.
    if (selectedInput == dstPortNum) {
        applySelectedInputToOutput();
    }
    return NoError;
}

void APMuxNode::updateAudioChannelPointers()
{
    if (!refreshInputPointers()) {
        return;
    }
    // The output holds a copy of the input's pointer list, which is stale after a refresh and must
    // be taken again before the next node reads it.
    applySelectedInputToOutput();
    passRefreshDownstream();
}

void APMuxNode::applySelectedInputToOutput()
{
    // Pointers set below replace the silent ones, so if the source is still idle, emitSilence has
    // to run its switch again.
    isSilencing = false;
    OutputPort& out = outputPorts[0];
    const int fixedCount = outputChannelCount.load(std::memory_order_relaxed);

    if (selectedInput >= 0) {
        const InputPort& in = inputPorts[static_cast<size_t>(selectedInput)];
        if (!in.connected) {
            return;
        }
        noInputMode = false;
        const int inputCount = in.channelCount;
        // A count below 1 means the output follows the input. With a stereo input, 0 gives two
        // channels passed through without a copy, while 1 gives one channel mixed into the first
        // buffer; a mono input with 2 is doubled into both.
        const int outputCount = fixedCount >= 1 ? fixedCount : inputCount;
        out.interleaved = false;
        out.channelCount = outputCount;
        if (outputCount == inputCount) {
            out.channelPointers = in.channelPointers;
            converting = false;
        } else {
            out.channelPointers.assign({outputBuffers[0].data()});
            if (outputCount == 2) {
                out.channelPointers.push_back(outputBuffers[1].data());
            }
            converting = true;
        }
        return;
    }

    // With nothing selected there is no input whose channel count could be followed, so a fixed
    // one is required.
    if (fixedCount < 1) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": setOutputChannelCount must be called before entering 'no input selected' mode"),
                     NotConnected, LogLevel::Critical);
        return;
    }
    // An earlier conversion may have left its last block in these buffers.
    std::fill(outputBuffers[0].begin(), outputBuffers[0].end(), 0.0f);
    std::fill(outputBuffers[1].begin(), outputBuffers[1].end(), 0.0f);
    out.interleaved = false;
    out.channelCount = fixedCount;
    out.channelPointers.assign({outputBuffers[0].data()});
    if (fixedCount == 2) {
        out.channelPointers.push_back(outputBuffers[1].data());
    }
    converting = false;
    noInputMode = true;
}

int APMuxNode::getSelectedInput() const
{
    return selectedInput;
}

void APMuxNode::setOutputChannelCount(int channelCount)
{
    // Only the upper bound is refused, leaving the old count in force; 0 or less is stored and
    // means following the input. The new count takes effect when applySelectedInputToOutput next
    // runs, not at this call.
    if (channelCount > kMaxChannelCount) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Output channel count %1 is not supported, at most %2")
                               .arg(channelCount)
                               .arg(kMaxChannelCount),
                     ChannelMismatch, LogLevel::Critical);
        return;
    }
    outputChannelCount.store(channelCount, std::memory_order_relaxed);
}

bool APMuxNode::readsBlocksOn(int inputPortNum) const
{
    // False even for the port that clocks the no-input mode, because only the arrival of its
    // blocks matters, not their samples.
    return !noInputMode && inputPortNum == selectedInput;
}

void APMuxNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    // The accepted port is an element of inputPorts, so its distance from the start is the port
    // number.
    const int portNum = static_cast<int>(in - inputPorts.data());

    if (noInputMode) {
        // The first input clocks the silence, one block for each of its own.
        if (portNum == firstConnectedInput) {
            sendBlock(0);
        }
        return;
    }
    if (portNum != selectedInput) {
        // A single port is the clock, so silence is not sent several times over. With ports 0, 1
        // and 2 connected and an idle 1 selected, blocks on 0 each send silence and those on 2 are
        // dropped.
        if (portNum == silenceClockInput() && isSelectedInputIdle()) {
            emitSilence();
        }
        return;
    }
    if (isSilencing) {
        // The selected source sends again: its blocks pass as before the pause.
        applySelectedInputToOutput();
        refreshDownstream();
    }
    if (converting) {
        const int frameCount = nodeParams.outputFrameCount;
        float* first = outputBuffers[0].data();
        float* second = outputBuffers[1].data();
        if (in->channelCount == 1) {
            const float* mono = in->channelPointers[0];
            std::copy(mono, mono + frameCount, first);
            std::copy(mono, mono + frameCount, second);
        } else {
            const float* left = in->channelPointers[0];
            const float* right = in->channelPointers[1];
            for (int f = 0; f < frameCount; ++f) {
                // Averaging keeps the mix within the range of its inputs: 0.8 and 0.4 give 0.6,
                // and equal channels keep their level.
                first[f] = (left[f] + right[f]) * 0.5f;
            }
        }
    }
    sendBlock(0);
}

// The lowest connected port besides the selected one, or -1, which matches no port and so produces
// no silence.
int APMuxNode::silenceClockInput() const
{
    for (size_t p = 0; p < inputPorts.size(); ++p) {
        if (inputPorts[p].connected && static_cast<int>(p) != selectedInput) {
            return static_cast<int>(p);
        }
    }
    return -1;
}

bool APMuxNode::isSelectedInputIdle() const
{
    // The lower bound also covers -1, for which there is no source to be idle.
    if (selectedInput < 0 || selectedInput >= static_cast<int>(inputPorts.size())) {
        return false;
    }
    const InputPort& in = inputPorts[static_cast<size_t>(selectedInput)];
    return in.connected && in.peerNode && in.peerNode->isOutputIdle(in.peerPortNum);
}

void APMuxNode::emitSilence()
{
    if (!isSilencing) {
        // Only on the switch: the output's readers take the silent buffers once, as at a
        // selection, and nothing writes into them until the selected input sends again.
        isSilencing = true;
        std::fill(outputBuffers[0].begin(), outputBuffers[0].end(), 0.0f);
        std::fill(outputBuffers[1].begin(), outputBuffers[1].end(), 0.0f);
        OutputPort& out = outputPorts[0];
        // While converting, the output already points at these two buffers, so clearing them is
        // enough and the next node needs no refresh.
        if (!converting) {
            out.channelPointers.assign({outputBuffers[0].data()});
            if (out.channelCount >= 2) {
                out.channelPointers.push_back(outputBuffers[1].data());
            }
            refreshDownstream();
        }
    }
    sendBlock(0);
}

void APMuxNode::refreshDownstream()
{
    if (connected && outputPorts[0].peerNode) {
        outputPorts[0].peerNode->updateAudioChannelPointers();
    }
}

void APMuxNode::setSelectedInput(int portNum)
{
    const QString caller = methodName(Q_FUNC_INFO);
    // The caller name is taken outside the lambda so that errors name this public method. It is
    // captured by reference, so the lambda must have run before this method returns.
    runBetweenBlocks([this, portNum, &caller] { selectInput(portNum, caller); });
}

void APMuxNode::selectInput(int portNum, const QString& caller)
{
    if (portNum == -1) {
        // The first connected input is needed twice over: its blocks clock the silence, and its
        // connection allocated the buffers that hold it.
        if (firstConnectedInput == -1) {
            setLastError(caller + QStringLiteral(": Cannot select 'no input' mode before any input is connected"),
                         NotConnected, LogLevel::Critical);
            return;
        }
    } else if (portNum < 0 || portNum >= nodeParams.inputPortCount) {
        setLastError(caller + QStringLiteral(": Input port %1 does not exist").arg(portNum), PortNotFound,
                     LogLevel::Critical);
        return;
    } else if (!inputPorts[static_cast<size_t>(portNum)].connected) {
        setLastError(caller + QStringLiteral(": Input port %1 is not connected").arg(portNum), NotConnected,
                     LogLevel::Critical);
        return;
    }

    // The order matters: the pointers are worked out from the stored selection, and the next node
    // then reads those pointers. A refused port returned earlier, leaving the old selection
    // playing.
    selectedInput = portNum;
    applySelectedInputToOutput();
    refreshDownstream();
}
