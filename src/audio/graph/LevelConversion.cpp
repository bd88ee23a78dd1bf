#include "audio/graph/LevelConversion.h"

#include <cmath>

namespace {

constexpr float kFactorFloor = 1e-10f;

// Written as a comparison rather than std::max so that a NaN factor floors as well.
float floored(float factor)
{
    return factor > kFactorFloor ? factor : kFactorFloor;
}

} // namespace

float linearToLog(float factor)
{
    return 20.0f * std::log10(floored(factor));
}

float logToLinear(float dB)
{
    const float exponent = dB / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

float powerToLog(float factor)
{
    return 10.0f * std::log10(floored(factor));
}

float logToPower(float dB)
{
    const float exponent = dB / 10.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}
