/*
 * Turns a filter type, a frequency, Q and a gain in dB into the five coefficients of a
 * second-order filter, using the bilinear transform. The a values form the numerator and b1 and b2
 * the denominator, whose leading term is scaled to 1. Every setter stores its value and
 * recalculates only on a change; setBiquad stores all four and calculates once.
 */
#include "audio/effects/Biquad.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;

} // namespace

Biquad::Biquad(int newType, double newFc, double newQ, double peakGainDB)
{
    setBiquad(newType, newFc, newQ, peakGainDB);
    // Cleared just here: the setters leave z1 and z2 alone when they change the coefficients.
    z1 = 0.0;
    z2 = 0.0;
}

void Biquad::setBiquad(int newType, double newFc, double newQ, double peakGainDB)
{
    type = newType;
    Fc = newFc;
    Q = newQ;
    peakGain = peakGainDB;
    calcBiquad();
}

void Biquad::setType(int newType)
{
    if (newType != type) {
        type = newType;
        calcBiquad();
    }
}

void Biquad::setQ(double newQ)
{
    if (newQ != Q) {
        Q = newQ;
        calcBiquad();
    }
}

void Biquad::setFc(double newFc)
{
    if (newFc != Fc) {
        Fc = newFc;
        calcBiquad();
    }
}

void Biquad::setPeakGain(double peakGainDB)
{
    if (peakGainDB != peakGain) {
        peakGain = peakGainDB;
        calcBiquad();
    }
}

void Biquad::calcBiquad()
{
    // An unknown type keeps the previous coefficients, although the caller has already stored it.
    // A new type must lie within this range to be calculated.
    if (type < Lowpass || type > Highshelf) {
        return;
    }
    // Fc is a fraction of the sample rate, so 0.5 is half of it, where the tangent below has its
    // pole. From there on, every type becomes a plain pass-through.
    if (Fc >= 0.5) {
        a0 = 1.0;
        a1 = a2 = b1 = b2 = 0.0;
        return;
    }
    // At Fc = 0.25, K is 1. A low-pass with Q = 0.7071 then gets norm = 0.2929, a0 = 0.2929, a1 =
    // 0.5858, b1 = 0 and b2 = 0.1716.
    const double K = std::tan(kPi * Fc);
    const double K2 = K * K;
    // Built from the absolute gain, so V is at least 1 for a boost and a cut alike: +6 dB and -6
    // dB both give about 1.995, and isBoost picks the direction.
    const double V = std::pow(10.0, std::fabs(peakGain) / 20.0);
    // A NaN gain fails this test and takes the cut branch, as any other non-boost does.
    const bool isBoost = peakGain >= 0.0;
    double norm = 0.0;
    switch (type) {
    case Lowpass:
        // Q must not be 0 here or in the types down to Peak, since K / Q would spoil the
        // coefficients.
        norm = 1.0 / (1.0 + K / Q + K2);
        a0 = K2 * norm;
        a1 = 2.0 * a0;
        a2 = a0;
        b1 = 2.0 * (K2 - 1.0) * norm;
        b2 = (1.0 - K / Q + K2) * norm;
        break;
    case Highpass:
        norm = 1.0 / (1.0 + K / Q + K2);
        a0 = norm;
        a1 = -2.0 * a0;
        a2 = a0;
        b1 = 2.0 * (K2 - 1.0) * norm;
        b2 = (1.0 - K / Q + K2) * norm;
        break;
    case Bandpass:
        norm = 1.0 / (1.0 + K / Q + K2);
        // The numerator sums to 0, so a constant signal is blocked, while the gain at Fc is 1.
        a0 = K / Q * norm;
        a1 = 0.0;
        a2 = -a0;
        b1 = 2.0 * (K2 - 1.0) * norm;
        b2 = (1.0 - K / Q + K2) * norm;
        break;
    case Notch:
        norm = 1.0 / (1.0 + K / Q + K2);
        a0 = (1.0 + K2) * norm;
        a1 = 2.0 * (K2 - 1.0) * norm;
        a2 = a0;
        b1 = a1;
        b2 = (1.0 - K / Q + K2) * norm;
        break;
    case Peak:
        // Boost and cut swap numerator and denominator, so +g and -g undo each other.
        if (isBoost) {
            norm = 1.0 / (1.0 + K / Q + K2);
            a0 = (1.0 + V * K / Q + K2) * norm;
            a1 = 2.0 * (K2 - 1.0) * norm;
            a2 = (1.0 - V * K / Q + K2) * norm;
            b1 = a1;
            b2 = (1.0 - K / Q + K2) * norm;
        } else {
            norm = 1.0 / (1.0 + V * K / Q + K2);
            a0 = (1.0 + K / Q + K2) * norm;
            a1 = 2.0 * (K2 - 1.0) * norm;
            a2 = (1.0 - K / Q + K2) * norm;
            b1 = a1;
            b2 = (1.0 - V * K / Q + K2) * norm;
        }
        break;
    // The shelves ignore Q; their slope is fixed by kSqrt2. At 0 dB, V is 1 and sqrt(2V) equals
    // kSqrt2, so numerator and denominator match and the filter is flat.
    case Lowshelf:
        if (isBoost) {
            norm = 1.0 / (1.0 + kSqrt2 * K + K2);
            a0 = (1.0 + std::sqrt(2.0 * V) * K + V * K2) * norm;
            a1 = 2.0 * (V * K2 - 1.0) * norm;
            a2 = (1.0 - std::sqrt(2.0 * V) * K + V * K2) * norm;
            b1 = 2.0 * (K2 - 1.0) * norm;
            b2 = (1.0 - kSqrt2 * K + K2) * norm;
        } else {
            norm = 1.0 / (1.0 + std::sqrt(2.0 * V) * K + V * K2);
            a0 = (1.0 + kSqrt2 * K + K2) * norm;
            a1 = 2.0 * (K2 - 1.0) * norm;
            a2 = (1.0 - kSqrt2 * K + K2) * norm;
            b1 = 2.0 * (V * K2 - 1.0) * norm;
            b2 = (1.0 - std::sqrt(2.0 * V) * K + V * K2) * norm;
        }
        break;
    case Highshelf:
        if (isBoost) {
            norm = 1.0 / (1.0 + kSqrt2 * K + K2);
            a0 = (V + std::sqrt(2.0 * V) * K + K2) * norm;
            a1 = 2.0 * (K2 - V) * norm;
            a2 = (V - std::sqrt(2.0 * V) * K + K2) * norm;
            b1 = 2.0 * (K2 - 1.0) * norm;
            b2 = (1.0 - kSqrt2 * K + K2) * norm;
        } else {
            // Here the denominator starts with V instead of 1, so norm must include V to bring its
            // leading term to 1.
            norm = 1.0 / (V + std::sqrt(2.0 * V) * K + K2);
            a0 = (1.0 + kSqrt2 * K + K2) * norm;
            a1 = 2.0 * (K2 - 1.0) * norm;
            a2 = (1.0 - kSqrt2 * K + K2) * norm;
            b1 = 2.0 * (K2 - V) * norm;
            b2 = (V - std::sqrt(2.0 * V) * K + K2) * norm;
        }
        break;
    default:
        break;
    }
}
