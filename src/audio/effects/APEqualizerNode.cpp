#include "audio/effects/APEqualizerNode.h"

APEqualizerNode::APEqualizerNode()
    : APPassThroughNode(1, "APEqualizerNode")
{
}
