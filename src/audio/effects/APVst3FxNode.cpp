#include "audio/effects/APVst3FxNode.h"

APVst3FxNode::APVst3FxNode()
    : APPassThroughNode(1, "APVst3FxNode")
{
}
