#pragma once

#include "audio/graph/APBaseNode.h"

// Common ground of the effect nodes whose processing is not built yet: input 0 passes
// through unchanged, in place on the upstream buffers, to the one output; further inputs
// (a ducker's key) are accepted and ignored. Lives on the processing thread, owned by the
// AudioProcessor.
class APPassThroughNode : public APBaseNode
{
    Q_OBJECT

public:
    ~APPassThroughNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

protected:
    // className goes into the "New …" and "Delete …" log lines.
    APPassThroughNode(int inputCount, const char* className);

private:
    const char* m_className;
};
