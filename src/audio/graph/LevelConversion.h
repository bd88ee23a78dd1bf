#pragma once

// dB to an amplitude factor: 10^(dB / 20), the quotient in single precision and the power in
// double, as the gain setters of the effects and the mixer expect (0 dB gives 1, -6 dB about
// 0.501).
float logToLinear(float dB);
