#pragma once

#include "audio/effects/APPassThroughNode.h"

// The ducker of the processing graph: input 0 carries the main signal, input 1 the
// side-chain key that lowers it. Until the effect itself is built it passes input 0 through
// unchanged in place and ignores the key. Lives on the processing thread, owned by the
// AudioProcessor.
class APDuckerNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APDuckerNode();
};
