#pragma once

#include <algorithm>
#include <cmath>

// The span of every mixer gain, shared by the mixer's controls, which show it, and the graph,
// which plays it.
namespace MixerGainRange {

constexpr double kMinimumDb = -18.0;
constexpr double kMaximumDb = 18.0;

// A stored gain as the control shows it and the graph plays it: not a number as 0 dB,
// anything else held to the span. A hand-edited file can hold any number.
inline double inRange(double storedDb)
{
    if (std::isnan(storedDb)) {
        return 0.0;
    }
    return std::clamp(storedDb, kMinimumDb, kMaximumDb);
}

} // namespace MixerGainRange
