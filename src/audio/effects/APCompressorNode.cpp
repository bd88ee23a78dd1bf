#include "audio/effects/APCompressorNode.h"

APCompressorNode::APCompressorNode()
    : APPassThroughNode(1, "APCompressorNode")
{
}
