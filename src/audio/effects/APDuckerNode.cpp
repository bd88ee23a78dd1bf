#include "audio/effects/APDuckerNode.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QDebug>

#include "audio/effects/EffectParameter.h"
#include "audio/graph/LevelConversion.h"

namespace {

constexpr int kMainInput = 0;
constexpr int kSideChainInput = 1;
// Each ring holds eight blocks, so the main input may run that far ahead of its side chain
// before its oldest audio is overwritten.
constexpr int kRingBlocks = 8;
constexpr int kBytesPerSample = static_cast<int>(sizeof(float));
constexpr float kShortestTimeSeconds = 0.0001f;
// The settings dialog's ranges. A negative amount would turn the duck into a boost (at -1000 dB
// a gain that overflows to Inf), so a ducker never goes above 0 dB of gain.
constexpr double kLowestThresholdDb = -90.0;
constexpr double kHighestThresholdDb = -1.0;
constexpr double kLowestDuckAmountDb = 0.0;
constexpr double kHighestDuckAmountDb = 90.0;

float atLeast(float value, float lowest)
{
    // Written as a comparison so that a NaN becomes the lowest value as well.
    return value > lowest ? value : lowest;
}

float onePoleCoefficient(float sampleRate, float timeSeconds)
{
    return std::exp(-1.0f / (sampleRate * timeSeconds));
}

QString formatted(float value)
{
    return QString::number(static_cast<double>(value), 'g', 6);
}

} // namespace

APDuckerNode::APDuckerNode()
    : APPassThroughNode(2, "APDuckerNode")
{
    updateDerivedValues();
}

APDuckerNode::~APDuckerNode()
{
    // The rings and buffers go with this part of the object, before the frame's own wait.
    waitWhileBusy();
    releaseRings(kMainInput);
    releaseRings(kSideChainInput);
}

float APDuckerNode::targetGain(float envelope, float kneeLow, float kneeHigh, float duckGain)
{
    if (envelope < kneeLow) {
        return 1.0f;
    }
    if (envelope > kneeHigh) {
        return duckGain;
    }
    const float kneeSpan = kneeHigh - kneeLow;
    if (!(kneeSpan > 0.0f)) {
        // A knee of 0 dB has no width to cross (0 / 0): at its one point the duck is full.
        return duckGain;
    }
    return 1.0f + (duckGain - 1.0f) * (envelope - kneeLow) / kneeSpan;
}

void APDuckerNode::updateAudioChannelPointers()
{
    auto refresh = [](InputPort& in) {
        const OutputPort* out = in.peerNode ? in.peerNode->getOutputPort(in.peerPortNum) : nullptr;
        if (out) {
            in.channelPointers = out->channelPointers;
        }
    };
    const QString caller = methodName(Q_FUNC_INFO);
    if (!isConnected()) {
        setLastError(caller + QStringLiteral(": Node is not connected"), NotConnected, LogLevel::Critical);
        return;
    }
    if (!inputPorts[kMainInput].connected) {
        setLastError(caller + QStringLiteral(": Main input is not connected"), NotConnected, LogLevel::Critical);
        return;
    }
    refresh(inputPorts[kMainInput]);
    if (!inputPorts[kSideChainInput].connected) {
        setLastError(caller + QStringLiteral(": Sidechain input is not connected"), NotConnected,
                     LogLevel::Critical);
        return;
    }
    refresh(inputPorts[kSideChainInput]);
    // The output keeps the node's own buffers; only what reads them downstream is asked.
    passRefreshDownstream();
}

APBaseNode::ErrorCode APDuckerNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::NonInterleaved);
    if (result != NoError) {
        return result;
    }
    nodeParams.outputSampleRate = nodeParams.inputSampleRate;
    nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    const int frameCount = std::max(nodeParams.inputFrameCount, 0);
    portFrameCounts[dstPortNum] = frameCount;

    InputPort& in = inputPorts[static_cast<size_t>(dstPortNum)];
    in.connected = true;
    const size_t channelCount = static_cast<size_t>(std::max(in.channelCount, 0));
    in.channelPointers.resize(channelCount, nullptr);

    // The rings of an earlier connection of this input go first; a ring can be neither copied
    // nor moved, so the new set is built at its final size.
    releaseRings(dstPortNum);
    rings[dstPortNum] = std::vector<RingBuffer>(channelCount);
    for (RingBuffer& ring : rings[dstPortNum]) {
        rb_init(&ring, kRingBlocks * frameCount * kBytesPerSample);
    }

    if (dstPortNum == kMainInput) {
        OutputPort& out = outputPorts[0];
        out.channelCount = in.channelCount;
        out.interleaved = in.interleaved;
        outputBuffers.assign(channelCount, std::vector<float>(static_cast<size_t>(frameCount), 0.0f));
        out.channelPointers.assign(channelCount, nullptr);
        for (size_t c = 0; c < channelCount; ++c) {
            out.channelPointers[c] = outputBuffers[c].data();
        }
    } else {
        sideChainBuffers.assign(channelCount, std::vector<float>(static_cast<size_t>(frameCount), 0.0f));
    }
    silentBlock.assign(static_cast<size_t>(std::max(frameCount, portFrameCounts[1 - dstPortNum])), 0.0f);
    envelope = 0.0f;
    gain = 1.0f;
    updateDerivedValues();
    return NoError;
}

void APDuckerNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in) {
        return;
    }
    const int portNum = static_cast<int>(in - inputPorts.data());
    const int frameCount = nodeParams.inputFrameCount;
    // Inputs of different block lengths would read past the shorter buffers; such a graph gets
    // no output rather than a wrong one.
    for (int p = 0; p < 2; ++p) {
        if (!rings[p].empty() && portFrameCounts[p] != frameCount) {
            return;
        }
    }
    // Nothing to re-block (no frames, or no channels on either input): the main block goes on
    // as it came, as in every effect.
    if (frameCount <= 0 || (rings[kMainInput].empty() && rings[kSideChainInput].empty())) {
        if (portNum == kMainInput) {
            sendBlock(0);
        }
        return;
    }

    const int blockBytes = frameCount * kBytesPerSample;
    const size_t channelCount =
        std::min({static_cast<size_t>(std::max(in->channelCount, 0)), in->channelPointers.size(), rings[portNum].size()});
    for (size_t c = 0; c < channelCount; ++c) {
        const int written = rb_write(&rings[portNum][c], in->channelPointers[c], blockBytes, RB_OVERWRITE);
        if (written != RB_OK) {
            setLastError(methodName(Q_FUNC_INFO)
                             + QStringLiteral(": Writing to ring buffer of input port %1 CH %2 failed: %3")
                                   .arg(portNum)
                                   .arg(c)
                                   .arg(written),
                         written, LogLevel::Critical);
        }
    }

    parkSilenceForIdleInput(1 - portNum, frameCount);

    while (hasBlockOnEveryRing(frameCount)) {
        std::vector<RingBuffer>& mainRings = rings[kMainInput];
        for (size_t c = 0; c < mainRings.size() && c < outputBuffers.size(); ++c) {
            rb_read(&mainRings[c], outputBuffers[c].data(), blockBytes, 1);
        }
        std::vector<RingBuffer>& sideRings = rings[kSideChainInput];
        if (isEnabled.load(std::memory_order_relaxed)) {
            for (size_t c = 0; c < sideRings.size() && c < sideChainBuffers.size(); ++c) {
                rb_read(&sideRings[c], sideChainBuffers[c].data(), blockBytes, 1);
            }
            duck(frameCount);
        } else {
            // Switched off, the side chain is only a clock: its audio is thrown away.
            for (RingBuffer& ring : sideRings) {
                rb_reset(&ring);
            }
        }
        sendBlock(0);
    }
}

void APDuckerNode::setThreshold(float candidateThresholdDB)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateThresholdDB,
                                                                 kLowestThresholdDb, kHighestThresholdDb);
    if (!usable) {
        return;
    }
    const float thresholdDB = static_cast<float>(*usable);
    threshold.store(thresholdDB, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Threshold set to %1 dB").arg(formatted(thresholdDB));
}

void APDuckerNode::setDuckAmount(float candidateDuckAmountDB)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateDuckAmountDB,
                                                                 kLowestDuckAmountDb, kHighestDuckAmountDb);
    if (!usable) {
        return;
    }
    const float duckAmountDB = static_cast<float>(*usable);
    duckAmount.store(duckAmountDB, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Duck amount set to %1 dB").arg(formatted(duckAmountDB));
}

