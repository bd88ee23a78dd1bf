#pragma once

#include <QByteArray>

#include "audio/graph/APBaseNode.h"

// Exit of the graph towards the encoders, meters and player: every block of its one
// interleaved input leaves as a byte array of native 32-bit floats, frame after frame, in
// newAudioDataAvailableSignal. Receivers on other threads connect queued and keep their own
// reference; the node never writes into an array it has handed on. Lives on the processing
// thread, owned by the AudioProcessor.
class APSignalSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    APSignalSinkNode();
    ~APSignalSinkNode() override;

    void updateAudioChannelPointers() override;
    bool readsInputOnly() const override;
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;
    // The array of the next block, while no receiver holds it any more: the interleaver in
    // front writes the block straight into it, and the copy per block is gone. An array still
    // held is left to inSlot, which replaces it as before.
    float* storageForNextBlock(APBaseNode* srcNode, int srcPortNum, std::size_t sampleCount) override;

signals:
    // frameCount × channelCount samples, 4 × that many bytes, no header.
    void newAudioDataAvailableSignal(const QByteArray& pcmBuf, int channelCount, int frameCount);

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    // One block of the input's channels; reallocated only when that size changes.
    void sizeBlock();

    // Processing thread while blocks flow; sized on connection. Shared with every receiver
    // that still holds the last block.
    QByteArray pcmBuf;
    // Processing thread: the source that was handed pcmBuf for the block it is about to emit,
    // until that block arrives; null otherwise.
    const APBaseNode* blockWriter = nullptr;
};
