#pragma once

// A quarter turn of the pan laws: pan or balance -1 .. +1 maps to the angle (p + 1) × π/4,
// whose cosine and sine are the left and right gains.
constexpr double kQuarterPi = 0.78539816339744830962;

// A linear glide from one gain to another over one block, in single precision, so that a
// level changed on air never clicks. It stops one step short of its end; the next block
// starts there. A ramp between equal values gives that value exactly at every frame.
class GainRamp
{
public:
    GainRamp(float from, float to, int frameCount);

    float at(int frame) const { return isFlat ? start : start + static_cast<float>(frame) * step; }
    // True when from and to are equal.
    bool isSteady() const { return isFlat; }

private:
    float start;
    float step;
    bool isFlat;
};
