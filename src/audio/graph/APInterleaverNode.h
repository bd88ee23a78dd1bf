#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"

// Turns one non-interleaved stream (a buffer per channel) into one interleaved buffer, the
// channels of each frame side by side; it stands in front of every signal sink. Lives on the
// processing thread, owned by the AudioProcessor.
class APInterleaverNode : public APBaseNode
{
    Q_OBJECT

public:
    APInterleaverNode();
    ~APInterleaverNode() override;

    void updateAudioChannelPointers() override;
    bool readsInputOnly() const override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    // Sizes the buffer for the input's channels and describes it on the output.
    void applyInputToOutput();

    // The buffer behind output port 0: frame count × channel count samples, sized on
    // connection, written by the processing thread only. A block its destination takes in
    // storage of its own (storageForNextBlock) is written there instead.
    std::vector<float> interleavedBuffer;
};
