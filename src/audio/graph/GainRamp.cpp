/*
 * Works out the per-frame step once, zero for an empty block.
 */
#include "audio/graph/GainRamp.h"

GainRamp::GainRamp(float from, float to, int frameCount)
    : start(from)
    , step(frameCount > 0 ? (to - from) / static_cast<float>(frameCount) : 0.0f)
    , isFlat(from == to)
{
}
