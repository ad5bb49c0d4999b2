// Cross-border lapped-DCT prefilter: its tables, what it keeps (DC, the
// bottom-right sample, busy planes), its refusals, and instances that own
// their tables.
#include "Lib/encoder/cross_border_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/memory_pool.h"
#include "Lib/filters/lapped_windows.h"
#include "tests/support/encoder_instance.h"

using zorl::test::EncoderInstance;

namespace {

std::vector<uint8_t> Noise(int32_t rows, int32_t width, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> p(static_cast<size_t>(rows) * width);
  for (auto& v : p) v = static_cast<uint8_t>(d(rng));
  return p;
}

std::vector<uint8_t> Filter(_CodecInstanceStruct* inst, const std::vector<uint8_t>& src, int32_t rows, int32_t width,
                            int32_t strength, int32_t chroma) {
  std::vector<uint8_t> dst(src.size(), 0xA5);
  FilterODCT(inst, src.data(), dst.data(), rows, width, strength, chroma);
  return dst;
}

double Variance(const std::vector<uint8_t>& p) {
  double s = 0, q = 0;
  for (uint8_t v : p) {
    s += v;
    q += static_cast<double>(v) * v;
  }
  const double n = static_cast<double>(p.size());
  return q / n - (s / n) * (s / n);
}

}  // namespace

// Outside the anonymous namespace: the cases derive from it, and they are
// compiled together with other test files into one unit.
class CrossBorderPrefilter : public ::testing::Test {
 protected:
  EncoderInstance enc{176, 144};
  void SetUp() override { ASSERT_TRUE(enc.ok()); }
};

TEST_F(CrossBorderPrefilter, GainTableIsTheLogarithmicRamp) {
  const int16_t* table = enc->FilterCrossBorderLDCTChannel_table;
  ASSERT_NE(table, nullptr);
  const struct {
    int index;
    int16_t gain;
  } cases[] = {{0, 1}, {200, 16}, {400, 256}, {500, 972}, {700, 8192}, {900, 15412}, {1000, 16128}, {1453, 16384}};
  for (const auto& c : cases) EXPECT_EQ(table[c.index], c.gain) << "entry " << c.index;
  EXPECT_LT(table[1452], 16384);
  for (int i = 1453; i < kCrossBorderGainEntries; ++i) ASSERT_EQ(table[i], 16384) << i;
  for (int i = 1; i < kCrossBorderGainEntries; ++i) ASSERT_GE(table[i], table[i - 1]) << i;
}

TEST_F(CrossBorderPrefilter, OffsetsAndWeightTables) {
  EXPECT_EQ(PerceptualWeight2[0], 9);
  EXPECT_EQ(PerceptualWeight2[63], 9801);
  EXPECT_EQ(PerceptualWeight_chroma2[0], 16);
  EXPECT_EQ(PerceptualWeight_chroma2[8], 121);
  EXPECT_EQ(PerceptualWeight_chroma2[25], 17 * 17);
  for (int k : {2, 10, 26, 32, 63}) EXPECT_EQ(PerceptualWeight_chroma2[k], PerceptualWeight2[k]) << k;

  const struct {
    const int16_t* offsets;
    int lo, hi;
  } sets[] = {{enc->PerceptualWeight3, 6, 541}, {enc->PerceptualWeight_chroma3, 6, 499}};
  for (const auto& s : sets) {
    EXPECT_EQ(*std::min_element(s.offsets, s.offsets + 64), s.lo);
    EXPECT_EQ(*std::max_element(s.offsets, s.offsets + 64), s.hi);
  }
  EXPECT_EQ(enc->PerceptualWeight3[0], 541);
  EXPECT_EQ(enc->PerceptualWeight3[63], 35);
  // The largest index a window can reach stays inside the table.
  EXPECT_LT(kCrossBorderPassIndex - 1 + 541, kCrossBorderGainEntries);

  int total = 0;
  for (int r = 0; r < 8; ++r) {
    int row = 0;
    for (int c = 0; c < 8; ++c) row += CrossBorder8x8[8 * r + c];
    EXPECT_EQ(row, 18 * CrossBorder8x8[8 * r]) << r;  // 18 times the taper of the row
    total += row;
  }
  EXPECT_EQ(total, 324);
  EXPECT_EQ(CrossBorder8x8[0], 1);
  EXPECT_EQ(CrossBorder8x8[8 * 3 + 3], 9);
}

