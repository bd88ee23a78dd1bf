#pragma once

#include "audio/graph/APBaseNode.h"

// The ducker of the processing graph: input 0 carries the main signal, input 1 the
// side-chain key that lowers it. Until the effect itself is built it passes input 0 through
// unchanged in place and ignores the key. Lives on the processing thread, owned by the
// AudioProcessor.
class APDuckerNode : public APBaseNode
{
    Q_OBJECT

public:
    APDuckerNode();
    ~APDuckerNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
};
