#include "audio/effects/APLimiterNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDebug>

#include "audio/effects/EffectParameter.h"
#include "audio/graph/LevelConversion.h"

namespace {

// Defaults the constructor applies through the setters, before the station's stored values.
constexpr float kInitialCeilingLog = -3.0f;
constexpr float kInitialPreGainLog = 0.0f;
// Added to the attack time for the span over which the lowest gain is held.
constexpr double kHoldMarginSeconds = 0.02;
// The hold is kept as the minima of 1 ms slices, so finding the lowest gain of the window costs
// one comparison per slice rather than one per sample.
constexpr double kSliceSeconds = 0.001;
// The ranges of the limiter's controls, the times as the controls store them (milliseconds
// / 1000 in single precision). A value from the settings file goes no further: a huge pre-gain
// overflows its factor, and the attack time sizes the look-ahead delay. A long release sizes
// nothing and stays finite, so a release above the control's range keeps working as it did;
// only its lower end is the control's.
constexpr double kLowestPreGainDb = 0.0;
constexpr double kHighestPreGainDb = 12.0;
constexpr double kLowestCeilingDb = -24.0;
constexpr double kHighestCeilingDb = 0.0;
constexpr double kShortestAttackSeconds = static_cast<float>(0.1 / 1000.0);
constexpr double kLongestAttackSeconds = static_cast<float>(100.0 / 1000.0);
constexpr double kShortestReleaseSeconds = static_cast<float>(1.0 / 1000.0);
constexpr double kLongestReleaseSeconds = std::numeric_limits<float>::max();

QString formatted(float value)
{
    return QString::number(static_cast<double>(value), 'g', 6);
}

} // namespace

APLimiterNode::APLimiterNode()
    : APPassThroughNode(1, "APLimiterNode")
{
    setCeiling(kInitialCeilingLog);
    setPreGain(kInitialPreGainLog);
}

APLimiterNode::~APLimiterNode()
{
    // The delay lines go with this part of the object, before the frame's own wait would run.
    waitWhileBusy();
}

float APLimiterNode::getPreGain() const
{
    return preGainLog.load(std::memory_order_relaxed);
}

float APLimiterNode::getCeiling() const
{
    return ceilingLog.load(std::memory_order_relaxed);
}

float APLimiterNode::getAttackTime() const
{
    return requestedAttackTime.load(std::memory_order_relaxed);
}

float APLimiterNode::getReleaseTime() const
{
    return releaseTime.load(std::memory_order_relaxed);
}

void APLimiterNode::setPreGain(float candidatePreGainLog)
{
    const std::optional<double> usable =
        EffectParameter::usable(methodName(Q_FUNC_INFO), candidatePreGainLog, kLowestPreGainDb, kHighestPreGainDb);
    if (!usable) {
        return;
    }
    const float newPreGainLog = static_cast<float>(*usable);
    preGainLog.store(newPreGainLog, std::memory_order_relaxed);
    preGainFactor.store(logToLinear(newPreGainLog), std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Pre-gain set to %1 dB").arg(formatted(newPreGainLog));
}

void APLimiterNode::setCeiling(float candidateCeilingLog)
{
    const std::optional<double> usable =
        EffectParameter::usable(methodName(Q_FUNC_INFO), candidateCeilingLog, kLowestCeilingDb, kHighestCeilingDb);
    if (!usable) {
        return;
    }
    const float newCeilingLog = static_cast<float>(*usable);
    ceilingLog.store(newCeilingLog, std::memory_order_relaxed);
    ceilingFactor.store(logToLinear(newCeilingLog), std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Ceiling set to %1 dB").arg(formatted(newCeilingLog));
}

void APLimiterNode::setAttackTime(float candidateAttackTime)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateAttackTime,
                                                                 kShortestAttackSeconds, kLongestAttackSeconds);
    if (!usable) {
        return;
    }
    const float newAttackTime = static_cast<float>(*usable);
    qDebug().noquote() << QStringLiteral("Attack time set to %1 ms").arg(formatted(newAttackTime * 1000.0f));
    requestedAttackTime.store(newAttackTime, std::memory_order_relaxed);
    // Both paths touch what a running block uses: the bypassed one resizes the delay, and the
    // active one reserves room for the resize the block boundary will do.
    runBetweenBlocks([this, newAttackTime] {
        if (!isActive()) {
            attackTime = newAttackTime;
            resetState();
            return;
        }
        const Sizes next = sizesFor(newAttackTime);
        delayLeft.reserve(static_cast<size_t>(next.delayLength));
        delayRight.reserve(static_cast<size_t>(next.delayLength));
        sliceMinima.reserve(static_cast<size_t>(next.sliceCount));
        pendingAttackTime.store(newAttackTime, std::memory_order_relaxed);
        isAttackChangePending.store(true, std::memory_order_release);
    });
}

