#pragma once

#include <atomic>
#include <vector>

#include "audio/graph/APBaseNode.h"

// The one way to feed a stream to several nodes: one input, N outputs, each output with its
// own copy of every block in buffers this node owns, so a destination that works in place
// never disturbs the others. A destination that only reads (readsInputOnly) is handed the
// input's own buffers instead: at real pace each copy is a pass over memory that is no
// longer in cache, and readers that leave the block as it is need none. For the same
// reason an output without a destination, or whose destination ignores the block
// (readsBlocksOn), gets no copy. Either channel
// format passes through unchanged. Lives on the processing thread, owned by the
// AudioProcessor.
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

protected:
    void outputPeerChanged(int outputPortNum) override;

private:
    // Gives every output buffers of its own for the input's channels, format and frames.
    void allocateOutputBuffers();
    // Points output k at the input's buffers when its destination only reads, else at its
    // own; every output, after the input's buffers or shape changed.
    void pointOutput(size_t k);
    void pointOutputs();
    // The refresh goes to the outputs the processor has connected.
    void passConnectedRefresh();

    // Written by setOutputMuteState from any thread, read by inSlot.
    std::vector<std::atomic<bool>> muteStates;

    // Set up at connection while no block flows; written by inSlot afterwards. One buffer
    // per output and channel, or one per output for an interleaved input.
    std::vector<std::vector<std::vector<float>>> outputBuffers;
    // Per output, whether it hands on the input's buffers rather than a copy; set with the
    // pointers while no block flows.
    std::vector<char> sharesInput;
    int outputFrameCapacity = 0;
};
