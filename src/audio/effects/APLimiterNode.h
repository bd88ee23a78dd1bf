#pragma once

#include <atomic>
#include <vector>

#include "audio/effects/APPassThroughNode.h"

// The station's look-ahead peak limiter, working in place on the first two channels of a block
// (a one-channel block counts its channel twice). The signal is delayed by the attack time while
// peaks are found on the undelayed signal; the gain ramps down so that each peak leaves the delay
// at the ceiling, holds its lowest value for the attack time plus 20 ms, then rises linearly over
// the release time. A pre-gain drives the input, and a meter reports the gain reduction. It
// starts bypassed and switches in and out with the two fades of the effect frame, followed by a
// silent warm-up until the delay holds fresh audio. Lives on the processing thread, owned by the
// AudioProcessor; the slots may be called from any thread while blocks flow.
class APLimiterNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APLimiterNode();
    ~APLimiterNode() override;

    // The values the setters stored last, an attack time also while it waits for the block
    // boundary; any thread.
    float getPreGain() const;
    float getCeiling() const;
    float getAttackTime() const;
    float getReleaseTime() const;

signals:
    // Once per block run while active: the smallest gain applied in the block, in dB (0 when
    // nothing was limited).
    void newLimiterLevelAvailableSignal(float level);
    // After the block in which the limited signal faded in, and after the block in which the dry
    // signal faded back in.
    void resetMeterSignal();

public slots:
    void setPreGain(float preGainLog);
    void setCeiling(float ceilingLog);
    // Resizes the delay at once while bypassed; while active the change waits for a block
    // boundary, costing a fade-out block, the warm-up and a fade-in block.
    void setAttackTime(float attackTime);
    void setReleaseTime(float releaseTime);
    // Empties the gain state and sizes the delay and the hold for the attack time and the
    // source's rate, then warms up again.
    void reset();
    void enable(bool enable);

protected:
    void processBlock(InputPort& in, int frameCount) override;
    void prepareForSource() override;

private:
    // Lengths in samples for an attack time at the source's rate.
    struct Sizes {
        int delayLength = 0;
        int windowLength = 0;
        int samplesPerSlice = 1;
        int sliceCount = 0;
    };
    Sizes sizesFor(float attackSeconds) const;
    // reset's work, on the node's thread or while no block runs.
    void resetState();
    // The active path over the first two channels; returns the smallest gain applied.
    float limit(float* left, float* right, int frameCount, EnableStage stage);
    // The envelope's value for the next frame when no new peak asks for less.
    void advanceEnvelope(float releaseSeconds);
    // A peak that the planned gain would leave above the ceiling: ramp down to the gain that
    // puts it on the ceiling by the time it leaves the delay.
    void startAttack(float targetGain, float releaseSeconds);

    // Written by the slots on any thread, read once per block: whole values, relaxed. The
    // pending attack time is published by its flag (release) and read after it (acquire).
    std::atomic<float> preGainLog{0.0f};
    std::atomic<float> preGainFactor{1.0f};
    std::atomic<float> ceilingLog{-3.0f};
    std::atomic<float> ceilingFactor{0.5f};
    std::atomic<float> releaseTime{0.1f};
    std::atomic<float> pendingAttackTime{0.002f};
    std::atomic<bool> isAttackChangePending{false};
    // For readers only.
    std::atomic<float> requestedAttackTime{0.002f};

    // Processing thread, or the caller while no block runs (runBetweenBlocks).
    float attackTime = 0.002f;
    float currentPreGain = 1.0f;
    float currentCeiling = 0.5f;
    float currentReleaseTime = 0.1f;
    // The envelope: the gain each new frame asks for, before the hold.
    float envelopeGain = 1.0f;
    // The gain that puts the last detected peak on the ceiling.
    float peakGain = 1.0f;
    float rampStartGain = 1.0f;
    int rampFrames = 0;
    int rampFramesLeft = 0;
    // Seconds left of the release, which starts when the attack ramp has reached its end.
    double releaseCounter = 0.0;
    int delayPosition = 0;
    int windowCounter = 0;
    Sizes sizes;
    // The lowest gain of every slice but the one being written.
    float otherSlicesMinimum = 1.0f;
    bool isWarmingUp = true;
    bool isDelayFilled = false;
    bool isFadeInArmed = false;
    std::vector<float> delayLeft;
    std::vector<float> delayRight;
    std::vector<float> sliceMinima;
};
