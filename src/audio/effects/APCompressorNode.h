#pragma once

#include "audio/graph/APBaseNode.h"

// The compressor effect of the processing graph: one input, one output, working in place on
// the upstream buffers. Until the effect itself is built it passes every block through
// unchanged. Lives on the processing thread, owned by the AudioProcessor.
class APCompressorNode : public APBaseNode
{
    Q_OBJECT

public:
    // How the level detector follows the signal; stored as "modeIdx" in the settings.
    enum DetectionMode : int {
        RMS = 0,
        Peak = 1,
    };

    APCompressorNode();
    ~APCompressorNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
};
