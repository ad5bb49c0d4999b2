/*
 * Checks a 3x3 Wiener noise filter and a 3x3 smoothing filter on 10x10 byte blocks, where the
 * inner 8x8 pixels are written and the one-pixel ring around them is only read. Expected values
 * are worked by hand for flat and single-peak blocks; random blocks are compared with
 * ReferencePixel, a slow 64-bit restatement of the rule. ReferencePixel reads DivTable itself, so
 * InitWiener must run first, and a wrong table would show in DivTableEntries rather than in the
 * random comparison.
 */
#include "Lib/common/wiener_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "Lib/common/kernel_slots.h"

namespace {

using Block = std::array<uint8_t, 100>;

class Wiener : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { InitWiener(); }
};

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

// The filter's rule written with plain divisions: mean and mean square as
// (x * 7282 + 65535) / 65536 floored, the adjustment as a quotient truncated
// toward zero.
uint8_t ReferencePixel(const Block& src, int r, int c, int32_t noise, bool chroma) {
  // Chroma is filtered as a signed distance from 128; the bias leaves every sample here and
  // returns just before the final clamp.
  const int bias = chroma ? 128 : 0;
  int64_t sum = 0, squares = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      int64_t p = src[(r + dy) * 10 + c + dx] - bias;
      sum += p;
      squares += p * p;
    }
  // Plain division would round negative chroma sums toward zero. Nine samples of 127 sum to -9,
  // and -9 * 7282 + 65535 = -3 must become -1, not 0, for the mean to come back as 127.
  auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  int64_t mean = floor_div(sum * 7282 + 65535, 65536);
  // Both means are rounded up separately, so this can be negative; the max calls below then hold
  // the gain at zero and the table index at zero or more.
  int64_t variance = floor_div(squares * 7282 + 65535, 65536) - mean * mean;
  int64_t x = src[r * 10 + c] - bias;
  int64_t g = std::max<int64_t>(variance - noise, 0) * (x - mean);
  // DivTable[n] is about 16384 / n, so after the division by 16384 the distance from the mean is
  // scaled by (variance - noise) / variance, or by 0 when noise is the larger.
  int64_t t = DivTable[std::max<int64_t>(variance, noise)] * g;
  int64_t a = t / 16384;  // C++ division truncates toward zero
  return static_cast<uint8_t>(std::clamp<int64_t>(mean + a + bias, 0, 255));
}

TEST_F(Wiener, DivTableEntries) {
  // Entries are 16384 / n truncated, hence 0 past 16384; index 0 has no quotient and holds 1.
  EXPECT_EQ(DivTable[0], 1);
  EXPECT_EQ(DivTable[1], 16384);
  EXPECT_EQ(DivTable[3], 5461);
  EXPECT_EQ(DivTable[16384], 1);
  EXPECT_EQ(DivTable[16385], 0);
  EXPECT_EQ(DivTable[65535], 0);
  InitWiener();  // again: same table
  EXPECT_EQ(DivTable[7], 2340);
}

TEST_F(Wiener, FlatBlocks) {
  for (int32_t noise : {0, 10, 65535}) {
    for (int v = 0; v < 256; ++v) {
      const Block src = Flat(static_cast<uint8_t>(v));
      Block luma = Flat(0), chroma = Flat(0);
      C_WienerFilter10x10_Luma(src.data(), luma.data(), noise);
      C_WienerFilter10x10_Chroma(src.data(), chroma.data(), noise);
      // 9 * 7282 is 65538, just over 65536, so a flat block gains one: v = 1 gives (65538 + 65535)
      // >> 16 = 2. Zero stays 0, and 255 reaches 256 and is clamped.
      const int expect_luma = v == 0 ? 0 : std::min(v + 1, 255);
      // The same excess shows only where v - 128 is positive; at or below 128 the floor returns v
      // exactly.
      const int expect_chroma = v <= 128 ? v : std::min(v + 1, 255);
      ASSERT_EQ(luma[55], expect_luma) << v << " noise " << noise;
      ASSERT_EQ(chroma[55], expect_chroma) << v << " noise " << noise;
      ASSERT_TRUE(std::all_of(luma.begin() + 11, luma.begin() + 19, [&](uint8_t p) { return p == expect_luma; }));
    }
  }
}

TEST_F(Wiener, NegativeVarianceGivesTheMean) {
  Block src = Flat(10);
  src[5 * 10 + 5] = 20;
  Block dst = Flat(0);
  C_WienerFilter10x10_Luma(src.data(), dst.data(), 0);
  // The sum 100 gives mean 12 and the squares 1200 give 134, so the variance is 134 - 144 = -10.
  // The gain is 0 and the peak of 20 becomes 12.
  EXPECT_EQ(dst[55], 12);
}

TEST_F(Wiener, NoiseAboveTheVarianceGivesTheWindowMean) {
  std::mt19937 rng(5);
  Block src;
  // Samples from 100 to 107 keep the variance far below the noise and the mean clear of the clamp.
  for (auto& p : src) p = static_cast<uint8_t>(100 + rng() % 8);
  Block dst = Flat(0);
  C_WienerFilter10x10_Luma(src.data(), dst.data(), 65535);
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += src[(r + dy) * 10 + c + dx];
      ASSERT_EQ(dst[r * 10 + c], (sum * 7282 + 65535) >> 16) << r << "," << c;
    }
}

