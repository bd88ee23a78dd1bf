#pragma once

#include <atomic>

#include "audio/effects/APPassThroughNode.h"

// The voice compressor of the processing graph: a feed-forward compressor working in place on
// the first two channels of a block (a one-channel block counts its channel twice), with a
// stereo-linked mean-square detector, a hard knee in dB, attack and release smoothing of the
// gain, make-up gain and a gain-reduction meter. It starts bypassed and switches in and out with
// the two fades of the effect frame. Lives on the processing thread, owned by the
// AudioProcessor; the slots may be called from any thread while blocks flow.
class APCompressorNode : public APPassThroughNode
{
    Q_OBJECT

public:
    // How the level detector follows the signal; stored as "modeIdx" in the settings.
    enum DetectionMode : int {
        RMS = 0,
        Peak = 1,
    };
    Q_ENUM(DetectionMode)

    APCompressorNode();

    // The values the setters stored last; any thread.
    float getAttackTime() const;
    float getReleaseTime() const;
    float getTreshold() const;
    float getRatio() const;
    float getMakeupGain() const;
    DetectionMode getDetectionMode() const;

signals:
    // Once per block run while active: the block's deepest static gain reduction in dB (0 or
    // below), or 1.0 when no frame of the block was loud enough to be measured.
    void newCompressorLevelAvailableSignal(float level);
    // After the block in which the compressed signal faded in, and after the block in which the
    // dry signal faded back in.
    void resetMeterSignal();

public slots:
    void setAttackTime(float attackTime);
    void setReleaseTime(float releaseTime);
    void setTreshold(float tresholdLog);
    void setRatio(float ratio);
    void setMakeupGain(float makeupGain);
    void setDetectionMode(APCompressorNode::DetectionMode detectionMode);
    void enable(bool enable);

protected:
    void processBlock(InputPort& in, int frameCount) override;
    // Every coefficient again for the source's rate, through the setters.
    void prepareForSource() override;

private:
    // The active path over the first two channels; returns the block's level for the meter.
    float compress(float* left, float* right, int frameCount, EnableStage stage);
    // The detector's coefficient for the current mode and times.
    void updateDetectorCoefficient();
    float sampleRate() const;

    // Written by the slots on any thread, read once per block: whole values, relaxed.
    std::atomic<float> attackTime{0.001f};
    std::atomic<float> releaseTime{0.05f};
    std::atomic<float> attackCoefficient{0.0f};
    std::atomic<float> releaseCoefficient{0.0f};
    std::atomic<float> makeupGainLog{0.0f};
    std::atomic<float> makeupGainFactor{1.0f};
    std::atomic<float> ratio{4.0f};
    std::atomic<float> threshold{-5.0f};
    std::atomic<int> detectionMode{RMS};
    std::atomic<float> detectorCoefficient{0.0f};

    // Processing thread only: where the next block's ramps start, and the two followers, which
    // carry over through disable and enable.
    float currentAttackCoefficient = 0.0f;
    float currentReleaseCoefficient = 0.0f;
    float currentMakeupGain = 1.0f;
    float detectorState = 1.0f;
    float gainState = 0.0f;
};
