/*
 * Sums several mono or stereo inputs into one mono or stereo output, one block at a time. Each
 * delivery is parked in its input's rings by inSlot; takeReadyInputs then decides whether a block
 * can be mixed and marks the inputs that take part, mixBlock reads and adds those, and the result
 * is sent on, repeatedly while blocks are ready. The setters only store atomics, which mixBlock
 * reads once per block. The prev values remember where the last block's ramps ended, so that a
 * moved fader glides over a block instead of jumping.
 */
#include "audio/graph/APMixerNode.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

#include "audio/graph/GainRamp.h"
#include "audio/graph/LevelConversion.h"
#include "core/AudioDebugWriter.h"

namespace {

// Each input parks up to this many of its blocks while another input is late.
constexpr int kParkedBlockCount = 8;
// Mono and stereo sources only.
constexpr int kMaxInputChannels = 2;

} // namespace

// A negative inputCount gives empty vectors. The prev values start equal to the settings stored
// below, so the first block of an untouched input has no ramp.
APMixerNode::APMixerNode(int inputCount, OutputChannelMode mode)
    : rings(static_cast<size_t>(std::max(inputCount, 0)))
    , mixedChannels(static_cast<size_t>(std::max(inputCount, 0)), 0)
    , active(static_cast<size_t>(std::max(inputCount, 0)))
    , gain(static_cast<size_t>(std::max(inputCount, 0)))
    , balance(static_cast<size_t>(std::max(inputCount, 0)))
    , panLeft(static_cast<size_t>(std::max(inputCount, 0)))
    , panRight(static_cast<size_t>(std::max(inputCount, 0)))
    , muteFactor(static_cast<size_t>(std::max(inputCount, 0)))
    , prevGain(static_cast<size_t>(std::max(inputCount, 0)), 1.0f)
    , prevBalance(static_cast<size_t>(std::max(inputCount, 0)), 0.0)
    , prevPanLeft(static_cast<size_t>(std::max(inputCount, 0)), 1.0)
    , prevPanRight(static_cast<size_t>(std::max(inputCount, 0)), 1.0)
    , prevMuteFactor(static_cast<size_t>(std::max(inputCount, 0)), 1.0f)
    , snapshots(static_cast<size_t>(std::max(inputCount, 0)))
    , outputChannelMode(mode)
{
    qDebug() << "New APMixerNode";
    setPortCounts(inputCount, 1);
    // Atomics cannot be copied, so the vectors above take no fill value and each element is set
    // here.
    for (size_t i = 0; i < active.size(); ++i) {
        active[i].store(true, std::memory_order_relaxed);
        gain[i].store(1.0, std::memory_order_relaxed);
        balance[i].store(0.0, std::memory_order_relaxed);
        panLeft[i].store(1.0, std::memory_order_relaxed);
        panRight[i].store(1.0, std::memory_order_relaxed);
        muteFactor[i].store(1.0f, std::memory_order_relaxed);
    }
}

APMixerNode::~APMixerNode()
{
    qDebug() << "Delete APMixerNode";
    // A block still being mixed reads the rings, so they are freed only after the wait.
    waitWhileBusy();
    for (std::vector<RingBuffer>& inputRings : rings) {
        for (RingBuffer& ring : inputRings) {
            rb_free(&ring);
        }
    }
}

void APMixerNode::updateAudioChannelPointers()
{
    if (!connected) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Node is not connected"), NotConnected,
                     LogLevel::Critical);
        return;
    }
    // Not passed on: the output buffers belong to the mixer and never move.
    refreshInputPointers();
    const QString caller = methodName(Q_FUNC_INFO);
    // A refresh may bring another channel count, for instance from a source that went from mono to
    // stereo, and the mix goes by mixedChannels rather than by the port.
    for (size_t input = 0; input < inputPorts.size(); ++input) {
        if (inputPorts[input].connected) {
            takeChannelCount(input, caller);
        }
    }
}

