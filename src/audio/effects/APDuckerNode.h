#pragma once

#include <atomic>
#include <vector>

#include "audio/effects/APPassThroughNode.h"
#include "core/RingBuffer.h"

// Lowers the main signal (input 0) while the side chain (input 1, the presenter's second
// input) is present: the side chain's mean absolute level is followed by an envelope, mapped
// through a soft knee around the threshold to a gain between 1 and the duck gain, and the gain
// applied follows that target with an attack and release of its own. The two inputs arrive as
// separate blocks, so both are re-blocked through rings, and a block leaves, in buffers of the
// node's own, only once both inputs have delivered one. Switching off passes the main signal
// unchanged, without a fade. Lives on the processing thread, owned by the AudioProcessor; the
// slots may be called from any thread while blocks flow.
class APDuckerNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APDuckerNode();
    ~APDuckerNode() override;

    // The gain computer: 1 below the knee, the duck gain above it, a straight line in linear
    // amplitude across it; a knee without width gives the duck gain at its one point.
    static float targetGain(float envelope, float kneeLow, float kneeHigh, float duckGain);

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

    void setThreshold(float thresholdDB);
    void setDuckAmount(float duckAmountDB);
    // The four times are in seconds.
    void setAttackEnvTime(float attackMs);
    void setReleaseEnvTime(float releaseMs);
    void setAttackGainTime(float attackMs);
    void setReleaseGainTime(float releaseMs);
    void setKneeWidth(float kneeWidthDB);
    void enable(bool enable);

public:
    // The values as last set, read back by whoever hands them on.
    bool isDuckingEnabled() const { return isEnabled.load(std::memory_order_relaxed); }
    float getThreshold() const { return threshold.load(std::memory_order_relaxed); }
    float getDuckAmount() const { return duckAmount.load(std::memory_order_relaxed); }
    float getAttackEnvTime() const { return attackEnvTime.load(std::memory_order_relaxed); }
    float getReleaseEnvTime() const { return releaseEnvTime.load(std::memory_order_relaxed); }

private:
    // What the gain computer uses, all derived from the stored settings at once.
    void updateDerivedValues();
    // Frees the rings of one input; for a new connection of that input and the destructor.
    void releaseRings(int portNum);
    // An idle source sends nothing: in its place the input gets a block of silence beside each
    // block of the other input, as its blocks were silent before, so the envelope and the gain
    // run on as they would and the main signal is never held back.
    void parkSilenceForIdleInput(int portNum, int frameCount);
    // Whether every ring of both inputs holds a block of frameCount samples.
    bool hasBlockOnEveryRing(int frameCount);
    void duck(int frameCount);

    // Written by the slots on any thread, read once per block: whole values, relaxed.
    std::atomic<float> threshold{-24.0f};
    std::atomic<float> duckAmount{18.0f};
    std::atomic<float> attackEnvTime{0.005f};
    std::atomic<float> releaseEnvTime{0.1f};
    std::atomic<float> attackGainTime{0.005f};
    std::atomic<float> releaseGainTime{0.2f};
    std::atomic<float> kneeWidth{4.0f};
    std::atomic<float> duckGain{0.0f};
    std::atomic<float> kneeLow{0.0f};
    std::atomic<float> kneeHigh{0.0f};
    std::atomic<float> attackEnvCoefficient{0.0f};
    std::atomic<float> releaseEnvCoefficient{0.0f};
    std::atomic<float> attackGainCoefficient{0.0f};
    std::atomic<float> releaseGainCoefficient{0.0f};
    std::atomic<bool> isEnabled{true};

    // Replaced by each connection while no block flows; then processing thread only. One ring
    // per channel of each input, one buffer per main channel (the output) and per side-chain
    // channel.
    std::vector<RingBuffer> rings[2];
    // The block length of each input's source when it was connected.
    int portFrameCounts[2] = {0, 0};
    std::vector<std::vector<float>> outputBuffers;
    std::vector<std::vector<float>> sideChainBuffers;
    // One block of zeros, the longest of either input's.
    std::vector<float> silentBlock;
    float envelope = 0.0f;
    float gain = 1.0f;
};
