#pragma once

#include "audio/effects/APPassThroughNode.h"

// The compressor effect of the processing graph: one input, one output, working in place on
// the upstream buffers. Until the effect itself is built it passes every block through
// unchanged. Lives on the processing thread, owned by the AudioProcessor.
class APCompressorNode : public APPassThroughNode
{
    Q_OBJECT

public:
    // How the level detector follows the signal; stored as "modeIdx" in the settings.
    enum DetectionMode : int {
        RMS = 0,
        Peak = 1,
    };

    APCompressorNode();
};
