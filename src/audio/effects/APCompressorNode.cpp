#include "audio/effects/APCompressorNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDebug>

#include "audio/effects/EffectParameter.h"
#include "audio/graph/LevelConversion.h"

namespace {

// Mean squares below this are silence: the frame is left as it is, make-up gain included, so
// the make-up never lifts the noise floor of a quiet input.
constexpr double kDetectorFloor = 1e-13;
// The RMS detector follows a fifth of the faster time, but never faster than 1 ms.
constexpr float kDetectorTimeDivisor = 5.0f;
constexpr float kShortestDetectorTimeSeconds = 0.001f;
// 10^(dB / 20) as e^(dB · ln(10) / 20), in double precision: the same factor at about half
// the cost of pow, paid once per frame.
const double kDecibelsToNepers = std::log(10.0) / 20.0;
// The running minimum of a block starts above any reduction, so a block with no measured frame
// reports this.
constexpr float kUnmeasuredLevel = 1.0f;
// A negative time would give a smoothing coefficient above 1 and a gain that grows without
// bound; 0 is the instant follower the coefficient already gives for 0. Any finite threshold
// works, and the make-up stops at the control's range, beyond which its factor overflows.
constexpr double kShortestTimeSeconds = 0.0;
constexpr double kLongestTimeSeconds = std::numeric_limits<float>::max();
constexpr double kLowestThresholdDb = std::numeric_limits<float>::lowest();
constexpr double kHighestThresholdDb = std::numeric_limits<float>::max();
constexpr double kLowestMakeupGainDb = 0.0;
constexpr double kHighestMakeupGainDb = 12.0;

float onePoleCoefficient(float sampleRate, float timeSeconds)
{
    return std::exp(-1.0f / (sampleRate * timeSeconds));
}

QString formatted(float value)
{
    return QString::number(static_cast<double>(value), 'g', 6);
}

} // namespace

APCompressorNode::APCompressorNode()
    : APPassThroughNode(1, "APCompressorNode")
{
}

float APCompressorNode::getAttackTime() const
{
    return attackTime.load(std::memory_order_relaxed);
}

float APCompressorNode::getReleaseTime() const
{
    return releaseTime.load(std::memory_order_relaxed);
}

float APCompressorNode::getTreshold() const
{
    return threshold.load(std::memory_order_relaxed);
}

float APCompressorNode::getRatio() const
{
    return ratio.load(std::memory_order_relaxed);
}

float APCompressorNode::getMakeupGain() const
{
    return makeupGainLog.load(std::memory_order_relaxed);
}

APCompressorNode::DetectionMode APCompressorNode::getDetectionMode() const
{
    return static_cast<DetectionMode>(detectionMode.load(std::memory_order_relaxed));
}

void APCompressorNode::setAttackTime(float candidateAttackTime)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateAttackTime,
                                                                 kShortestTimeSeconds, kLongestTimeSeconds);
    if (!usable) {
        return;
    }
    const float newAttackTime = static_cast<float>(*usable);
    attackTime.store(newAttackTime, std::memory_order_relaxed);
    attackCoefficient.store(onePoleCoefficient(sampleRate(), newAttackTime), std::memory_order_relaxed);
    updateDetectorCoefficient();
    qDebug().noquote() << QStringLiteral("Attack time set to %1 ms").arg(formatted(newAttackTime * 1000.0f));
}

void APCompressorNode::setReleaseTime(float candidateReleaseTime)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateReleaseTime,
                                                                 kShortestTimeSeconds, kLongestTimeSeconds);
    if (!usable) {
        return;
    }
    const float newReleaseTime = static_cast<float>(*usable);
    releaseTime.store(newReleaseTime, std::memory_order_relaxed);
    releaseCoefficient.store(onePoleCoefficient(sampleRate(), newReleaseTime), std::memory_order_relaxed);
    updateDetectorCoefficient();
    qDebug().noquote() << QStringLiteral("Release time set to %1 ms").arg(formatted(newReleaseTime * 1000.0f));
}

void APCompressorNode::setTreshold(float candidateTresholdLog)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateTresholdLog,
                                                                 kLowestThresholdDb, kHighestThresholdDb);
    if (!usable) {
        return;
    }
    const float tresholdLog = static_cast<float>(*usable);
    threshold.store(tresholdLog, std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Treshold set to %1 dB").arg(formatted(tresholdLog));
}

void APCompressorNode::setRatio(float newRatio)
{
    ratio.store(newRatio, std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Ratio set to 1:%1").arg(formatted(newRatio));
}

void APCompressorNode::setMakeupGain(float candidateMakeupGain)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateMakeupGain,
                                                                 kLowestMakeupGainDb, kHighestMakeupGainDb);
    if (!usable) {
        return;
    }
    const float makeupGain = static_cast<float>(*usable);
    makeupGainLog.store(makeupGain, std::memory_order_relaxed);
    makeupGainFactor.store(logToLinear(makeupGain), std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Make-up gain set to %1 dB").arg(formatted(makeupGain));
}

void APCompressorNode::setDetectionMode(APCompressorNode::DetectionMode newDetectionMode)
{
    detectionMode.store(newDetectionMode, std::memory_order_relaxed);
    updateDetectorCoefficient();
    qDebug().noquote() << QStringLiteral("Detection mode set to %1").arg(static_cast<int>(newDetectionMode));
}

