#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"

// The graph source that plays the audio a Link contributor sends. No input, one non-interleaved output of one block per channel. Until it is built it
// produces no blocks. Created on the GUI thread, lives on the processing thread, owned by
// the AudioProcessor.
class APSrtSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    // createNode passes the processor's block duration after rate and channel count.
    static constexpr bool kTakesBlockDuration = true;

    APSrtSourceNode(int sampleRate, int channelCount, float blockDuration);
    ~APSrtSourceNode() override;

private:
    // The buffers behind the output's channel pointers, sized once here.
    std::vector<std::vector<float>> channelBuffers;
};