// Sizes that run every fold count 1..6 of the last core past the right and
// bottom edges, and the smallest plane the core grid takes.
constexpr int32_t kSizes[][2] = {{144, 176}, {72, 88}, {29, 37}, {61, 50}, {7, 7}, {12, 13}, {45, 70}, {8, 9}};

TEST_F(CrossBorderPrefilter, BusyPlanesComeBackSampleForSample) {
  // Full-range noise at the lowest strength puts every window at a gain
  // index of 900 or more, so no window is transformed.
  for (const auto& s : kSizes) {
    const auto src = Noise(s[0], s[1], 7u + s[0] * 131u + s[1]);
    for (int32_t chroma : {0, 1}) {
      EXPECT_EQ(Filter(enc.get(), src, s[0], s[1], 2, chroma), src) << s[0] << "x" << s[1] << " chroma " << chroma;
    }
  }
}

TEST_F(CrossBorderPrefilter, FlatPlanesStayFlatAndTheCornerIsCopied) {
  for (const auto& s : kSizes) {
    for (int value : {0, 17, 128, 255}) {
      const std::vector<uint8_t> src(static_cast<size_t>(s[0]) * s[1], static_cast<uint8_t>(value));
      EXPECT_EQ(Filter(enc.get(), src, s[0], s[1], 300, 0), src) << s[0] << "x" << s[1] << " value " << value;
    }
    // Low-contrast texture is filtered hard at strength 300, but the last
    // sample always comes straight from the source.
    auto src = Noise(s[0], s[1], 99u + s[1], 100, 108);
    src.back() = 250;
    const auto dst = Filter(enc.get(), src, s[0], s[1], 300, 0);
    EXPECT_EQ(dst.back(), 250) << s[0] << "x" << s[1];
  }
}

TEST_F(CrossBorderPrefilter, FilteringRemovesDetailButKeepsTheMean) {
  // Gentle texture at strength 300: the gains fall well below 1, so the
  // detail shrinks while every window's DC, and so the plane's mean, stays.
  const int32_t rows = 144, width = 176;
  const auto src = Noise(rows, width, 5u, 90, 110);
  const auto dst = Filter(enc.get(), src, rows, width, 300, 0);
  EXPECT_LT(Variance(dst), Variance(src) / 2);
  double ms = 0, md = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    ms += src[i];
    md += dst[i];
  }
  EXPECT_NEAR(md / src.size(), ms / src.size(), 0.5);

  // One interior window on its own: the result it adds, divided by the
  // weights, has the DC of the window read.
  std::vector<int16_t> acc(src.size(), 0);
  const int32_t x = 60, y = 60;
  C_FCBLDCT_inner6x6(&src[y * width + x], &acc[y * width + x], enc->PerceptualWeight3,
                     enc->FilterCrossBorderLDCTChannel_table, width, 455.0f / 301.0f);
  alignas(16) int16_t in[64], out[64], cin[64], cout[64];
  bool changed = false;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const size_t at = static_cast<size_t>(y - 1 + r) * width + (x - 1 + c);
      in[8 * r + c] = src[at];
      ASSERT_EQ(acc[at] % CrossBorder8x8[8 * r + c], 0);
      out[8 * r + c] = static_cast<int16_t>(acc[at] / CrossBorder8x8[8 * r + c]);
      changed |= out[8 * r + c] != in[8 * r + c];
    }
  }
  EXPECT_TRUE(changed);
  FDCT(in, cin);
  FDCT(out, cout);
  EXPECT_NEAR(cout[0], cin[0], 1);
  int32_t acIn = 0, acOut = 0;
  for (int k = 1; k < 64; ++k) {
    acIn += cin[k] * cin[k];
    acOut += cout[k] * cout[k];
  }
  EXPECT_LT(acOut, acIn);
}

