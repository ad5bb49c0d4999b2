#include "Receiver/output/scalers/cubic_spline_weights.h"

namespace zorl::output {

CubicSplineWeights CubicSplineWeightsFor(int32_t remainder, int32_t denominator) {
  if (denominator <= 0) return {};
  // Single precision up to the three powers: the truncated weights depend on
  // it (this file is built without fused multiply-add).
  const float f = static_cast<float>(remainder) / static_cast<float>(denominator);
  const float g = f * 2184.0f;
  const float h = (f * f) * 6553.0f;
  const float l = ((f * f) * f) * 10922.0f;
  const double dg = g, dh = h, dl = l;
  const double w1 = 7.0 * dg - 4.0 * dh + dl;
  const double w2 = 10.0 * dg + 5.0 * dh - dl - dl;
  const double w3 = -2.0 * dg - dh + dl;
  return {static_cast<int32_t>(w1), static_cast<int32_t>(w2), static_cast<int32_t>(w3)};
}

}  // namespace zorl::output