// Sets how many channels of an input are mixed. More than two count as none, which leaves the
// input out of the mix without holding the others back, until a later refresh brings a count that
// fits.
void APMixerNode::takeChannelCount(size_t input, const QString& caller)
{
    const int count = inputPorts[input].channelCount;
    const int taken = count <= kMaxInputChannels ? std::max(count, 0) : 0;
    // Recorded only when the input was mixed until now: going from 2 to 6 channels reports once,
    // and a further refresh with 6 finds 0 here and stays quiet.
    if (count > kMaxInputChannels && mixedChannels[input] != 0) {
        recordTooManyChannels(caller);
    }
    if (taken != mixedChannels[input]) {
        // What the input parked under the old count would be mixed against the new one.
        for (RingBuffer& ring : rings[input]) {
            rb_reset(&ring);
        }
        mixedChannels[input] = taken;
    }
}

void APMixerNode::recordTooManyChannels(const QString& caller)
{
    setLastError(caller + QStringLiteral(": The source port may not have more than 2 channels"), ChannelMismatch,
                 LogLevel::Critical);
}

// Takes a mono or stereo source on the input dstPortNum. The first accepted source fixes frame
// count and sample rate for the later ones, and an input connected again starts with empty rings.
APBaseNode::ErrorCode APMixerNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const QString caller = methodName(Q_FUNC_INFO);
    const ErrorCode result = acceptSource(
        srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved,
        [this, &caller](const OutputPort& source, const NodeParams& upstream) {
            // Both tests run inside acceptSource, so a refused source returns before this node's
            // rings, format or output are touched.
            if (source.channelCount > kMaxInputChannels) {
                recordTooManyChannels(caller);
                return ChannelMismatch;
            }
            // Rings, output and work buffer are sized from the first source; a block of another
            // size would be read into buffers that do not fit it.
            if (hasSourceFormat
                && (upstream.outputFrameCount != sourceFormatFrameCount
                    || upstream.outputSampleRate != sourceFormatSampleRate)) {
                setLastError(caller
                                 + QStringLiteral(": The source port delivers %1 frames at %2 Hz, but the first source "
                                                  "delivers %3 frames at %4 Hz")
                                       .arg(upstream.outputFrameCount)
                                       .arg(upstream.outputSampleRate)
                                       .arg(sourceFormatFrameCount)
                                       .arg(sourceFormatSampleRate),
                             ChannelMismatch, LogLevel::Critical);
                return ChannelMismatch;
            }
            return NoError;
        });
    if (result != NoError) {
        return result;
    }
    // Later connections are held to this format, also a new source on the same input: after 480
    // frames at 48000 Hz, 441 frames at 44100 Hz are refused.
    if (!hasSourceFormat) {
        hasSourceFormat = true;
        sourceFormatFrameCount = nodeParams.inputFrameCount;
        sourceFormatSampleRate = nodeParams.inputSampleRate;
    }

    const size_t input = static_cast<size_t>(dstPortNum);
    InputPort& in = inputPorts[input];
    in.interleaved = false;
    in.connected = true;

    // The old rings own storage that the vector's assignment would not release, so they are freed
    // by hand before they are replaced.
    for (RingBuffer& ring : rings[input]) {
        rb_free(&ring);
    }
    // Rings for the most channels an input may bring, so that a refresh to another count
    // needs none.
    rings[input] = std::vector<RingBuffer>(static_cast<size_t>(kMaxInputChannels));
    mixedChannels[input] = std::max(in.channelCount, 0);
    // In bytes and per channel: 480 frames of 4 bytes make 1920 per block, so eight blocks need
    // 15360.
    const int ringBytes = nodeParams.inputFrameCount * static_cast<int>(sizeof(float)) * kParkedBlockCount;
    for (RingBuffer& ring : rings[input]) {
        rb_init(&ring, ringBytes);
    }

    // Once the node is connected downstream nodes hold the output pointers, so the buffers
    // stay. They are also made when an output was connected first and left them unsized.
    if (!connected || scratch.empty()) {
        const size_t frameCount = static_cast<size_t>(std::max(nodeParams.outputFrameCount, 0));
        // The mode alone sets the output's width; a mono source in a stereo mixer is spread over
        // both channels in mixInput.
        const size_t channelCount = outputChannelMode == OutputChannelMode::Mono ? 1 : 2;
        OutputPort& output = outputPorts[0];
        outputBuffers.assign(channelCount, std::vector<float>(frameCount, 0.0f));
        output.channelCount = static_cast<int>(channelCount);
        output.interleaved = false;
        output.channelPointers.clear();
        for (std::vector<float>& buffer : outputBuffers) {
            output.channelPointers.push_back(buffer.data());
        }
        scratch.assign(frameCount, 0.0f);
    }
    return NoError;
}

