// Hadamard block transforms and the two lapped Hadamard noise filters.
#include "Lib/filters/hadamard_filters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/filters/pooled_instance.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::NoisePlane;
using zorl::test::PooledInstance;
using zorl::test::Roughness;

using Filter = void (*)(_CodecInstanceStruct*, uint8_t*, int32_t, int32_t, int32_t, int32_t);
// Pairs each filter with its name, so a failure inside the shared loops says which filter it came
// from.
struct NamedFilter {
  const char* name;
  Filter fn;
};
// Both filters take the row count before the width, then strength and the adaptive flag. The size
// pairs and NoisePlane put width first, so swapping two arguments still compiles.
const NamedFilter kFilters[] = {{"FilterCrossBorderLHadamard", FilterCrossBorderLHadamard},
                                {"FilterCrossLHadamard", FilterCrossLHadamard}};

TEST(HadamardTransform, MatrixAndWeights) {
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) {
      // The sign is the parity of the bits k and j share. For k = 3, j = 5 the shared bits are 1,
      // one bit, so -1; for k = 3, j = 7 they are 3, two bits, so +1.
      EXPECT_EQ(Hadamard[k][j], (std::popcount(unsigned(k & j)) & 1) ? -1 : 1) << k << "," << j;
      EXPECT_EQ(Hadamard[k][j], Hadamard[j][k]);
    }
  // Weights are looked up through HadamarIndex, and only that composed result is pinned here.
  // Reordering one table needs a matching change in the other.
  const int expected[8] = {1, 8, 8, 5, 3, 5, 8, 8};
  for (int u = 0; u < 8; ++u) EXPECT_EQ(HadamarWeigth[HadamarIndex[u]], expected[u]) << u;
}

TEST(HadamardTransform, ConstantBlockIsAllDc) {
  for (int v : {0, 1, 128, 255}) {
    int16_t in[64], out[64], scratch[64];
    for (auto& x : in) x = int16_t(v);
    PerformHadamardBlock(in, out, scratch);
    // The forward transform is unnormalised, so DC is the plain sum of 64 samples. The largest
    // case, 64 * 255 = 16320, still fits int16_t.
    EXPECT_EQ(out[0], 64 * v);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
  }
}

TEST(HadamardTransform, InverseReturnsEveryEightBitBlock) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 255);
  for (int n = 0; n < 2000; ++n) {
    int16_t in[64], coeffs[64], back[64], scratch[64];
    for (auto& x : in) x = int16_t(n == 0 ? 255 : n == 1 ? 0 : d(rng));
    // Since 37 is odd, the test reduces to the parity of i: columns alternate 0 and 255, the
    // strongest horizontal swing. This overwrites the random values already drawn for block 2.
    if (n == 2)
      for (int i = 0; i < 64; ++i) in[i] = int16_t((i * 37) & 1 ? 255 : 0);
    PerformHadamardBlock(in, coeffs, scratch);
    PerformIHadamardBlock(coeffs, back, scratch);
    // Equality is exact, not within a tolerance: eight-bit input keeps coefficients within 16320
    // in magnitude, and applying the matrix again yields multiples of 64, so the final 1/64 has
    // nothing to round.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(back[i], in[i]) << "block " << n << " sample " << i;
  }
}

TEST(HadamardTransform, InverseRoundsHalvesAwayFromZero) {
  // A lone DC of +-32 is +-0.5 per sample after the 1/64.
  int16_t in[64] = {}, out[64], scratch[64];
  in[0] = 32;
  PerformIHadamardBlock(in, out, scratch);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 1);
  // The negative half needs its own case: a plain (x + 32) >> 6 turns -32 into 0, not -1. Only
  // in[0] is reassigned, so the test also relies on the inverse leaving its input at zero
  // elsewhere.
  in[0] = -32;
  PerformIHadamardBlock(in, out, scratch);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], -1);
  // 31/64 is just under a half and must round down to 0, which fixes the threshold from the other
  // side.
  in[0] = 31;
  PerformIHadamardBlock(in, out, scratch);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 0);
}

