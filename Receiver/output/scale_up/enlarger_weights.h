// The stored phases of the fixed-ratio row enlargers, shared by their
// portable and SSE2 forms: per output of a group, the base pixel (from the
// group's first source pixel) and the weights of its fraction.
#pragma once

#include <cstdint>

namespace zorl::output {

struct EnlargerPhase {
  int32_t base;
  int16_t w1, w2, w3;
};

// Fractions 3/8, 1/8, 7/8, 5/8.
inline constexpr EnlargerPhase kPhases43[4] = {
    {0, 2624, 11648, -1983}, {1, 1523, 3200, -627}, {1, 627, 29568, -1522}, {2, 1983, 21120, -2624}};
// Fractions 5/16, 15/16, 9/16, 3/16, 13/16, 7/16, 1/16, 11/16.
inline constexpr EnlargerPhase kPhases85[8] = {{0, 2551, 9360, -1672}, {0, 296, 31280, -856},
                                               {1, 2251, 18768, -2586}, {2, 2018, 5104, -977},
                                               {2, 977, 27664, -2017}, {3, 2587, 14000, -2251},
                                               {4, 855, 1488, -296},   {4, 1672, 23408, -2551}};

// The cubic step: p1 plus (w1(p1-p0) + w2(p2-p1) + w3(p3-p2)) / 32768
// rounded half away from zero, clamped to 0..255.
inline uint8_t CubicTap(int p0, int p1, int p2, int p3, const EnlargerPhase& ph) {
  const int32_t s = ph.w1 * (p1 - p0) + ph.w2 * (p2 - p1) + ph.w3 * (p3 - p2);
  const int32_t mag = ((s < 0 ? -s : s) + 16384) >> 15;
  const int32_t v = p1 + (s < 0 ? -mag : mag);
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace zorl::output