APMixerNode::OutputChannelMode APMixerNode::getOutputChannelMode() const
{
    return outputChannelMode;
}

// Parks the delivered block, then mixes as many blocks as have become complete. It runs for each
// input's delivery, so the last input to arrive is the one that sets off the mix.
void APMixerNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    // The accepted port is an element of inputPorts, so its distance from the start is the input's
    // index, which the per-input vectors share.
    const size_t input = static_cast<size_t>(in - inputPorts.data());
    // A block for an inactive input is dropped, not parked. The return also skips the mix, so only
    // an active input's delivery moves the graph on.
    if (!active[input].load(std::memory_order_relaxed)) {
        return;
    }

    const int byteCount = nodeParams.inputFrameCount * static_cast<int>(sizeof(float));
    std::vector<RingBuffer>& inputRings = rings[input];
    const size_t channelCount = static_cast<size_t>(mixedChannels[input]);
    for (size_t c = 0; c < channelCount; ++c) {
        // When another input stays late for longer than the eight parked blocks, the oldest
        // samples give way to the newest.
        const int result = rb_write(&inputRings[c], in->channelPointers[c], byteCount, RB_OVERWRITE);
        if (result != RB_OK) {
            setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Writing to ring buffer failed: %1").arg(result),
                         result, LogLevel::Critical);
        }
    }

    // One delivery may release several parked blocks, or none.
    while (takeReadyInputs()) {
        mixBlock();
        sendBlock(0);
    }
}

bool APMixerNode::isInputActive(int portNum) const
{
    return isValidInput(portNum) && active[static_cast<size_t>(portNum)].load(std::memory_order_relaxed);
}

// A port that does not exist counts as muted, in line with the gain of 0 that getLinearInputGain
// reports for it.
bool APMixerNode::isInputMuted(int portNum) const
{
    return !isValidInput(portNum) || muteFactor[static_cast<size_t>(portNum)].load(std::memory_order_relaxed) == 0.0f;
}

double APMixerNode::getLinearInputGain(int portNum) const
{
    return isValidInput(portNum) ? gain[static_cast<size_t>(portNum)].load(std::memory_order_relaxed) : 0.0;
}

double APMixerNode::getLinearMasterGain() const
{
    return masterGain.load(std::memory_order_relaxed);
}

// Switching off stops the parking of new blocks and the waiting for this input; what it has parked
// is still mixed. The switch itself starts no mix: blocks held up by this input go out with the
// next delivery of an active one.
void APMixerNode::setInputActive(bool isActive, int portNum)
{
    if (!isValidInput(portNum)) {
        recordMissingInput(methodName(Q_FUNC_INFO), portNum);
        return;
    }
    const size_t input = static_cast<size_t>(portNum);
    const bool wasActive = active[input].exchange(isActive, std::memory_order_relaxed);
    qDebug() << "Input port " << portNum << " active =" << (isActive ? "true" : "false")
             << " wasActive =" << (wasActive ? "true" : "false");
}

// A muted input stays part of the timing: its blocks are still waited for and taken from the
// rings, only multiplied by 0. The change is ramped over the next block mixed.
void APMixerNode::setInputMuteState(bool muteState, int portNum)
{
    if (!isValidInput(portNum)) {
        recordMissingInput(methodName(Q_FUNC_INFO), portNum);
        return;
    }
    muteFactor[static_cast<size_t>(portNum)].store(muteState ? 0.0f : 1.0f, std::memory_order_relaxed);
}

