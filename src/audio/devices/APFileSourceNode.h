#pragma once

#include <vector>

#include "audio/graph/APBaseNode.h"

// The graph source that plays an audio file (decoded by FFmpeg once it is built). No input, one non-interleaved output of one block per channel. Until it is built it
// produces no blocks. Created on the GUI thread, lives on the processing thread, owned by
// the AudioProcessor.
class APFileSourceNode : public APBaseNode
{
    Q_OBJECT

public:
    APFileSourceNode(int sampleRate, int channelCount, float blockDuration);
    ~APFileSourceNode() override;

private:
    // The buffers behind the output's channel pointers, sized once here.
    std::vector<std::vector<float>> channelBuffers;
};