// The sizes mix whole blocks (64x48), partial blocks at the right and bottom (721x577, 17x9) and
// planes smaller than one block (1x1, 3x5).
TEST(HadamardFilters, FlatPlanesUnchanged) {
  PooledInstance inst(8 << 20);
  for (const auto& f : kFilters)
    for (auto [width, rows] : {std::pair{721, 577}, std::pair{17, 9}, std::pair{64, 48}, std::pair{1, 1}, std::pair{3, 5}})
      for (int32_t adaptive : {0, 1})
        for (int32_t strength : {0, 7, 1000}) {
          zorl::test::GuardBuffer plane(std::size_t(width) * rows);
          // The 17x9 plane is all 0, so a result rounded below the sample range would show up
          // there; the other sizes use a mid value.
          std::fill(plane.data(), plane.data() + plane.size(), uint8_t(width == 17 ? 0 : 173));
          std::vector<uint8_t> before(plane.data(), plane.data() + plane.size());
          f.fn(inst.get(), plane.data(), rows, width, strength, adaptive);
          ASSERT_TRUE(std::equal(before.begin(), before.end(), plane.data()))
              << f.name << " " << width << "x" << rows << " adaptive " << adaptive << " strength " << strength;
        }
}

TEST(HadamardFilters, StrengthZeroBarelyChangesAPlane) {
  // Non-adaptive strength 0: every gain is above 0.99997, so no coefficient
  // moves by more than a rounding step and no sample by more than 1.
  PooledInstance inst(8 << 20);
  const int32_t width = 77, rows = 45;
  const auto src = NoisePlane(width, rows, 21);
  for (const auto& f : kFilters) {
    auto plane = src;
    f.fn(inst.get(), plane.data(), rows, width, 0, 0);
    for (std::size_t i = 0; i < src.size(); ++i) ASSERT_LE(std::abs(plane[i] - src[i]), 1) << f.name << " " << i;
  }
}

// Each run must be strictly smoother than the one before it, and the first must beat the
// unfiltered source.
TEST(HadamardFilters, StrongerFilteringSmoothsNoise) {
  PooledInstance inst(8 << 20);
  const int32_t width = 96, rows = 64;
  const auto src = NoisePlane(width, rows, 8, 100, 140);
  for (const auto& f : kFilters)
    for (int32_t adaptive : {0, 1}) {
      double previous = Roughness(src, width, rows);
      for (int32_t strength : {1000, 10000, 100000}) {
        // Starting again from src compares strengths; reusing the filtered plane would measure
        // accumulated passes instead.
        auto plane = src;
        f.fn(inst.get(), plane.data(), rows, width, strength, adaptive);
        const double rough = Roughness(plane, width, rows);
        EXPECT_LT(rough, previous) << f.name << " adaptive " << adaptive << " strength " << strength;
        previous = rough;
      }
    }
}

TEST(HadamardFilters, AdaptiveFlatWindowsLoseTheirDetailButEdgesSurvive) {
  // A plane of two flat halves: windows inside a half are flat (sigma 0, all
  // AC gone, unchanged); the edge windows keep a clear edge.
  PooledInstance inst(8 << 20);
  const int32_t width = 48, rows = 24;
  std::vector<uint8_t> plane(width * rows);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) plane[y * width + x] = x < 24 ? 40 : 200;
  for (const auto& f : kFilters) {
    auto out = plane;
    f.fn(inst.get(), out.data(), rows, width, 3, 1);
    for (int32_t y = 0; y < rows; ++y) {
      // Columns 2 and 45 lie 22 columns from the opposite half, so they must come back exactly.
      // Columns 17 and 30 mirror each other close to the edge, where smoothing is allowed as long
      // as more than 100 of the original step of 160 remains.
      EXPECT_EQ(out[y * width + 2], 40) << f.name;
      EXPECT_EQ(out[y * width + 45], 200) << f.name;
      EXPECT_GT(out[y * width + 30] - out[y * width + 17], 100) << f.name;
    }
  }
}

TEST(HadamardFilters, WorkPlanesReturnToThePool) {
  PooledInstance inst(8 << 20);
  const int32_t width = 721, rows = 577;
  auto plane = NoisePlane(width, rows, 2);
  // Read after the instance exists, because its record also comes out of the pool. The plane
  // carries over from one filter to the next, which does not matter as only the pool is compared.
  const int32_t before = inst.FreeBytes();
  for (const auto& f : kFilters) {
    f.fn(inst.get(), plane.data(), rows, width, 10, 1);
    EXPECT_EQ(inst.FreeBytes(), before) << f.name;
  }
}

TEST(HadamardFilters, WithoutWorkPlanesThePlaneStays) {
  PooledInstance inst(1024);  // room for the instance record only
  // Without an instance the test would no longer be about work planes that do not fit: the 1024
  // spare bytes are far less than the 640 * 480 = 307200 samples.
  ASSERT_NE(inst.get(), nullptr);
  const int32_t width = 640, rows = 480;
  const auto src = NoisePlane(width, rows, 4);
  for (const auto& f : kFilters) {
    auto plane = src;
    f.fn(inst.get(), plane.data(), rows, width, 50, 0);
    EXPECT_EQ(plane, src) << f.name;
  }
}

}  // namespace
