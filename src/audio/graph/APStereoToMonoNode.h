#pragma once

#include "audio/graph/APBaseNode.h"

// Mixes the first two channels of a non-interleaved stream into one, (L + R) × 0.5, written
// in place into the source's first channel, which is then the only output channel. Lives on
// the processing thread, owned by the AudioProcessor.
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
};
