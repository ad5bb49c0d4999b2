// Weights of the four-row cubic interpolation of the receiver's scalers.
//
// A position f = r / D past the base sample (0 <= r < D) gives three
// integer weights in units of 1/32768. The weights are truncated, so the
// precisions of every step are part of the result: f and the three powers
// in single precision, the sums in double precision, then truncation toward
// zero.
#pragma once

#include <cstdint>

namespace zorl::output {

struct CubicSplineWeights {
  int32_t w1 = 0;  // multiplies (row 1 - row 0)
  int32_t w2 = 0;  // multiplies (row 2 - row 1)
  int32_t w3 = 0;  // multiplies (row 3 - row 2)
};

// Weights for the fraction remainder / denominator. A denominator of 0 or
// less gives zero weights (nothing to interpolate).
CubicSplineWeights CubicSplineWeightsFor(int32_t remainder, int32_t denominator);

}  // namespace zorl::output
