// One sample of the four-tap cubic step, the rule every scaler here shares:
// s = w1 (b - a) + w2 (c - b) + w3 (d - c) in 32 bits, divided by 32768
// rounding half away from zero, saturated to 16 bits, added to b with 16-bit
// saturation and clamped to 0..255.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zorl::output {

inline uint8_t CubicStep(int a, int b, int c, int d, int32_t w1, int32_t w2, int32_t w3) {
  // Only the low 16 bits of a weight count, as a signed value.
  const int32_t k1 = static_cast<int16_t>(w1), k2 = static_cast<int16_t>(w2), k3 = static_cast<int16_t>(w3);
  const int32_t s = k1 * (b - a) + k2 * (c - b) + k3 * (d - c);
  const int32_t mag = ((s < 0 ? -s : s) + 16384) >> 15;
  const int32_t corr = std::clamp(s < 0 ? -mag : mag, -32768, 32767);
  const int32_t sum = std::clamp(b + corr, -32768, 32767);
  return static_cast<uint8_t>(std::clamp(sum, 0, 255));
}

}  // namespace zorl::output
