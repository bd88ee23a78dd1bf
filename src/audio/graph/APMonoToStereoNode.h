#pragma once

#include <atomic>
#include <vector>

#include "audio/graph/APBaseNode.h"

// Turns one channel into two: Copy hands the input's buffer on as both channels, Pan writes
// it into two buffers of its own with sine/cosine gains that glide to a new pan position
// over one block. Lives on the processing thread, owned by the AudioProcessor. While a refresh
// gives it an input of another channel count it emits stereo silence instead.
class APMonoToStereoNode : public APBaseNode
{
    Q_OBJECT

public:
    enum class Mode : int {
        Copy = 0,
        Pan = 1,
    };

    explicit APMonoToStereoNode(Mode mode);
    ~APMonoToStereoNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
    void updateAudioChannelPointers() override;
    // -1 is fully left, 0 the centre, +1 fully right; not clamped. Any thread: the next block
    // glides to it. No effect in Copy mode.
    void setPan(float pan);

private:
    // Points the output at the input (Copy) or the pan buffers (Pan), or at the silence while
    // the input does not have exactly one channel; the mismatch is recorded once when it
    // begins.
    void applyInputToOutput(const QString& caller);
    void recordMismatch(const QString& caller);

    const Mode mode;

    // Processing thread: the gains at the start of the next block.
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    // Written by setPan on any thread, read once per block.
    std::atomic<float> leftGainTarget{1.0f};
    std::atomic<float> rightGainTarget{1.0f};

    // Pan mode: output channels 1 and 2, one block each, sized by the connection.
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
    // Processing thread; the connection and the refresh set them between blocks.
    bool isMismatched = false;
    std::vector<float> silence;
};
