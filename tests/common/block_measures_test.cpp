#include "Lib/common/block_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Lib/common/kernel_slots.h"

namespace {

TEST(AVRMV, RoundsHalfAwayFromZero) {
  struct Case {
    int a, b, expected;
  } cases[] = {
      {4097, 4096, 4097}, {4095, 4096, 4095}, {4098, 4094, 4096}, {4096, 4096, 4096},
      {4100, 4102, 4101}, {4090, 4093, 4091}, {0, 0, 0},          {8191, 8192, 8192},
  };
  for (const Case& c : cases) EXPECT_EQ(AVRMV(c.a, c.b), c.expected) << c.a << "," << c.b;
}

TEST(GetVariance2x2, UsesTopLeftTwoByTwoOnly) {
  int16_t block[64] = {};
  block[0] = 4;  // S = 4: (12^2 + 3 * 4^2 + 8) >> 4 = 200 >> 4 = 12
  block[2] = 1000;
  block[16] = 1000;
  EXPECT_EQ(GetVariance2x2(block), 12);
  int16_t flat[64];
  for (int16_t& v : flat) v = -7;
  EXPECT_EQ(GetVariance2x2(flat), 0);
}

TEST(IsEdgeBlock, NeedsFlatAreasAndAStrongSpread) {
  int16_t split[64];
  for (int i = 0; i < 64; ++i) split[i] = (i % 8) < 4 ? 0 : 100;
  EXPECT_EQ(IsEdgeBlock(split), 0);  // every 2x2 is flat: no non-zero spread

  // One sub-block with a strong spread, one with a tiny one, the rest flat.
  int16_t edge[64] = {};
  edge[0] = 200;            // sub-block (0,0): S = 200, spread (600^2 + 3*200^2 + 8) >> 4 = 30000
  edge[2 * 8 + 2] = 1;      // sub-block (1,1): spread (9 + 3 + 8) >> 4 = 1
  EXPECT_EQ(IsEdgeBlock(edge), 1);

  // A spread ratio of 100 or less is not an edge: max / min must exceed 100.
  int16_t weak[64] = {};
  weak[0] = 8;              // spread (24^2 + 3 * 8^2 + 8) >> 4 = 48
  weak[2 * 8 + 2] = 1;      // spread 1
  EXPECT_EQ(IsEdgeBlock(weak), 0);
}

TEST(GetMean64, SumsWithoutDividing) {
  int16_t block[64];
  for (int16_t& v : block) v = -1;
  EXPECT_EQ(GetMean64(block), -64);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(i);
  EXPECT_EQ(GetMean64(block), 2016);
}

TEST(PSNRPitch, KnownValues) {
  const int rows = 6, width = 10, pitch = 16;
  std::vector<uint8_t> a(rows * pitch, 50), b(rows * pitch, 50);
  EXPECT_FLOAT_EQ(PSNR_pitch(a.data(), b.data(), rows, width, pitch), 100.0f);

  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) b[y * pitch + x] = 51;
  // Bytes beyond the width are ignored even where they differ.
  b[pitch - 1] = 0;
  EXPECT_NEAR(PSNR_pitch(a.data(), b.data(), rows, width, pitch), 10.0 * std::log10(65025.0), 1e-4);
  EXPECT_NEAR(PSNR_pitch(a.data(), b.data(), rows, width, pitch), 48.13, 0.005);
}

TEST(PSNRPitch, LargeDifferencesDoNotOverflow) {
  // 1920 x 1080 of difference 255: each row sum exceeds 16 bits many times.
  const int rows = 1080, width = 1920;
  std::vector<uint8_t> a(static_cast<size_t>(rows) * width, 255), b(a.size(), 0);
  EXPECT_NEAR(PSNR_pitch(a.data(), b.data(), rows, width, width), 0.0, 1e-4);
}

// Fake kernels that record which slot the selector called.
int g_called = 0;
void FakeFull(const int16_t*, int16_t* out) { g_called = 1; out[0] = 1; }
void FakeShort(const int16_t*, int16_t* out) { g_called = 2; out[0] = 2; }
void FakeUnweighted(const int16_t*, int16_t* out) { g_called = 3; out[0] = 3; }

TEST(SelectIDCT, PicksKernelBySelectorAndCount) {
  const auto saved_full = IDCT, saved_short = IDCT_short, saved_nw = IDCT_NoAntiGibbs;
  IDCT = FakeFull;
  IDCT_short = FakeShort;
  IDCT_NoAntiGibbs = FakeUnweighted;
  struct Case {
    int selector, count, expected;
  } cases[] = {{0, 64, 3}, {0, 1, 3}, {1, 10, 1}, {1, 64, 1}, {5, 9, 2}, {1, 0, 2}};
  int16_t coeffs[64] = {}, out[64] = {};
  for (const Case& c : cases) {
    g_called = 0;
    select_IDCT(c.selector, c.count, coeffs, out);
    EXPECT_EQ(g_called, c.expected) << c.selector << " " << c.count;
  }
  IDCT = saved_full;
  IDCT_short = saved_short;
  IDCT_NoAntiGibbs = saved_nw;
}

}  // namespace
