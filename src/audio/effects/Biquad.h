#pragma once

#include <cmath>

// One second-order recursive filter section in transposed direct form II, of one of seven
// types, designed from a normalised frequency (Hz / sample rate), a quality factor and a gain
// in dB. A plain value owned by whoever filters with it (the equaliser holds one per band and
// channel) and used on one thread; the fields are open so that owners and tests can read the
// design, but only the setters keep the coefficients in step with it.
class Biquad
{
public:
    enum Type : int {
        Lowpass = 0,
        Highpass = 1,
        Bandpass = 2,
        Notch = 3,
        Peak = 4,
        Lowshelf = 5,
        Highshelf = 6,
    };

    // An identity section; the coefficients come from the parameters only once one is set.
    Biquad() = default;
    Biquad(int type, double Fc, double Q, double peakGainDB);

    // Stores all four and recomputes; the filter state stays.
    void setBiquad(int type, double Fc, double Q, double peakGainDB);
    // Each recomputes only when the value differs from the stored one.
    void setType(int type);
    void setQ(double Q);
    void setFc(double Fc);
    void setPeakGain(double peakGainDB);
    // A type outside 0..6 leaves the coefficients as they are. At Fc 0.5 and above the design
    // has no meaning (the tangent is undefined past Nyquist), so the section becomes an
    // identity and can never produce Inf or NaN from finite input.
    void calcBiquad();

    // One sample through the section; state and arithmetic in double precision.
    double process(double x)
    {
        const double y = a0 * x + z1;
        z1 = a1 * x + z2 - b1 * y;
        z2 = a2 * x - b2 * y;
        return y;
    }
    // The same for a single-precision stream: the sample goes in and comes back in single
    // precision, the state stays double.
    float process(float in) { return static_cast<float>(process(static_cast<double>(in))); }
    // A NaN or Inf that once reaches the state (from the input, or from a design that was
    // broken for a while) would stay there for good and silence every later output; owners
    // call this once per block so the section starts again from silence instead.
    void clearStateIfNotFinite()
    {
        if (!std::isfinite(z1) || !std::isfinite(z2)) {
            z1 = 0.0;
            z2 = 0.0;
        }
    }

    int type = Lowpass;
    double a0 = 1.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double Fc = 0.5;
    double Q = 0.707;
    double peakGain = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;
};
