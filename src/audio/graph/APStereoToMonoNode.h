#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"

// Mixes the first two channels of a non-interleaved stream into one, (L + R) × 0.5, written
// in place into the source's first channel, which is then the only output channel. Lives on
// the processing thread, owned by the AudioProcessor. While a refresh leaves it fewer than two
// input channels (a mux upstream switched to a mono source) it emits silence instead.
class APStereoToMonoNode : public APBaseNode
{
    Q_OBJECT

public:
    APStereoToMonoNode();
    ~APStereoToMonoNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
    void updateAudioChannelPointers() override;

private:
    // Points the output at the input's first channel, or at the silence while the input has
    // fewer than two channels; the mismatch is recorded once when it begins.
    void applyInputToOutput(const QString& caller);
    void recordMismatch(const QString& caller);

    // Processing thread; the connection and the refresh set them between blocks.
    bool isMismatched = false;
    std::vector<float> silence;
};
