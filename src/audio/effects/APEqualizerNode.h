#pragma once

#include "audio/graph/APBaseNode.h"

// The ten-band equaliser effect of the processing graph: one input, one output, working in place on
// the upstream buffers. Until the effect itself is built it passes every block through
// unchanged. Lives on the processing thread, owned by the AudioProcessor.
class APEqualizerNode : public APBaseNode
{
    Q_OBJECT

public:
    APEqualizerNode();
    ~APEqualizerNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
};
