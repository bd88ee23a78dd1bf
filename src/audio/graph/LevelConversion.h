#pragma once

// Conversions between factors and dB shared by the mixer and the effect nodes. Factors are
// floored at 1e-10 before the logarithm, so zero, negative and tiny factors give -200 dB as an
// amplitude and -100 dB as a power instead of -inf or NaN.

// Amplitude factor to dB: 20 · log10(max(factor, 1e-10)).
float linearToLog(float factor);
// dB to an amplitude factor: 10^(dB / 20), the quotient in single precision and the power in
// double, as the gain setters of the effects and the mixer expect (0 dB gives 1, -6 dB about
// 0.501).
float logToLinear(float dB);
// Power factor to dB: 10 · log10(max(factor, 1e-10)).
float powerToLog(float factor);
// dB to a power factor: 10^(dB / 10), with the precision of logToLinear.
float logToPower(float dB);
