// The luma half-pel sample rule shared by every block size's portable
// kernels: s points at the sample's own (right or lower) position, p is the
// reference pitch. Halves round up; the diagonal averages the rounded
// horizontal means of the line above and the current line, rounding up
// again (never a four-sample mean).
#pragma once

#include <cstdint>

namespace zorl::halfpel {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

struct FullPel {
  static int At(const uint8_t* s, int32_t) { return s[0]; }
};
struct HalfX {
  static int At(const uint8_t* s, int32_t) { return Avg(s[-1], s[0]); }
};
struct HalfY {
  static int At(const uint8_t* s, int32_t p) { return Avg(s[-p], s[0]); }
};
struct HalfXY {
  static int At(const uint8_t* s, int32_t p) { return Avg(Avg(s[-p - 1], s[-p]), Avg(s[-1], s[0])); }
};

}  // namespace zorl::halfpel