void APMixerNode::setLinearInputGain(double linearGain, int portNum)
{
    if (!isValidInput(portNum)) {
        recordMissingInput(methodName(Q_FUNC_INFO), portNum);
        return;
    }
    gain[static_cast<size_t>(portNum)].store(linearGain, std::memory_order_relaxed);
}

// Only the linear value is kept, so getLinearInputGain returns the converted gain and a later
// linear setting simply replaces it.
void APMixerNode::setLogInputGain(double logGain, int portNum)
{
    if (!isValidInput(portNum)) {
        recordMissingInput(methodName(Q_FUNC_INFO), portNum);
        return;
    }
    gain[static_cast<size_t>(portNum)].store(logToLinear(static_cast<float>(logGain)), std::memory_order_relaxed);
}

// Takes -1 for left only to 1 for right only. At 0.5 the angle is 67.5 degrees, which gives about
// 0.38 on the left and 0.92 on the right.
void APMixerNode::setInputBalance(float newBalance, int portNum)
{
    if (!isValidInput(portNum)) {
        recordMissingInput(methodName(Q_FUNC_INFO), portNum);
        return;
    }
    // Constant power: both sides at about 0.707 in the middle, one side only at the ends.
    const double angle = static_cast<double>(newBalance + 1.0f) * kQuarterPi;
    const size_t input = static_cast<size_t>(portNum);
    // The mix uses the pan pair for a mono input on a stereo output and the plain balance for a
    // stereo input, so both forms are stored.
    balance[input].store(newBalance, std::memory_order_relaxed);
    panLeft[input].store(std::cos(angle), std::memory_order_relaxed);
    panRight[input].store(std::sin(angle), std::memory_order_relaxed);
}

void APMixerNode::setLinearMasterGain(double linearGain)
{
    masterGain.store(linearGain, std::memory_order_relaxed);
}

void APMixerNode::setLogMasterGain(double logGain)
{
    masterGain.store(logToLinear(static_cast<float>(logGain)), std::memory_order_relaxed);
}

// Takes effect on a stereo output only; applyMaster leaves a mono output's level to the master
// gain.
void APMixerNode::setMasterBalance(float newBalance)
{
    masterBalance.store(newBalance, std::memory_order_relaxed);
}

// The setters and getters index the per-input vectors directly, so this test has to come first.
bool APMixerNode::isValidInput(int portNum) const
{
    return portNum >= 0 && portNum < static_cast<int>(inputPorts.size());
}

void APMixerNode::recordMissingInput(const QString& caller, int portNum)
{
    setLastError(caller + QStringLiteral(": Input port %1 does not exist").arg(portNum), PortNotFound,
                 LogLevel::Critical);
}

// Answers whether a block can be mixed now and, on the way, marks in the snapshots which inputs
// take part. After false the marks may be half updated, so mixBlock may run only after true.
// Nothing is taken from the rings here.
bool APMixerNode::takeReadyInputs()
{
    const int byteCount = nodeParams.inputFrameCount * static_cast<int>(sizeof(float));
    // With a block of no bytes each ring would count as ready and the loop in inSlot would not
    // end.
    if (byteCount <= 0) {
        return false;
    }
    bool hasActiveInput = false;
    for (size_t i = 0; i < snapshots.size(); ++i) {
        snapshots[i].isMixed = false;
        // An input without channels has nothing to park and cannot hold the others back.
        if (!inputPorts[i].connected || mixedChannels[i] <= 0) {
            continue;
        }
        bool hasWholeBlock = true;
        // Both channels of a stereo input must hold the block, or one side would be read ahead of
        // the other.
        for (int c = 0; c < mixedChannels[i]; ++c) {
            if (rb_data_available(&rings[i][static_cast<size_t>(c)]) < byteCount) {
                hasWholeBlock = false;
                break;
            }
        }
        if (active[i].load(std::memory_order_relaxed)) {
            if (!hasWholeBlock) {
                // An idle source sends nothing: its input is silence in this block, not a
                // block to wait for. Once it delivers again its blocks are waited for as before.
                const InputPort& in = inputPorts[i];
                // The mark stays false, so whatever this input has parked is left in its rings and
                // the others are mixed without it.
                if (in.peerNode && in.peerNode->isOutputIdle(in.peerPortNum)) {
                    continue;
                }
                // One active input that is merely late holds the whole mix back; the blocks of the
                // others stay parked until it delivers.
                return false;
            }
            hasActiveInput = true;
        }
        // An inactive input is not waited for, but what it parked while it was active is still
        // mixed, in step with the blocks it was waiting for. A hand-over that switches an input
        // off and on again loses nothing, and nothing stale is left to be mixed later.
        snapshots[i].isMixed = hasWholeBlock;
    }
    // Parked blocks of inactive inputs alone do not start a mix; they wait for an active input to
    // bring a block.
    return hasActiveInput;
}