// One window filtered by hand: its activity by the formula of its position,
// the gain index, and the weighted gains of its AC coefficients.
std::array<int16_t, 64> ModelWindow(const _CodecInstanceStruct* inst, std::array<int16_t, 64> block, bool interior,
                                    float h) {
  int32_t S = 0, W = 0, Q = 0;
  for (int k = 0; k < 64; ++k) {
    S += block[k];
    W += CrossBorder8x8[k] * block[k];
    Q += CrossBorder8x8[k] * block[k] * block[k];
  }
  int32_t A = 0;
  if (interior) {
    A = S * S / 4096 + (32 * Q - S * W) / 10368;
  } else {
    // The weighted deviation from the window's mean, rounded to the nearest.
    const int32_t mean = (S + 32) / 64;
    int32_t dev = 0;
    for (int k = 0; k < 64; ++k) dev += CrossBorder8x8[k] * (mean - block[k]) * (mean - block[k]);
    A = (dev + 162) / 324;
  }
  const double E = std::trunc(static_cast<double>(h * h * static_cast<float>(A)));
  const auto L = static_cast<int32_t>(std::trunc(std::log10(E + 1.0) * 166.6667 + 0.5));
  if (L >= kCrossBorderPassIndex) return block;
  alignas(16) int16_t coeffs[64];
  FDCT(block.data(), coeffs);
  for (int k = 1; k < 64; ++k) {
    const int32_t g = inst->FilterCrossBorderLDCTChannel_table[std::clamp(
        L + inst->PerceptualWeight3[k], 0, kCrossBorderGainEntries - 1)];
    coeffs[k] = static_cast<int16_t>((((coeffs[k] * 8 * g) >> 16) + 1) >> 1);
  }
  alignas(16) int16_t out[64];
  IDCT_NoAntiGibbs(coeffs, out);
  std::copy(out, out + 64, block.begin());
  return block;
}

TEST_F(CrossBorderPrefilter, InteriorAndBorderWindowsFollowTheirActivityFormulas) {
  // Quiet windows (where a unit of activity moves the gain index) whose
  // sample sums leave remainders 1..31 by 64: the border window's mean must
  // round to the nearest, not up.
  const int32_t width = 24, rows = 24, x = 6, y = 6;
  const float h = 455.0f / 301.0f;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    auto src = Noise(rows, width, seed, 100, 102);
    std::array<int16_t, 64> block{};
    int32_t S = 0;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) S += block[8 * r + c] = src[(y - 1 + r) * width + (x - 1 + c)];
    }
    // Brings the remainder into 1..31 by moving the window's first sample.
    const int32_t fix = S % 64 == 0 ? 1 : S % 64 > 31 ? 64 - S % 64 + 1 : 0;
    block[0] = static_cast<int16_t>(block[0] + fix);
    src[(y - 1) * width + (x - 1)] = static_cast<uint8_t>(block[0]);
    S += fix;
    ASSERT_GE(S % 64, 1);
    ASSERT_LE(S % 64, 31);
    for (bool interior : {true, false}) {
      std::vector<int16_t> acc(src.size(), 0);
      if (interior) {
        C_FCBLDCT_inner6x6(&src[y * width + x], &acc[y * width + x], enc->PerceptualWeight3,
                           enc->FilterCrossBorderLDCTChannel_table, width, h);
      } else {
        // A right-edge window well inside the plane: nothing is clamped.
        C_FCBLDCT_outer6x6(src.data(), acc.data(), enc->PerceptualWeight3, enc->FilterCrossBorderLDCTChannel_table,
                           width, rows, h, x, y, 3);
      }
      const auto want = ModelWindow(enc.get(), block, interior, h);
      for (int k = 0; k < 64; ++k) {
        const size_t at = static_cast<size_t>(y - 1 + k / 8) * width + (x - 1 + k % 8);
        EXPECT_EQ(acc[at], CrossBorder8x8[k] * want[k])
            << "seed " << seed << (interior ? " interior" : " border") << " sample " << k;
      }
    }
  }
}

