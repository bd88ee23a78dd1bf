#include "audio/effects/APLimiterNode.h"

APLimiterNode::APLimiterNode()
    : APPassThroughNode(1, "APLimiterNode")
{
}
