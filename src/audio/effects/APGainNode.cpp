#include "audio/effects/APGainNode.h"

APGainNode::APGainNode()
    : APPassThroughNode(1, "APGainNode")
{
}
