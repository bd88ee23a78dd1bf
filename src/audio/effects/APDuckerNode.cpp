#include "audio/effects/APDuckerNode.h"

APDuckerNode::APDuckerNode()
    : APPassThroughNode(2, "APDuckerNode")
{
}