void APLimiterNode::setReleaseTime(float candidateReleaseTime)
{
    const std::optional<double> usable = EffectParameter::usable(methodName(Q_FUNC_INFO), candidateReleaseTime,
                                                                 kShortestReleaseSeconds, kLongestReleaseSeconds);
    if (!usable) {
        return;
    }
    const float newReleaseTime = static_cast<float>(*usable);
    releaseTime.store(newReleaseTime, std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Release time set to %1 ms").arg(formatted(newReleaseTime * 1000.0f));
}

void APLimiterNode::reset()
{
    runBetweenBlocks([this] { resetState(); });
}

void APLimiterNode::enable(bool enable)
{
    requestEnable(enable);
}

void APLimiterNode::processBlock(InputPort& in, int frameCount)
{
    const EnableStage stage = beginEnableStage();
    const int channelCount = std::min(static_cast<int>(in.channelPointers.size()), in.channelCount);
    float smallestGain = 1.0f;
    // A block without channels goes on as it came, and so does one that arrives before a rate
    // sized the delay.
    if (channelCount >= 1) {
        float* left = in.channelPointers[0];
        float* right = channelCount >= 2 ? in.channelPointers[1] : left;
        if (isProcessed(stage)) {
            if (!delayLeft.empty()) {
                smallestGain = limit(left, right, frameCount, stage);
            }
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
        emit newLimiterLevelAvailableSignal(linearToLog(smallestGain));
    }
}

void APLimiterNode::prepareForSource()
{
    // The connection is made while no block flows.
    resetState();
}

APLimiterNode::Sizes APLimiterNode::sizesFor(float attackSeconds) const
{
    Sizes result;
    const int sampleRate = nodeParams.inputSampleRate;
    if (sampleRate <= 0) {
        return result;
    }
    // A negative or broken attack time would size the delay below one sample.
    const float attack = attackSeconds > 0.0f ? attackSeconds : 0.0f;
    result.delayLength = static_cast<int>(std::ceil(attack * static_cast<float>(sampleRate))) + 1;
    result.windowLength =
        static_cast<int>(std::ceil((static_cast<double>(attack) + kHoldMarginSeconds) * sampleRate + 1.0));
    // Below 1000 Hz a slice would hold no sample at all.
    result.samplesPerSlice = std::max(1, static_cast<int>(sampleRate * kSliceSeconds));
    result.sliceCount = result.windowLength / result.samplesPerSlice + 1;
    return result;
}

void APLimiterNode::resetState()
{
    isAttackChangePending.store(false, std::memory_order_relaxed);
    rampFramesLeft = 0;
    rampFrames = 0;
    releaseCounter = 0.0;
    envelopeGain = 1.0f;
    peakGain = 1.0f;
    delayPosition = 0;
    windowCounter = 0;
    // Sized once the source's rate is known; until then blocks pass untouched.
    const Sizes next = sizesFor(attackTime);
    if (next.delayLength > 0) {
        sizes = next;
        // What the lines already hold stays: the warm-up keeps it silent, and the slices are
        // replaced as the window reaches them again.
        delayLeft.resize(static_cast<size_t>(sizes.delayLength), 0.0f);
        delayRight.resize(static_cast<size_t>(sizes.delayLength), 0.0f);
        sliceMinima.resize(static_cast<size_t>(sizes.sliceCount), 1.0f);
    }
    isWarmingUp = true;
    isDelayFilled = false;
    isFadeInArmed = false;
}

float APLimiterNode::limit(float* left, float* right, int frameCount, EnableStage stage)
{
    // Read once: the block ramps to these targets, and the next block starts from them.
    const float targetPreGain = preGainFactor.load(std::memory_order_relaxed);
    const float targetCeiling = ceilingFactor.load(std::memory_order_relaxed);
    const float targetRelease = releaseTime.load(std::memory_order_relaxed);
    const bool isChangingAttack = isAttackChangePending.load(std::memory_order_acquire);
    const float nextAttackTime = isChangingAttack ? pendingAttackTime.load(std::memory_order_relaxed) : attackTime;

    const Ramp preGain(currentPreGain, targetPreGain, frameCount);
    const Ramp ceiling(currentCeiling, targetCeiling, frameCount);
    const Ramp release(currentReleaseTime, targetRelease, frameCount);
    const bool isStereo = right != left;
    const float fadeStep = frameCount > 0 ? 1.0f / static_cast<float>(frameCount) : 0.0f;
    const bool isFadingInNow = isFadingIn(stage);
    const bool isFadingOutNow = isFadingOut(stage);
    // Slices the window counter reaches; an entry past them (a window that is a whole number
    // of slices) would hold a stale gain for ever.
    const int reachableSlices = (sizes.windowLength - 1) / sizes.samplesPerSlice + 1;

    float smallestGain = 1.0f;
    for (int i = 0; i < frameCount; ++i) {
        const float releaseSeconds = release.at(i);
        advanceEnvelope(releaseSeconds);

        const float p = preGain.at(i);
        const float x = left[i] * p;
        const float y = right[i] * p;
        const float peak = std::max(std::fabs(x), std::fabs(y));
        const float c = ceiling.at(i);
        // The gain this frame's sample is sure of by the time it leaves the delay: the end of
        // a running ramp, or else the envelope now, which the hold keeps for at least as long.
        const float plannedGain = rampFramesLeft > 0 ? peakGain : envelopeGain;
        if (plannedGain * peak > c) {
            startAttack(c / peak, releaseSeconds);
        }

        const int slice = windowCounter / sizes.samplesPerSlice;
        if (windowCounter % sizes.samplesPerSlice == 0) {
            sliceMinima[static_cast<size_t>(slice)] = 1.0f;
            otherSlicesMinimum = 1.0f;
            for (int s = 0; s < reachableSlices; ++s) {
                if (s != slice) {
                    otherSlicesMinimum = std::min(otherSlicesMinimum, sliceMinima[static_cast<size_t>(s)]);
                }
            }
        }
        float& sliceMinimum = sliceMinima[static_cast<size_t>(slice)];
        sliceMinimum = std::min(envelopeGain, sliceMinimum);
        windowCounter = (windowCounter + 1) % sizes.windowLength;
        const float gain = std::min(otherSlicesMinimum, sliceMinimum);

        const float delayedLeft = delayLeft[static_cast<size_t>(delayPosition)];
        const float delayedRight = delayRight[static_cast<size_t>(delayPosition)];
        delayLeft[static_cast<size_t>(delayPosition)] = x;
        delayRight[static_cast<size_t>(delayPosition)] = y;
        delayPosition = (delayPosition + 1) % sizes.delayLength;
        if (delayPosition == 0 && isWarmingUp) {
            isDelayFilled = true;
        }

        float fade = 1.0f;
        if (isFadingInNow) {
            fade = static_cast<float>(i) * fadeStep;
        } else if (isFadingOutNow) {
            fade = 1.0f + static_cast<float>(i) * -fadeStep;
        }
        // Until the delay holds audio of this run, its stale content stays silent; the block
        // after it has filled fades in.
        if (isWarmingUp) {
            if (i == 0 && isDelayFilled) {
                isFadeInArmed = true;
            }
            if (!isFadeInArmed) {
                fade = 0.0f;
            } else if (i == frameCount - 1) {
                fade = 1.0f;
                isWarmingUp = false;
            } else {
                fade = static_cast<float>(i) * fadeStep;
            }
        }
        if (isChangingAttack) {
            fade = 1.0f + static_cast<float>(i) * -fadeStep;
            if (i == frameCount - 1) {
                attackTime = nextAttackTime;
                resetState();
                fade = 0.0f;
            }
        }

        smallestGain = std::min(smallestGain, gain);
        left[i] = delayedLeft * gain * fade;
        if (isStereo) {
            right[i] = delayedRight * gain * fade;
        }
    }
    currentPreGain = targetPreGain;
    currentCeiling = targetCeiling;
    currentReleaseTime = targetRelease;
    return smallestGain;
}

void APLimiterNode::advanceEnvelope(float releaseSeconds)
{
    if (rampFramesLeft > 0) {
        --rampFramesLeft;
        if (rampFramesLeft == 0) {
            // The last step is the peak gain itself, and only from here may the gain rise.
            envelopeGain = peakGain;
            releaseCounter = releaseSeconds;
        } else {
            const float remaining = static_cast<float>(rampFramesLeft) / static_cast<float>(rampFrames);
            envelopeGain = peakGain + (rampStartGain - peakGain) * remaining;
        }
        return;
    }
    if (releaseCounter > 0.0) {
        const double framePeriod = 1.0 / static_cast<double>(nodeParams.inputSampleRate);
        releaseCounter = std::min(static_cast<double>(releaseSeconds), std::max(releaseCounter - framePeriod, 0.0));
    }
    if (releaseCounter > 0.0) {
        const float remaining = static_cast<float>(releaseCounter / static_cast<double>(releaseSeconds));
        envelopeGain = peakGain + (1.0f - peakGain) * (1.0f - remaining);
    } else {
        envelopeGain = 1.0f;
        peakGain = 1.0f;
    }
}

void APLimiterNode::startAttack(float targetGain, float releaseSeconds)
{
    // A ramp already running ends when its own peak leaves the delay; the new one keeps that end,
    // so the earlier peak still gets its gain, and the new peak, which leaves later, gets it too.
    if (rampFramesLeft <= 0) {
        rampFramesLeft = sizes.delayLength - 1;
    }
    rampFrames = rampFramesLeft;
    rampStartGain = envelopeGain;
    peakGain = targetGain;
    releaseCounter = 0.0;
    if (rampFrames <= 0) {
        // No look-ahead: the gain drops at once.
        envelopeGain = targetGain;
        releaseCounter = releaseSeconds;
    }
}