TEST_F(CrossBorderPrefilter, PlanesItCannotFilterPassUnchanged) {
  // Smaller than the core grid.
  for (const auto& s : {std::array<int32_t, 2>{6, 40}, {40, 6}, {3, 3}}) {
    const auto src = Noise(s[0], s[1], 3u, 100, 104);
    EXPECT_EQ(Filter(enc.get(), src, s[0], s[1], 300, 0), src) << s[0] << "x" << s[1];
  }
  // Larger than the instance's work plane: copied, never written past it.
  const auto big = Noise(200, 200, 4u, 100, 104);
  EXPECT_EQ(Filter(enc.get(), big, 200, 200, 300, 0), big);
  // Released tables: copied.
  ReleaseFilterCrossBorderLDCTChannel(enc.get());
  EXPECT_EQ(enc->FilterCrossBorderLDCTChannel_tmp, nullptr);
  const auto small = Noise(32, 32, 5u, 100, 104);
  EXPECT_EQ(Filter(enc.get(), small, 32, 32, 300, 0), small);
  ReleaseFilterCrossBorderLDCTChannel(enc.get());  // a second release does nothing
}

TEST(CrossBorderPrefilterInstances, EachInstanceKeepsItsOwnPlaneAndTables) {
  EncoderInstance a(176, 144);
  ASSERT_TRUE(a.ok());
  const auto src = Noise(144, 176, 11u, 96, 112);
  const auto before = Filter(a.get(), src, 144, 176, 200, 0);
  const int16_t* planeA = a->FilterCrossBorderLDCTChannel_tmp;
  {
    // A second, smaller compressor comes and goes: the first one's blocks
    // stay live in its own pool and its plane keeps its size.
    EncoderInstance b(64, 48);
    ASSERT_TRUE(b.ok());
    EXPECT_NE(b->FilterCrossBorderLDCTChannel_tmp, planeA);
    EXPECT_EQ(b->FilterCrossBorderLDCTChannel_size, 64 * 48);
  }
  EXPECT_EQ(a->FilterCrossBorderLDCTChannel_tmp, planeA);
  EXPECT_EQ(a->FilterCrossBorderLDCTChannel_size, 176 * 144);
  bool live = false;
  for (int i = 0; i < a->Pool->LiveCount; ++i) live |= static_cast<const void*>(a->Pool->Live[i].Address) == planeA;
  EXPECT_TRUE(live);
  EXPECT_EQ(Filter(a.get(), src, 144, 176, 200, 0), before);
}

TEST(CrossBorderPrefilterInstances, InitialisingAgainReplacesThePlane) {
  EncoderInstance a(176, 144);
  ASSERT_TRUE(a.ok());
  const int32_t live = a->Pool->LiveCount;
  ASSERT_EQ(InitFilterCrossBorderLDCTChannel(a.get(), 48, 64), 1);
  EXPECT_EQ(a->Pool->LiveCount, live) << "the old plane and table go back to the pool";
  EXPECT_EQ(a->FilterCrossBorderLDCTChannel_size, 48 * 64);
  const auto src = Noise(144, 176, 2u, 100, 104);
  EXPECT_EQ(Filter(a.get(), src, 144, 176, 300, 0), src) << "too large for the new plane";
  EXPECT_EQ(InitFilterCrossBorderLDCTChannel(a.get(), 0, 64), 0);
  EXPECT_EQ(a->FilterCrossBorderLDCTChannel_tmp, nullptr);
}
