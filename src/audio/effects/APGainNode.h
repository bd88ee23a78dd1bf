#pragma once

#include "audio/effects/APPassThroughNode.h"

// The gain effect of the processing graph: one input, one output, working in place on
// the upstream buffers. Until the effect itself is built it passes every block through
// unchanged. Lives on the processing thread, owned by the AudioProcessor.
class APGainNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APGainNode();
};
