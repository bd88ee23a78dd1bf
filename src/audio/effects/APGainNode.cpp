#include "audio/effects/APGainNode.h"

#include "audio/graph/LevelConversion.h"

APGainNode::APGainNode()
    : APPassThroughNode(1, "APGainNode")
{
}

double APGainNode::getLinearGain() const
{
    return linearGain.load(std::memory_order_relaxed);
}

bool APGainNode::isMuted() const
{
    return muteFactor.load(std::memory_order_relaxed) == 0.0;
}

double APGainNode::getLogGain() const
{
    return logGain.load(std::memory_order_relaxed);
}

void APGainNode::setLinearGain(double newLinearGain)
{
    linearGain.store(newLinearGain, std::memory_order_relaxed);
    logGain.store(linearToLog(static_cast<float>(newLinearGain)), std::memory_order_relaxed);
}

void APGainNode::setLogGain(double newLogGain)
{
    logGain.store(newLogGain, std::memory_order_relaxed);
    linearGain.store(logToLinear(static_cast<float>(newLogGain)), std::memory_order_relaxed);
}

void APGainNode::setMuteState(bool muteState)
{
    muteFactor.store(muteState ? 0.0 : 1.0, std::memory_order_relaxed);
}

void APGainNode::skipNextRamp()
{
    isNextRampSkipped.store(true, std::memory_order_relaxed);
}

void APGainNode::processBlock(InputPort& in, int frameCount)
{
    // Read once: the block ramps to these values and the next block starts from them, so a
    // setter landing mid-block never makes a ramp start from a value that was never heard.
    const double targetGain = linearGain.load(std::memory_order_relaxed);
    const double targetMuteFactor = muteFactor.load(std::memory_order_relaxed);
    // Read first: only the rare block that skips needs the exchange's write.
    if (isNextRampSkipped.load(std::memory_order_relaxed)
        && isNextRampSkipped.exchange(false, std::memory_order_relaxed)) {
        currentGain = targetGain;
        currentMuteFactor = targetMuteFactor;
    }
    // Skipped only when nothing moves away from or back to unity: a return to 0 dB, or an
    // unmute at 0 dB, is still a one-block line rather than a jump.
    const bool isUnity = currentGain == 1.0 && targetGain == 1.0 && currentMuteFactor == 1.0
        && targetMuteFactor == 1.0;
    if (!isUnity && frameCount > 0) {
        const Ramp gain(static_cast<float>(currentGain), static_cast<float>(targetGain), frameCount);
        const Ramp mute(static_cast<float>(currentMuteFactor), static_cast<float>(targetMuteFactor), frameCount);
        for (int c = 0; c < in.channelCount && c < static_cast<int>(in.channelPointers.size()); ++c) {
            float* samples = in.channelPointers[static_cast<size_t>(c)];
            if (gain.isFlat() && mute.isFlat()) {
                const float g = gain.at(0);
                const float m = mute.at(0);
                for (int i = 0; i < frameCount; ++i) {
                    samples[i] = samples[i] * g * m;
                }
            } else {
                for (int i = 0; i < frameCount; ++i) {
                    samples[i] = samples[i] * gain.at(i) * mute.at(i);
                }
            }
        }
    }
    currentGain = targetGain;
    currentMuteFactor = targetMuteFactor;
}
