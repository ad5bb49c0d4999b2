// Test-side model of the scalers' arithmetic, written from the rules
// themselves: the cubic step in 64-bit arithmetic with explicit rounding,
// and the forms under test selected by processor-feature mask.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace zorl::test {

// b + s / 32768 rounded half away from zero, clamped to 0..255, with
// s = w1 (b - a) + w2 (c - b) + w3 (d - c).
inline uint8_t ModelStep(int a, int b, int c, int d, int64_t w1, int64_t w2, int64_t w3) {
  const int64_t s = w1 * (b - a) + w2 * (c - b) + w3 * (d - c);
  const int64_t mag = (std::llabs(s) * 2 + 32768) / 65536;  // |s| / 32768, halves up
  const int64_t v = b + (s < 0 ? -mag : mag);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace zorl::test
