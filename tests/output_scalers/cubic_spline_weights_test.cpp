// The truncated weights of every fraction r / D with D up to 2160 (the
// tallest output) against a model computed in the stated precisions.
#include "Receiver/output/scalers/cubic_spline_weights.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using zorl::output::CubicSplineWeights;
using zorl::output::CubicSplineWeightsFor;

// f and its three products in single precision (each product rounded to
// single precision before the next multiplication), the sums in double
// precision from left to right, then truncation toward zero.
CubicSplineWeights Model(int32_t r, int32_t D) {
  volatile float f = static_cast<float>(r) / static_cast<float>(D);
  volatile float ff = f * f;
  volatile float fff = ff * f;
  volatile float g = f * 2184.0f;
  volatile float h = ff * 6553.0f;
  volatile float l = fff * 10922.0f;
  volatile double a = 7.0 * g;
  a = a - 4.0 * h;
  a = a + l;
  volatile double b = 10.0 * g;
  b = b + 5.0 * h;
  b = b - l;
  b = b - l;
  volatile double c = -2.0 * g;
  c = c - h;
  c = c + l;
  return {static_cast<int32_t>(std::trunc(a)), static_cast<int32_t>(std::trunc(b)),
          static_cast<int32_t>(std::trunc(c))};
}

TEST(CubicSplineWeights, EveryFractionUpTo2160MatchesTheModel) {
  int mismatches = 0;
  for (int32_t D = 1; D <= 2160; ++D) {
    for (int32_t r = 0; r < D; ++r) {
      const CubicSplineWeights got = CubicSplineWeightsFor(r, D);
      const CubicSplineWeights want = Model(r, D);
      if (got.w1 != want.w1 || got.w2 != want.w2 || got.w3 != want.w3) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << r << "/" << D << ": got " << got.w1 << "," << got.w2 << "," << got.w3 << " want "
                        << want.w1 << "," << want.w2 << "," << want.w3;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CubicSplineWeights, WorkedFractions) {
  struct Row {
    int32_t r, D, w1, w2, w3;
  };
  // Worked by hand from the formula: f = 1/2 gives g = 1092, h = 1638.25,
  // l = 1365.25, so w1 = 2456.25, w2 = 16380.75, w3 = -2457 before
  // truncation. f = 0 gives zero weights; a denominator of 0 too.
  const Row rows[] = {{0, 7, 0, 0, 0}, {1, 2, 2456, 16380, -2457}, {2, 4, 2456, 16380, -2457}, {5, 0, 0, 0, 0}};
  for (const Row& row : rows) {
    const CubicSplineWeights w = CubicSplineWeightsFor(row.r, row.D);
    EXPECT_EQ(w.w1, row.w1) << row.r << "/" << row.D;
    EXPECT_EQ(w.w2, row.w2) << row.r << "/" << row.D;
    EXPECT_EQ(w.w3, row.w3) << row.r << "/" << row.D;
  }
  // The largest weight stays below 32768 for every fraction below 1.
  EXPECT_LT(CubicSplineWeightsFor(2159, 2160).w2, 32768);
}

}  // namespace
