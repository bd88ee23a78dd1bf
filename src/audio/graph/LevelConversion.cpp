#include "audio/graph/LevelConversion.h"

#include <cmath>

float logToLinear(float dB)
{
    const float exponent = dB / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}