void APDuckerNode::setAttackEnvTime(float attackMs)
{
    attackEnvTime.store(attackMs, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Envelope attack time set to %1 ms").arg(formatted(attackMs * 1000.0f));
}

void APDuckerNode::setReleaseEnvTime(float releaseMs)
{
    releaseEnvTime.store(releaseMs, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Envelope release time set to %1 ms").arg(formatted(releaseMs * 1000.0f));
}

void APDuckerNode::setAttackGainTime(float attackMs)
{
    attackGainTime.store(attackMs, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Gain attack time set to %1 ms").arg(formatted(attackMs * 1000.0f));
}

void APDuckerNode::setReleaseGainTime(float releaseMs)
{
    releaseGainTime.store(releaseMs, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Gain release time set to %1 ms").arg(formatted(releaseMs * 1000.0f));
}

void APDuckerNode::setKneeWidth(float kneeWidthDB)
{
    kneeWidth.store(kneeWidthDB, std::memory_order_relaxed);
    updateDerivedValues();
    qDebug().noquote() << QStringLiteral("Knee width set to %1 dB").arg(formatted(kneeWidthDB));
}

void APDuckerNode::enable(bool enable)
{
    isEnabled.store(enable, std::memory_order_relaxed);
    qDebug().noquote() << (enable ? QStringLiteral("Ducking enabled") : QStringLiteral("Ducking disabled"));
}

void APDuckerNode::updateDerivedValues()
{
    const float envAttack = atLeast(attackEnvTime.load(std::memory_order_relaxed), kShortestTimeSeconds);
    const float envRelease = atLeast(releaseEnvTime.load(std::memory_order_relaxed), kShortestTimeSeconds);
    const float gainAttack = atLeast(attackGainTime.load(std::memory_order_relaxed), kShortestTimeSeconds);
    const float gainRelease = atLeast(releaseGainTime.load(std::memory_order_relaxed), kShortestTimeSeconds);
    const float knee = atLeast(kneeWidth.load(std::memory_order_relaxed), 0.0f);
    attackEnvTime.store(envAttack, std::memory_order_relaxed);
    releaseEnvTime.store(envRelease, std::memory_order_relaxed);
    attackGainTime.store(gainAttack, std::memory_order_relaxed);
    releaseGainTime.store(gainRelease, std::memory_order_relaxed);
    kneeWidth.store(knee, std::memory_order_relaxed);

    const float thresholdLog = threshold.load(std::memory_order_relaxed);
    duckGain.store(logToLinear(-duckAmount.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    kneeLow.store(logToLinear(thresholdLog - knee * 0.5f), std::memory_order_relaxed);
    kneeHigh.store(logToLinear(thresholdLog + knee * 0.5f), std::memory_order_relaxed);

    const float sampleRate = static_cast<float>(nodeParams.inputSampleRate);
    attackEnvCoefficient.store(onePoleCoefficient(sampleRate, envAttack), std::memory_order_relaxed);
    releaseEnvCoefficient.store(onePoleCoefficient(sampleRate, envRelease), std::memory_order_relaxed);
    attackGainCoefficient.store(onePoleCoefficient(sampleRate, gainAttack), std::memory_order_relaxed);
    releaseGainCoefficient.store(onePoleCoefficient(sampleRate, gainRelease), std::memory_order_relaxed);
}

void APDuckerNode::releaseRings(int portNum)
{
    for (RingBuffer& ring : rings[portNum]) {
        rb_free(&ring);
    }
    rings[portNum].clear();
}

void APDuckerNode::parkSilenceForIdleInput(int portNum, int frameCount)
{
    const InputPort& in = inputPorts[static_cast<size_t>(portNum)];
    if (!in.connected || !in.peerNode || !in.peerNode->isOutputIdle(in.peerPortNum)
        || silentBlock.size() < static_cast<size_t>(frameCount)) {
        return;
    }
    const int blockBytes = frameCount * kBytesPerSample;
    for (RingBuffer& ring : rings[portNum]) {
        if (rb_data_available(&ring) < blockBytes) {
            rb_write(&ring, silentBlock.data(), blockBytes, RB_OVERWRITE);
        }
    }
}

bool APDuckerNode::hasBlockOnEveryRing(int frameCount)
{
    const int blockBytes = frameCount * kBytesPerSample;
    for (std::vector<RingBuffer>& portRings : rings) {
        for (RingBuffer& ring : portRings) {
            if (rb_data_available(&ring) < blockBytes) {
                return false;
            }
        }
    }
    return true;
}

void APDuckerNode::duck(int frameCount)
{
    const float envAttack = attackEnvCoefficient.load(std::memory_order_relaxed);
    const float envRelease = releaseEnvCoefficient.load(std::memory_order_relaxed);
    const float gainAttack = attackGainCoefficient.load(std::memory_order_relaxed);
    const float gainRelease = releaseGainCoefficient.load(std::memory_order_relaxed);
    const float fullDuckGain = duckGain.load(std::memory_order_relaxed);
    const float low = kneeLow.load(std::memory_order_relaxed);
    const float high = kneeHigh.load(std::memory_order_relaxed);
    const size_t sideChannelCount = sideChainBuffers.size();

    // A NaN or Inf that reached the followers would stay there for good: NaN passes through
    // every later step to the main output, Inf holds the station at the full duck. Should one
    // get there all the same, both start again from rest.
    if (!std::isfinite(envelope) || !std::isfinite(gain)) {
        envelope = 0.0f;
        gain = 1.0f;
    }

    for (int i = 0; i < frameCount; ++i) {
        // No side-chain channel is no key at all: the level stays 0 and nothing is ducked.
        float level = 0.0f;
        if (sideChannelCount > 0) {
            float sum = 0.0f;
            for (const std::vector<float>& channel : sideChainBuffers) {
                // A broken sample of the key is no key, so it cannot stick in the envelope.
                const float sample = channel[static_cast<size_t>(i)];
                sum += std::isfinite(sample) ? std::fabs(sample) : 0.0f;
            }
            level = sum / static_cast<float>(sideChannelCount);
        }
        const float envelopeCoefficient = level > envelope ? envAttack : envRelease;
        envelope = envelopeCoefficient * envelope + (1.0f - envelopeCoefficient) * level;

        const float target = targetGain(envelope, low, high, fullDuckGain);
        const float gainCoefficient = gain > target ? gainAttack : gainRelease;
        gain = gainCoefficient * gain + (1.0f - gainCoefficient) * target;
        for (std::vector<float>& channel : outputBuffers) {
            channel[static_cast<size_t>(i)] *= gain;
        }
    }
}
