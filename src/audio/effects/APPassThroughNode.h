#pragma once

#include <atomic>

#include "audio/graph/APBaseNode.h"

// Base of the effect nodes: one output working in place on the upstream buffers of input 0,
// further inputs accepted beside it. It holds what every effect shares: the connection and the
// pointer hand-over, the frame of inSlot, the one-block ramp of a changed parameter and the
// enable protocol with its two fades. A node that does not override processBlock passes every
// block through unchanged. The ducker, which re-blocks two inputs into buffers of its own,
// replaces the connection, the hand-over and inSlot and keeps the rest. Lives on the
// processing thread, owned by the AudioProcessor.
class APPassThroughNode : public APBaseNode
{
    Q_OBJECT

public:
    ~APPassThroughNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

    // What the last enable call asked for (false before any), whether or not its fade has
    // run yet; any thread.
    bool isEnabled() const;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

protected:
    // What a block of a switchable effect is, decided at its start from the active state and
    // the pending request.
    enum class EnableStage {
        Bypassed,           // idle, nothing asked: dry, untouched
        DryFadingOut,       // idle, enable asked: dry × (1 - i/N), then active
        DryFadingIn,        // idle, disable asked: dry × i/N, request done
        ProcessedFadingIn,  // active, enable asked: processed × i/N, request done
        ProcessedFadingOut, // active, disable asked: processed × (1 - i/N), then idle
        Processing,         // active, nothing asked: processed
    };

    // A parameter moving from current to target across one block of frameCount frames:
    // current + i × ((target - current) / N) in single precision at frame i, so the block's
    // last frame stops one step short and the next block starts at the target.
    class Ramp
    {
    public:
        Ramp(float current, float target, int frameCount);
        bool isFlat() const { return flat; }
        float at(int frame) const { return flat ? start : start + static_cast<float>(frame) * step; }

    private:
        float start;
        float step;
        bool flat;
    };

    // className goes into the "New …" and "Delete …" log lines.
    APPassThroughNode(int inputCount, const char* className);

    // The node's own work on one accepted block of input 0 (port checks done, busy held),
    // before outSignal(this, 0). In place: the input's and the output's pointers are the same
    // buffers. frameCount is the node's input frame count and may be 0.
    virtual void processBlock(InputPort& in, int frameCount);
    // The node's own set-up after a successful connection of input 0, for what depends on the
    // source's rate or channels.
    virtual void prepareForSource();

    // The enable slot of a switchable effect: one request, replacing any pending one.
    void requestEnable(bool enable);
    // Drops a pending request; the active state stays.
    void clearEnableRequest();
    // Processing thread: the stage of the block about to run, and, once it ran, the state
    // it leaves behind. A request that arrives while the block runs is kept for the next one.
    EnableStage beginEnableStage();
    void finishEnableStage(EnableStage stage);
    // Whether the processing path is engaged; processing thread, or while no block runs.
    bool isActive() const { return active; }
    // The fade of a stage, or 1 where the stage has none: i × (1/N) fading in,
    // 1 + i × (-1/N) fading out.
    static bool isFadingIn(EnableStage stage);
    static bool isFadingOut(EnableStage stage);
    // Whether the block runs the effect itself (the node was active when it started).
    static bool isProcessed(EnableStage stage);
    // Multiplies frameCount samples by the fade of the stage.
    static void applyFade(EnableStage stage, float* samples, int frameCount);

private:
    enum EnableRequest : int {
        NoRequest = 0,
        EnableRequested = 1,
        DisableRequested = 2,
    };

    const char* m_className;

    // Written by enable on any thread, taken by the processing: whole value, relaxed.
    std::atomic<int> enableRequest{NoRequest};
    std::atomic<bool> lastEnable{false};
    // Processing thread only.
    bool active = false;
    int stageRequest = NoRequest;
};
