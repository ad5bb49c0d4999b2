// The hierarchical lapped biorthogonal transform and its noise filter.
#include "Lib/filters/hlbt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "tests/filters/pooled_instance.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::NoisePlane;
using zorl::test::PooledInstance;
using zorl::test::Roughness;

TEST(HlbtLine, ConstantLines) {
  // A constant v gives 2 sqrt(2) v, rounded, then seven zeros, per eight.
  struct Case {
    // Input and expected first coefficient, for example 100 * 2.828 = 282.8, which rounds to 283.
    // The extremes -1024 and 1016 are what 8 * s - 1024 gives for samples 0 and 255.
    int16_t v;
    int16_t dc;
  } cases[] = {{100, 283}, {0, 0}, {-100, -283}, {1, 3}, {-1024, -2896}, {1016, 2874}};
  // Work arrays for the longest line plus eight, 64 + 8, the same n + 8 sizing the round trip test
  // uses.
  float a[72], b[72];
  for (const Case& c : cases)
    for (int32_t n : {8, 16, 64}) {
      std::vector<int16_t> line(n, c.v);
      hlbtvec_msk(line.data(), n, a, b);
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(line[i], i % 8 == 0 ? c.dc : 0) << c.v << " n " << n << " i " << i;
      ihlbtvec_msk(line.data(), n, a, b);
      // Constants come back exactly despite the rounded coefficient: 3 / 2.828 = 1.06 gives 1
      // again.
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(line[i], c.v) << c.v << " n " << n << " i " << i;
    }
}

// Coefficients are rounded to int16_t, so random lines may return one off. Length 24 shows that a
// multiple of eight is enough and a power of two is not required.
TEST(HlbtLine, RoundTripWithinOne) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(-1024, 1016);
  for (int32_t n : {8, 16, 24, 64, 720, 1920}) {
    std::vector<float> a(n + 8), b(n + 8);
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<int16_t> src(n);
      for (auto& v : src) v = int16_t(d(rng));
      auto line = src;
      hlbtvec_msk(line.data(), n, a.data(), b.data());
      ihlbtvec_msk(line.data(), n, a.data(), b.data());
      for (int32_t i = 0; i < n; ++i) ASSERT_LE(std::abs(line[i] - src[i]), 1) << "n " << n << " i " << i;
    }
  }
}

// Lengths that are not a positive multiple of eight must make both directions return without
// writing.
TEST(HlbtLine, OtherLengthsAreLeftAlone) {
  float a[32], b[32];
  for (int32_t n : {0, 4, 7, 9, 12, 20}) {
    // The extra element gives length 0 a real buffer and also reveals a write just past the n
    // values.
    std::vector<int16_t> line(n + 1, 55);
    hlbtvec_msk(line.data(), n, a, b);
    ihlbtvec_msk(line.data(), n, a, b);
    EXPECT_EQ(line, std::vector<int16_t>(n + 1, 55)) << n;
  }
}

TEST(HlbtPlane, RoundTrip) {
  PooledInstance inst(16 << 20);
  // The pairs cover both dimensions divisible by eight, only the width (16x9), and neither
  // (721x577, 17x9, 1x1).
  for (auto [width, rows] : {std::pair{720, 576}, std::pair{64, 8}, std::pair{721, 577}, std::pair{17, 9},
                              std::pair{16, 9}, std::pair{1, 1}}) {
    const auto src = NoisePlane(width, rows, width + rows);
    std::vector<int16_t> coefficients(src.size());
    // The guarded buffer is the inverse's output, so a write beyond the last sample is caught at
    // odd sizes too.
    zorl::test::GuardBuffer back(src.size());
    const int32_t before = inst.FreeBytes();
    forward_hlbt_msk(inst.get(), src.data(), coefficients.data(), rows, width);
    inverse_hlbt_msk(inst.get(), coefficients.data(), back.data(), rows, width);
    EXPECT_EQ(inst.FreeBytes(), before);
    // A direction is transformed only when its length is a multiple of eight. At 16x9 the rows
    // alone are, which already allows an error of one; at 17x9 nothing is, so samples must return
    // exactly.
    const bool transformed = width % 8 == 0 || rows % 8 == 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
      const int diff = std::abs(back.data()[i] - src[i]);
      ASSERT_LE(diff, transformed ? 1 : 0) << width << "x" << rows << " at " << i;
    }
  }
}

TEST(HlbtPlane, ConstantPlaneIsOneCoefficientPerBlock) {
  PooledInstance inst(4 << 20);
  const int32_t width = 16, rows = 16;
  std::vector<uint8_t> src(width * rows, 228);  // 8 * 228 - 1024 = 800
  std::vector<int16_t> c(src.size());
  forward_hlbt_msk(inst.get(), src.data(), c.data(), rows, width);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Rows give 2263 (2 sqrt 2 * 800), columns 2 sqrt 2 * 2263 = 6400.7.
      const int expected = (y % 8 == 0 && x % 8 == 0) ? 6401 : 0;
      // The value 6401 rather than the unrounded 8 * 800 = 6400 pins the rounding to integers
      // between the row and column passes.
      EXPECT_EQ(c[y * width + x], expected) << y << "," << x;
    }
}

// None of these sizes is a multiple of eight in either direction, so the filter has to handle
// partial blocks, and 1x1 and 5x3 are smaller than a block.
TEST(HlbtFilter, FlatPlanesUnchanged) {
  PooledInstance inst(8 << 20);
  for (auto [width, rows] : {std::pair{721, 577}, std::pair{17, 9}, std::pair{1, 1}, std::pair{5, 3}})
    for (int32_t strength : {0, 3, 500}) {
      zorl::test::GuardBuffer plane(std::size_t(width) * rows);
      std::fill(plane.data(), plane.data() + plane.size(), uint8_t(90));
      FilterCrossBorderHLBT(inst.get(), plane.data(), rows, width, strength);
      for (std::size_t i = 0; i < plane.size(); ++i)
        ASSERT_EQ(plane.data()[i], 90) << width << "x" << rows << " strength " << strength << " at " << i;
    }
}

TEST(HlbtFilter, LargerStrengthsFilterHarder) {
  PooledInstance inst(8 << 20);
  // 66 rows leave two lines beyond the last whole block, while the width divides evenly.
  const int32_t width = 96, rows = 66;
  const auto src = NoisePlane(width, rows, 12, 90, 150);
  double previous = Roughness(src, width, rows);
  for (int32_t strength : {300, 3000, 30000}) {
    // A fresh copy for each strength keeps the runs independent, so the falling roughness comes
    // from strength and not from repeated filtering.
    auto plane = src;
    const int32_t before = inst.FreeBytes();
    FilterCrossBorderHLBT(inst.get(), plane.data(), rows, width, strength);
    // Checked after each run, so work memory kept by one call is reported at that strength.
    EXPECT_EQ(inst.FreeBytes(), before);
    const double rough = Roughness(plane, width, rows);
    EXPECT_LT(rough, previous) << strength;
    previous = rough;
  }
}

TEST(HlbtFilter, WithoutWorkPlanesThePlaneStays) {
  PooledInstance inst(1024);  // room for the instance record only
  ASSERT_NE(inst.get(), nullptr);
  const auto src = NoisePlane(640, 480, 3);
  auto plane = src;
  // The arguments are rows, then width: 480 lines of 640 samples, whose work planes cannot fit in
  // the 1024 spare bytes. The filter must then give up before it changes a sample.
  FilterCrossBorderHLBT(inst.get(), plane.data(), 480, 640, 10);
  EXPECT_EQ(plane, src);
}

}  // namespace
