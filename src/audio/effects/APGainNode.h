#pragma once

#include <atomic>

#include "audio/effects/APPassThroughNode.h"

// The channel fader of the processing graph: scales every channel of a block in place by a
// gain and a mute factor. A change of either moves in a straight line across the next block,
// so faders and mutes never click. Lives on the processing thread, owned by the
// AudioProcessor; the setters may be called from any thread while blocks flow.
class APGainNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APGainNode();

    double getLinearGain() const;
    double getLogGain() const;
    // The last mute state set; any thread.
    bool isMuted() const;

public slots:
    void setLinearGain(double linearGain);
    void setLogGain(double logGain);
    void setMuteState(bool muteState);
    // The next block starts at the gain and mute set by then rather than ramping from the last
    // block's: for a source that starts now, whose first block was never heard at the old
    // gain, so a pad fired right after its LIVE went off stays off the air. Any thread.
    void skipNextRamp();

protected:
    void processBlock(InputPort& in, int frameCount) override;

private:
    // Written by the setters on any thread, read once per block: whole values, relaxed. The
    // dB value is kept beside the factor for readers only.
    std::atomic<double> linearGain{1.0};
    std::atomic<double> logGain{0.0};
    std::atomic<double> muteFactor{1.0};
    std::atomic<bool> isNextRampSkipped{false};

    // Processing thread only: where the next block's ramps start.
    double currentGain = 1.0;
    double currentMuteFactor = 1.0;
};