void APCompressorNode::enable(bool enable)
{
    requestEnable(enable);
}

void APCompressorNode::processBlock(InputPort& in, int frameCount)
{
    const EnableStage stage = beginEnableStage();
    const int channelCount = std::min(static_cast<int>(in.channelPointers.size()), in.channelCount);
    float level = kUnmeasuredLevel;
    // A block without channels has nothing to measure or scale and goes on as it came.
    if (channelCount >= 1) {
        float* left = in.channelPointers[0];
        float* right = channelCount >= 2 ? in.channelPointers[1] : left;
        if (isProcessed(stage)) {
            level = compress(left, right, frameCount, stage);
        } else if (stage != EnableStage::Bypassed) {
            applyFade(stage, left, frameCount);
            if (right != left) {
                applyFade(stage, right, frameCount);
            }
        }
    }
    finishEnableStage(stage);
    if (stage == EnableStage::ProcessedFadingIn || stage == EnableStage::DryFadingIn) {
        emit resetMeterSignal();
    }
    if (isProcessed(stage)) {
        emit newCompressorLevelAvailableSignal(level);
    }
}

void APCompressorNode::prepareForSource()
{
    setTreshold(threshold.load(std::memory_order_relaxed));
    setMakeupGain(makeupGainLog.load(std::memory_order_relaxed));
    setAttackTime(attackTime.load(std::memory_order_relaxed));
    setReleaseTime(releaseTime.load(std::memory_order_relaxed));
}

float APCompressorNode::compress(float* left, float* right, int frameCount, EnableStage stage)
{
    // Read once: the block ramps to these targets, and the next block starts from them.
    const float targetAttack = attackCoefficient.load(std::memory_order_relaxed);
    const float targetRelease = releaseCoefficient.load(std::memory_order_relaxed);
    const float targetMakeup = makeupGainFactor.load(std::memory_order_relaxed);
    const float detector = detectorCoefficient.load(std::memory_order_relaxed);
    const float thresholdLog = threshold.load(std::memory_order_relaxed);
    // A ratio of 0 would divide by zero and a negative one would boost without bound; a damaged
    // setting must not silence the station, so both act as no compression.
    const float storedRatio = ratio.load(std::memory_order_relaxed);
    const float usedRatio = storedRatio > 0.0f ? storedRatio : 1.0f;

    const Ramp makeup(currentMakeupGain, targetMakeup, frameCount);
    const Ramp attack(currentAttackCoefficient, targetAttack, frameCount);
    const Ramp release(currentReleaseCoefficient, targetRelease, frameCount);
    const bool isStereo = right != left;
    const float fadeStep = frameCount > 0 ? 1.0f / static_cast<float>(frameCount) : 0.0f;
    const bool isFadingInNow = isFadingIn(stage);
    const bool isFadingOutNow = isFadingOut(stage);

    float meter = kUnmeasuredLevel;
    float state = detectorState;
    float smoothed = gainState;
    for (int i = 0; i < frameCount; ++i) {
        const float l = left[i];
        const float r = right[i];
        state = state * detector + (l * l + r * r) * 0.5f * (1.0f - detector);
        if (static_cast<double>(state) < kDetectorFloor) {
            continue;
        }
        const float over = 10.0f * std::log10(state) - thresholdLog;
        const float target = std::min(0.0f, over / usedRatio - over);
        const float previous = std::isnan(smoothed) ? 0.0f : smoothed;
        const float coefficient = target < previous ? attack.at(i) : release.at(i);
        smoothed = coefficient * previous + (1.0f - coefficient) * target;
        const float gain = static_cast<float>(std::exp(static_cast<double>(smoothed) * kDecibelsToNepers));
        meter = std::min(meter, target);

        float fade = 1.0f;
        if (isFadingInNow) {
            fade = static_cast<float>(i) * fadeStep;
        } else if (isFadingOutNow) {
            fade = 1.0f + static_cast<float>(i) * -fadeStep;
        }
        const float m = makeup.at(i);
        left[i] = l * gain * m * fade;
        if (isStereo) {
            right[i] = r * gain * m * fade;
        }
    }
    detectorState = state;
    gainState = smoothed;

    currentMakeupGain = targetMakeup;
    currentAttackCoefficient = targetAttack;
    currentReleaseCoefficient = targetRelease;
    return meter;
}

void APCompressorNode::updateDetectorCoefficient()
{
    switch (detectionMode.load(std::memory_order_relaxed)) {
    case Peak:
        detectorCoefficient.store(0.0f, std::memory_order_relaxed);
        break;
    case RMS: {
        const float fasterTime = std::min(attackTime.load(std::memory_order_relaxed),
                                          releaseTime.load(std::memory_order_relaxed));
        const float detectorTime = std::max(fasterTime / kDetectorTimeDivisor, kShortestDetectorTimeSeconds);
        detectorCoefficient.store(onePoleCoefficient(sampleRate(), detectorTime), std::memory_order_relaxed);
        break;
    }
    default:
        // An unknown mode keeps the detector as it was.
        break;
    }
}

float APCompressorNode::sampleRate() const
{
    return static_cast<float>(nodeParams.inputSampleRate);
}