// Builds one output block from the inputs marked by takeReadyInputs. It consumes their parked
// blocks, so each true answer allows exactly one call.
void APMixerNode::mixBlock()
{
    const int frameCount = nodeParams.inputFrameCount;
    // The inputs are added onto the buffers, so the last block has to be cleared first; with no
    // audible input this is also the silence sent on.
    for (std::vector<float>& buffer : outputBuffers) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    }

    // Read once: every ramp of this block runs to these values, and they are what the next
    // block starts from.
    for (size_t i = 0; i < snapshots.size(); ++i) {
        InputSnapshot& values = snapshots[i];
        // An input left out keeps its prev values. If its gain goes from 1.0 to 0.5 while it is
        // idle, its first block back ramps between the two.
        if (!values.isMixed) {
            continue;
        }
        values.gain = gain[i].load(std::memory_order_relaxed);
        values.balance = balance[i].load(std::memory_order_relaxed);
        values.panLeft = panLeft[i].load(std::memory_order_relaxed);
        values.panRight = panRight[i].load(std::memory_order_relaxed);
        values.muteFactor = muteFactor[i].load(std::memory_order_relaxed);
    }
    const double masterGainNow = masterGain.load(std::memory_order_relaxed);
    const float masterBalanceNow = masterBalance.load(std::memory_order_relaxed);

    for (size_t i = 0; i < snapshots.size(); ++i) {
        if (snapshots[i].isMixed) {
            mixInput(i, snapshots[i], frameCount);
        }
    }
    // Runs after the last input, since the master works on the finished sum.
    applyMaster(masterGainNow, masterBalanceNow, frameCount);

    if (debugWriter && debugWriter->isEnabled() && frameCount > 0) {
        debugWriter->writeSamples(AudioDebugWriter::Tap::MixerNodeCH1, outputBuffers[0].data(), frameCount);
        if (outputBuffers.size() > 1) {
            debugWriter->writeSamples(AudioDebugWriter::Tap::MixerNodeCH2, outputBuffers[1].data(), frameCount);
        }
    }
}

