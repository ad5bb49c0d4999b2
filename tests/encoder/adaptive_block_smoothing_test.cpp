// Adaptive block smoothing: the plane filter's measure and weights, what it
// leaves alone, wide planes, limits beyond the table, and the 8x8 block
// smoother's edge protection.
#include "Lib/encoder/adaptive_block_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

struct Table {
  SmoothWeightRecord records[kSmoothTableRecords] = {};
  int32_t limit = 0;
  explicit Table(double strength) { limit = InitFilterAdaptiveBlock4x4Smooth(strength, records); }
  std::span<const SmoothWeightRecord> span() const { return records; }
};

std::vector<uint8_t> Plane(int32_t rows, int32_t width, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(rows) * width, value);
}

std::vector<uint8_t> Noise(int32_t rows, int32_t width, uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> p(static_cast<size_t>(rows) * width);
  for (auto& v : p) v = static_cast<uint8_t>(d(rng));
  return p;
}

}  // namespace

TEST(AdaptiveBlockSmoothing, LimitsOfTheStrengths) {
  const struct {
    double strength;
    int32_t limit;
  } cases[] = {{200.0, 961}, {75.0, 361}, {208.0, 1000}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Table(c.strength).limit, c.limit) << c.strength;
  const Table t(75.0);
  EXPECT_EQ(t.records[0][0], 455);
  EXPECT_EQ(t.records[0][1], 455);
  EXPECT_EQ(t.records[0][2], 455);
  // A strength past the table's room gets a limit capped at its size.
  SmoothWeightRecord small[1000];
  EXPECT_EQ(InitFilterAdaptiveBlock4x4Smooth(300.0, small), 1000);
}

TEST(AdaptiveBlockSmoothing, OneBrightSampleIsSpreadWithTheTableWeights) {
  const Table t(75.0);
  auto p = Plane(8, 8, 100);
  p[1 * 8 + 1] = 120;  // inside block (0, 0)
  ByBlock24DispSmoothCnannel(p.data(), 8, 8, t.span(), t.limit);
  // Block (0, 0): 24 samples, one of them 120: S = 2420, Q = 244400,
  // variance (24 Q - S^2) / 576 = 15.
  const int32_t A = t.records[15][0], B = t.records[15][1], M = t.records[15][2];
  EXPECT_EQ(p[1 * 8 + 1], (A * 400 + B * 400 + M * 120 + 2048) >> 12);
  EXPECT_EQ(p[1 * 8 + 2], (A * (300 + 120) + B * 400 + M * 100 + 2048) >> 12);
  EXPECT_EQ(p[2 * 8 + 2], (A * 400 + B * (300 + 120) + M * 100 + 2048) >> 12);
  EXPECT_EQ(p[3 * 8 + 3], (A * 400 + B * 400 + M * 100 + 2048) >> 12);
  // Block (0, 1) neither measures nor touches the bright sample.
  for (int r = 0; r < 4; ++r) {
    for (int c = 4; c < 8; ++c) EXPECT_EQ(p[r * 8 + c], 100) << r << "," << c;
  }
}

TEST(AdaptiveBlockSmoothing, PlanesItLeavesAlone) {
  const Table t(200.0);
  const struct {
    const char* what;
    int32_t rows, width, limit;
    bool flat;
  } cases[] = {
      {"two rows", 2, 16, t.limit, false},
      {"limit 0", 16, 16, 0, false},
      {"uniform 0", 16, 16, t.limit, true},
      {"uniform 255", 12, 20, t.limit, true},
  };
  for (const auto& c : cases) {
    auto p = c.flat ? Plane(c.rows, c.width, c.rows == 16 ? 0 : 255) : Noise(c.rows, c.width, 1u, 100, 110);
    const auto before = p;
    ByBlock24DispSmoothCnannel(p.data(), c.rows, c.width, t.span(), c.limit);
    EXPECT_EQ(p, before) << c.what;
  }
}

TEST(AdaptiveBlockSmoothing, OnlyVariancesBelowTheLimitAreSmoothed) {
  const Table t(200.0);
  auto base = Plane(8, 8, 100);
  base[1 * 8 + 1] = 120;  // block (0, 0) has variance 15
  for (const auto& c : {std::pair{15, false}, std::pair{16, true}}) {
    auto p = base;
    ByBlock24DispSmoothCnannel(p.data(), 8, 8, t.span(), c.first);
    EXPECT_EQ(p != base, c.second) << "limit " << c.first;
  }
}

TEST(AdaptiveBlockSmoothing, PartialBandsAndBlocksStayAsTheyAre) {
  const Table t(200.0);
  const int32_t rows = 11, width = 14;  // two bands and three blocks
  auto p = Noise(rows, width, 2u, 100, 106);
  const auto before = p;
  ByBlock24DispSmoothCnannel(p.data(), rows, width, t.span(), t.limit);
  bool smoothed = false;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(r) * width + c;
      if (r >= 8 || c >= 12) {
        EXPECT_EQ(p[i], before[i]) << r << "," << c;
      } else {
        smoothed |= p[i] != before[i];
      }
    }
  }
  EXPECT_TRUE(smoothed);
}

