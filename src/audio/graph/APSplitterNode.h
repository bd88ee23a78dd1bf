#pragma once

#include <atomic>
#include <vector>

#include "audio/graph/APBaseNode.h"

// The one way to feed a stream to several nodes: one input, N outputs, each output with its
// own copy of every block in buffers this node owns, so a destination that works in place
// never disturbs the others. Either channel format passes through unchanged. Lives on the
// processing thread, owned by the AudioProcessor.
class APSplitterNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APSplitterNode(int outputCount);
    ~APSplitterNode() override;

    void updateAudioChannelPointers() override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
    // A muted output still gets its copy of every block but emits nothing.
    void setOutputMuteState(bool muteState, int portNum);

private:
    // Gives every output buffers of its own for the input's channels, format and frames.
    void allocateOutputBuffers();
    // The refresh goes to the outputs the processor has connected.
    void passConnectedRefresh();

    // Written by setOutputMuteState from any thread, read by inSlot.
    std::vector<std::atomic<bool>> muteStates;

    // Set up at connection while no block flows; written by inSlot afterwards. One buffer
    // per output and channel, or one per output for an interleaved input.
    std::vector<std::vector<std::vector<float>>> outputBuffers;
    int outputFrameCapacity = 0;
};