TEST_F(Wiener, RandomBlocksFollowTheRule) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    Block src;
    const int spread = 1 + static_cast<int>(rng() % 256);
    const int base = static_cast<int>(rng() % 256);
    for (auto& p : src) p = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
    // Every fourth trial draws from the whole table range; the others stay below 400, where noise
    // can fall under the variance and the gain is not zero.
    const int32_t noise = static_cast<int32_t>(trial % 4 == 0 ? rng() % 65536 : rng() % 400);
    // The fill value makes any write to the ring visible.
    Block luma = Flat(0xEE), chroma = Flat(0xEE);
    C_WienerFilter10x10_Luma(src.data(), luma.data(), noise);
    C_WienerFilter10x10_Chroma(src.data(), chroma.data(), noise);
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) {
        const bool inner = r >= 1 && r <= 8 && c >= 1 && c <= 8;
        if (!inner) {
          ASSERT_EQ(luma[r * 10 + c], 0xEE) << "ring written";
          ASSERT_EQ(chroma[r * 10 + c], 0xEE) << "ring written";
          continue;
        }
        ASSERT_EQ(luma[r * 10 + c], ReferencePixel(src, r, c, noise, false)) << trial << " " << r << "," << c;
        ASSERT_EQ(chroma[r * 10 + c], ReferencePixel(src, r, c, noise, true)) << trial << " " << r << "," << c;
      }
  }
}

TEST_F(Wiener, InPlacePlaneFormMatchesTheBlockForm) {
  std::mt19937 rng(3);
  constexpr int kStride = 37;
  std::array<uint8_t, kStride * 20> plane;
  for (auto& p : plane) p = static_cast<uint8_t>(rng());
  const auto original = plane;
  // Block top-left at line 5, column 9; the position names line 5 + 4.
  Block src, expected = Flat(0);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) src[r * 10 + c] = plane[(4 + r) * kStride + 8 + c];
  C_WienerFilter10x10_Luma(src.data(), expected.data(), 30);
  C_WienerFilterPost(plane.data() + 9 * kStride + 9, kStride, 30);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < kStride; ++x) {
      const bool inside = y >= 5 && y < 13 && x >= 9 && x < 17;
      const uint8_t want = inside ? expected[(y - 4) * 10 + x - 8] : original[y * kStride + x];
      ASSERT_EQ(plane[y * kStride + x], want) << y << "," << x;
    }
}

// A noise outside the reciprocal table is taken as its nearest end instead of
// indexing beyond the table.
TEST_F(Wiener, NoiseOutsideTheTableIsClampedToIt) {
  std::mt19937 rng(17);
  constexpr int kStride = 12;
  const struct {
    int32_t given;
    int32_t clamped;
  } cases[] = {{-1, 0}, {INT32_MIN, 0}, {65536, 65535}, {INT32_MAX, 65535}, {1 << 20, 65535}};
  for (const auto& c : cases) {
    Block src;
    for (auto& p : src) p = static_cast<uint8_t>(rng());
    Block luma = Flat(0), chroma = Flat(0), wantLuma = Flat(0), wantChroma = Flat(0);
    C_WienerFilter10x10_Luma(src.data(), luma.data(), c.given);
    C_WienerFilter10x10_Chroma(src.data(), chroma.data(), c.given);
    C_WienerFilter10x10_Luma(src.data(), wantLuma.data(), c.clamped);
    C_WienerFilter10x10_Chroma(src.data(), wantChroma.data(), c.clamped);
    EXPECT_EQ(luma, wantLuma) << c.given;
    EXPECT_EQ(chroma, wantChroma) << c.given;

    std::array<uint8_t, kStride * 10> plane, wantPlane;
    for (int r = 0; r < 10; ++r)
      for (int x = 0; x < kStride; ++x) plane[r * kStride + x] = src[r * 10 + std::min(x, 9)];
    wantPlane = plane;
    C_WienerFilterPost(plane.data() + 5 * kStride + 1, kStride, c.given);
    C_WienerFilterPost(wantPlane.data() + 5 * kStride + 1, kStride, c.clamped);
    EXPECT_EQ(plane, wantPlane) << c.given;
  }
}

TEST_F(Wiener, SmoothingWithCentreWeightSix) {
  for (int v : {0, 1, 77, 128, 255}) {
    const Block src = Flat(static_cast<uint8_t>(v));
    Block dst = Flat(0);
    C_F6_10x10(src.data(), dst.data());
    EXPECT_EQ(dst[44], v);
  }
  Block src = Flat(0);
  src[4 * 10 + 4] = 255;
  Block dst = Flat(0xEE);
  C_F6_10x10(src.data(), dst.data());
  // The results fit weights of 6 for the centre and 1 for each neighbour over 14, truncated: 255 *
  // 6 / 14 = 109 and 255 / 14 = 18.
  EXPECT_EQ(dst[44], 109);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy || dx) {
        EXPECT_EQ(dst[(4 + dy) * 10 + 4 + dx], 18);
      }
  // Two columns from the peak, the 3x3 window no longer reaches it.
  EXPECT_EQ(dst[4 * 10 + 6], 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(dst[i], 0xEE);
    EXPECT_EQ(dst[90 + i], 0xEE);
    EXPECT_EQ(dst[i * 10], 0xEE);
    EXPECT_EQ(dst[i * 10 + 9], 0xEE);
  }
}

TEST_F(Wiener, SlotsHoldThePortableKernels) {
  // Addresses are compared, so another kernel with equal output would still fail.
  EXPECT_EQ(WienerFilter10x10_Luma, &C_WienerFilter10x10_Luma);
  EXPECT_EQ(WienerFilter10x10_Chroma, &C_WienerFilter10x10_Chroma);
}

}  // namespace