// Reads one block per channel from the input's rings, applies mute, balance and gain, and adds it
// to the output. Reading consumes the block, so it has to run for an input marked as mixed even
// when that input is muted.
void APMixerNode::mixInput(size_t input, const InputSnapshot& values, int frameCount)
{
    std::vector<RingBuffer>& inputRings = rings[input];
    const size_t channelCount = static_cast<size_t>(mixedChannels[input]);
    const size_t outputCount = outputBuffers.size();
    const int byteCount = frameCount * static_cast<int>(sizeof(float));
    // Each ramp leads from the value the input's last mixed block ended on to the one read for
    // this block. Both channels use the same ramps, so left and right stay matched.
    const GainRamp mute(prevMuteFactor[input], values.muteFactor, frameCount);
    const GainRamp balanceRamp(static_cast<float>(prevBalance[input]), static_cast<float>(values.balance), frameCount);
    const GainRamp gainRamp(prevGain[input], static_cast<float>(values.gain), frameCount);
    const GainRamp leftRamp(static_cast<float>(prevPanLeft[input]), static_cast<float>(values.panLeft), frameCount);
    const GainRamp rightRamp(static_cast<float>(prevPanRight[input]), static_cast<float>(values.panRight), frameCount);
    // The pan law would put a centred mono input 3 dB down on each side; exactly centred, it
    // reaches both sides at full gain instead.
    const bool isCentred = values.balance == 0.0;
    // No fader moved: the same arithmetic with the factors taken out of the loops, which the
    // compiler can then vectorise. Most blocks on air are mixed this way.
    const bool isSteady = mute.isSteady() && balanceRamp.isSteady() && gainRamp.isSteady() && leftRamp.isSteady()
        && rightRamp.isSteady();
    float* block = scratch.data();

    for (size_t c = 0; c < channelCount && frameCount > 0; ++c) {
        // Each channel passes through the one scratch buffer in turn, which is sized for a single
        // block.
        if (rb_read(&inputRings[c], block, byteCount, 1) != byteCount) {
            // The readiness test saw a whole block; a ring short of one gives silence, never
            // what an earlier block left.
            std::fill(block, block + frameCount, 0.0f);
        }
        if (isSteady) {
            // With steady ramps sample 0 stands for the whole block. The helper must give the same
            // result as the loop below, so a change to the arithmetic belongs in both.
            mixSteadyChannel(block, c, channelCount, frameCount, mute.at(0), balanceRamp.at(0), gainRamp.at(0),
                             isCentred ? 1.0f : leftRamp.at(0), isCentred ? 1.0f : rightRamp.at(0), isCentred);
            continue;
        }
        for (int s = 0; s < frameCount; ++s) {
            float x = block[s] * mute.at(s);
            if (channelCount == 2) {
                // A linear balance that only attenuates the far side.
                const float b = balanceRamp.at(s);
                // At a balance of 0.5 the left channel is halved and the right stays as it is; at
                // 1 the left is silent. Tested per sample, because a ramp from -0.2 to 0.2 changes
                // sides within the block.
                if (c == 0 && b > 0.0f) {
                    x *= 1.0f - b;
                } else if (c == 1 && b < 0.0f) {
                    x *= 1.0f + b;
                }
            }
            block[s] = x;
            const float g = gainRamp.at(s);
            // A mono input goes to both sides: at full gain when centred, otherwise by the
            // constant-power pan factors.
            if (channelCount == 1 && outputCount == 2) {
                if (isCentred) {
                    outputBuffers[0][static_cast<size_t>(s)] += x * g;
                    outputBuffers[1][static_cast<size_t>(s)] += x * g;
                } else {
                    outputBuffers[0][static_cast<size_t>(s)] += x * g * leftRamp.at(s);
                    outputBuffers[1][static_cast<size_t>(s)] += x * g * rightRamp.at(s);
                }
            } else if (channelCount == 2 && outputCount == 1) {
                // Each side adds half, so a stereo input with 0.8 on both channels gives 0.4 + 0.4
                // = 0.8 in mono rather than 1.6.
                outputBuffers[0][static_cast<size_t>(s)] += 0.5f * g * x;
            } else if (c < outputCount) {
                // Input and output have the same width here, so each channel goes to its own
                // counterpart.
                outputBuffers[c][static_cast<size_t>(s)] += x * g;
            }
        }
    }

    // Stored only after the last channel: the targets of this block are where the next ramps
    // begin. Without this a moved fader would be ramped again from the old value in each block.
    prevGain[input] = static_cast<float>(values.gain);
    prevBalance[input] = values.balance;
    prevPanLeft[input] = values.panLeft;
    prevPanRight[input] = values.panRight;
    prevMuteFactor[input] = values.muteFactor;
}