TEST(AdaptiveBlockSmoothing, PlanesWiderThanTheOldRowBuffer) {
  // A pattern repeating every 64 columns: away from the edges every block
  // comes out like its twin 64 columns to the left, up to 4,160.
  const Table t(200.0);
  const int32_t rows = 12, width = 4160;
  const auto tile = Noise(rows, 64, 3u, 90, 120);
  std::vector<uint8_t> p(static_cast<size_t>(rows) * width);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < width; ++c) p[static_cast<size_t>(r) * width + c] = tile[r * 64 + c % 64];
  }
  const auto before = p;
  ByBlock24DispSmoothCnannel(p.data(), rows, width, t.span(), t.limit);
  EXPECT_NE(p, before);
  for (int32_t r = 0; r < rows; ++r) {
    // Blocks of the first and last four columns read the edge copies.
    for (int32_t c = 68; c < width - 4; ++c) {
      ASSERT_EQ(p[static_cast<size_t>(r) * width + c], p[static_cast<size_t>(r) * width + c - 64]) << r << "," << c;
    }
  }
}

TEST(AdaptiveBlockSmoothing, LimitBeyondTheTableIsCapped) {
  // A ten-record table with a limit of 5,000: a block of variance 50 would
  // read record 50; capped at 10, it is left alone.
  const Table full(300.0);
  std::span<const SmoothWeightRecord> ten = full.span().first(10);
  auto p = Plane(8, 8, 100);
  for (int i = 0; i < 8; i += 2) p[1 * 8 + i] = 120;
  const auto before = p;
  ByBlock24DispSmoothCnannel(p.data(), 8, 8, ten, 5000);
  int32_t S = 0, Q = 0;
  const int pts[][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3},  {2, 0}, {2, 1}, {2, 2}, {2, 3},
                        {3, 0}, {3, 1}, {3, 2}, {3, 3}, {-1, 1}, {-1, 2}, {4, 1}, {4, 2}, {1, -1}, {2, -1}, {1, 4}, {2, 4}};
  for (const auto& q : pts) {
    const int r = std::max(q[0], 0), c = std::max(q[1], 0);
    S += before[r * 8 + c];
    Q += before[r * 8 + c] * before[r * 8 + c];
  }
  ASSERT_GE((24 * Q - S * S) / 576, 10);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p[r * 8 + c], before[r * 8 + c]);
  }
}

TEST(AdaptiveBlockSmoothing, StandAlonePrefilterSmoothsEachPlaneWithItsTable) {
  const int32_t width = 32, height = 16;
  auto Y = Noise(height, width, 4u, 100, 104);
  auto U = Noise(height / 2, width / 2, 5u, 100, 104);
  auto V = U;
  const auto y0 = Y, u0 = U;
  InitPrefilterSmooth24Msk(0, 75);  // luma off, chroma on
  PrefilterSmooth24Msk(Y.data(), U.data(), V.data(), width, height);
  EXPECT_EQ(Y, y0);
  EXPECT_NE(U, u0);
  EXPECT_EQ(U, V);
  InitPrefilterSmooth24Msk(75, 0);
  PrefilterSmooth24Msk(Y.data(), U.data(), V.data(), width, height);
  EXPECT_NE(Y, y0);
  ReleasePrefilterSmooth24Msk();
}

namespace {

using Block = std::array<int16_t, 64>;

Block Filled(int16_t v) {
  Block b;
  b.fill(v);
  return b;
}

}  // namespace

TEST(SmoothBlock8x8, LeavesAloneWhatItShould) {
  const Table t(200.0);
  EXPECT_EQ(GetMemSizeSmooth4x4Block8x8_Ex(), 16000);
  for (int16_t v : {0, 100, -37, 255}) {
    Block b = Filled(v);
    Smooth4x4Block8x8_Ex(b.data(), t.span(), t.limit);
    EXPECT_EQ(b, Filled(v)) << v;
  }
  Block b = Filled(100);
  b[9] = 104;
  const Block before = b;
  Smooth4x4Block8x8_Ex(b.data(), t.span(), 0);
  EXPECT_EQ(b, before);
  Smooth4x4Block8x8_Ex(b.data(), t.span(), t.limit);
  EXPECT_NE(b, before);
}

TEST(SmoothBlock8x8, StepsProtectTheSamplesBesideThem) {
  // A table that box-filters every quarter whatever its variance, so only
  // the edge mask decides which samples keep their values.
  std::vector<SmoothWeightRecord> box(2000);
  for (auto& r : box) {
    r[0] = r[1] = r[2] = 455;
    r[3] = 0;
  }
  const auto at = [](int r, int c) { return 8 * r + c; };
  {
    // A step of 150 between columns 3 and 4 of row 2: both samples at the
    // step keep their values; a sample that only touches it diagonally does
    // not.
    Block b = Filled(100);
    for (int c = 4; c < 8; ++c) b[at(2, c)] = 250;
    Smooth4x4Block8x8_Ex(b.data(), box, 2000);
    EXPECT_EQ(b[at(2, 3)], 100);
    EXPECT_EQ(b[at(2, 4)], 250);
    EXPECT_EQ(b[at(1, 3)], (8 * 100 + 250) * 455 / 4096 + ((8 * 100 + 250) * 455 % 4096 >= 2048));
  }
  {
    // Two steps of 80 around row 5, column 3: the sample between them is
    // kept, its neighbours (one step of 80 each) are smoothed.
    Block b = Filled(100);
    b[at(5, 3)] = 180;
    Smooth4x4Block8x8_Ex(b.data(), box, 2000);
    EXPECT_EQ(b[at(5, 3)], 180);
    EXPECT_NE(b[at(5, 2)], 100);
    EXPECT_NE(b[at(5, 4)], 100);
    EXPECT_NE(b[at(6, 3)], 100);
  }
}

TEST(SmoothBlock8x8, RoundsHalvesAwayFromZero) {
  const struct {
    float x;
    int32_t r;
  } cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.4f, 2}, {-2.4f, -2}, {0.0f, 0}, {-0.5f, -1}, {0.5f, 1}, {1e6f, 1000000}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.x), c.r) << c.x;
}