// The mix of one channel while no fader moves, with one factor per step instead of one per sample.
// It changes the scratch block in place and adds the result to the output; left and right are used
// only for a mono input that is not centred.
void APMixerNode::mixSteadyChannel(float* block, size_t c, size_t channelCount, int frameCount, float mute,
                                   float balanceNow, float g, float left, float right, bool isCentred)
{
    const size_t outputCount = outputBuffers.size();
    for (int s = 0; s < frameCount; ++s) {
        block[s] *= mute;
    }
    // A linear balance that only attenuates the far side.
    if (channelCount == 2 && ((c == 0 && balanceNow > 0.0f) || (c == 1 && balanceNow < 0.0f))) {
        // At a balance of -0.25 the right channel is multiplied by 0.75, and the left does not
        // enter this branch.
        const float factor = c == 0 ? 1.0f - balanceNow : 1.0f + balanceNow;
        for (int s = 0; s < frameCount; ++s) {
            block[s] *= factor;
        }
    }
    if (channelCount == 1 && outputCount == 2) {
        float* out0 = outputBuffers[0].data();
        float* out1 = outputBuffers[1].data();
        if (isCentred) {
            for (int s = 0; s < frameCount; ++s) {
                out0[s] += block[s] * g;
                out1[s] += block[s] * g;
            }
        } else {
            for (int s = 0; s < frameCount; ++s) {
                out0[s] += block[s] * g * left;
                out1[s] += block[s] * g * right;
            }
        }
    } else if (channelCount == 2 && outputCount == 1) {
        // Called once per channel, so the two halves meet in the same output buffer.
        float* out = outputBuffers[0].data();
        for (int s = 0; s < frameCount; ++s) {
            out[s] += 0.5f * g * block[s];
        }
    } else if (c < outputCount) {
        float* out = outputBuffers[c].data();
        for (int s = 0; s < frameCount; ++s) {
            out[s] += block[s] * g;
        }
    }
}

// Applies master gain and balance to the summed output in place. Gain reaches each channel, while
// balance only lowers the side it moves away from and applies to stereo alone.
void APMixerNode::applyMaster(double masterGainNow, float masterBalanceNow, int frameCount)
{
    const GainRamp gainRamp(static_cast<float>(prevMasterGain), static_cast<float>(masterGainNow), frameCount);
    const GainRamp balanceRamp(prevMasterBalance, masterBalanceNow, frameCount);
    const bool isStereo = outputBuffers.size() == 2;
    if (gainRamp.isSteady() && balanceRamp.isSteady()) {
        // The same arithmetic with the factors out of the loops; at unity nothing changes.
        const float g = gainRamp.at(0);
        const float m = balanceRamp.at(0);
        if (g != 1.0f) {
            for (std::vector<float>& buffer : outputBuffers) {
                for (int s = 0; s < frameCount; ++s) {
                    buffer[static_cast<size_t>(s)] *= g;
                }
            }
        }
        if (isStereo && m != 0.0f) {
            // Moved to the right, the left is the far side: a balance of 0.25 leaves the left at
            // 0.75 and the right unchanged.
            std::vector<float>& far = m > 0.0f ? outputBuffers[0] : outputBuffers[1];
            const float factor = m > 0.0f ? 1.0f - m : 1.0f + m;
            for (int s = 0; s < frameCount; ++s) {
                far[static_cast<size_t>(s)] *= factor;
            }
        }
        prevMasterGain = masterGainNow;
        prevMasterBalance = masterBalanceNow;
        return;
    }
    // At least one factor moves, so both are taken per sample; a balance that passes through 0
    // lowers first one side, then the other.
    for (int s = 0; s < frameCount; ++s) {
        const size_t frame = static_cast<size_t>(s);
        const float g = gainRamp.at(s);
        for (std::vector<float>& buffer : outputBuffers) {
            buffer[frame] *= g;
        }
        if (isStereo) {
            const float m = balanceRamp.at(s);
            if (m > 0.0f) {
                outputBuffers[0][frame] *= 1.0f - m;
            } else if (m < 0.0f) {
                outputBuffers[1][frame] *= 1.0f + m;
            }
        }
    }
    // Both paths end by storing the values reached, from which the next block's ramps start.
    prevMasterGain = masterGainNow;
    prevMasterBalance = masterBalanceNow;
}

// Every input is copied into its rings in inSlot; the mix is read from there.
bool APMixerNode::readsInputOnly() const
{
    return true;
}
