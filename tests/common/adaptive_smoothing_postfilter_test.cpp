// Adaptive smoothing post filter and the weight-table builder it shares with
// the deringing filter.
#include "Lib/common/adaptive_smoothing_postfilter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "tests/support/guarded_array.h"

namespace {

using Block = std::array<uint8_t, 100>;

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

Block Random(std::mt19937& rng) {
  Block b;
  for (auto& p : b) p = static_cast<uint8_t>(rng());
  return b;
}

// Checkerboard of 0 and 10 over the whole bordered block: every quarter's
// 24-pixel region holds twelve of each, so 24 Q - S^2 = 14,400.
Block Checkerboard() {
  Block b;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) b[r * 10 + c] = ((r + c) & 1) ? 10 : 0;
  return b;
}

std::span<SmoothWeightRecord> Records(zorl::test::GuardedArray<int32_t>& words) {
  return {reinterpret_cast<SmoothWeightRecord*>(words.data()), words.size() / 4};
}

struct BuilderCase {
  double strength;
  int32_t count;
};

TEST(SmoothingWeightTable, CountsFollowTheStrengthAndStopAtTheTablesEnd) {
  const BuilderCase cases[] = {
      {75.0, 361}, {200.0, 961}, {208.0, 1000}, {219.0, 1053},
      // 220 would need 1,057 records and anything larger up to 2,000: the
      // table's 1,056 are all it gets.
      {220.0, kSmoothTableRecords}, {400.0, kSmoothTableRecords}, {1e9, kSmoothTableRecords},
  };
  for (const auto& c : cases) {
    for (bool guard_before : zorl::test::kGuardSides) {
      zorl::test::GuardedArray<int32_t> words(4 * kSmoothTableRecords, guard_before);
      auto table = Records(words);
      EXPECT_EQ(InitFilterAdaptiveBlock4x4Smooth(c.strength, table), c.count) << c.strength;
      EXPECT_EQ(table[0][0], 455);
      EXPECT_EQ(table[0][1], 455);
      EXPECT_EQ(table[0][2], 455);
      EXPECT_EQ(table[0][3], 0);
      // The centre gains weight from record to record; the weights always
      // sum to about 4,096.
      for (int32_t j = 0; j < c.count; ++j) {
        const int32_t total = 4 * table[j][0] + 4 * table[j][1] + table[j][2];
        ASSERT_GE(total, 4088) << c.strength << " record " << j;
        ASSERT_LE(total, 4096) << c.strength << " record " << j;
        if (j > 0) {
          ASSERT_GE(table[j][2], table[j - 1][2]);
        }
      }
    }
  }
}

TEST(SmoothingWeightTable, WeakStrengthLeavesTheTableAsItWas) {
  std::vector<SmoothWeightRecord> table(kSmoothTableRecords);
  for (auto& r : table) r[0] = r[1] = r[2] = r[3] = 77;
  for (double strength : {0.0, 0.0099, -5.0, std::nan("")}) {
    EXPECT_EQ(InitFilterAdaptiveBlock4x4Smooth(strength, table), 0) << strength;
  }
  for (const auto& r : table) ASSERT_EQ(r[0] + r[1] + r[2] + r[3], 4 * 77);
  // A real strength clears the first 1,000 records before writing 361.
  ASSERT_EQ(InitFilterAdaptiveBlock4x4Smooth(75.0, table), 361);
  EXPECT_EQ(table[361][2], 0);
  EXPECT_EQ(table[999][0], 0);
  EXPECT_EQ(table[1000][0], 77);
}

// A table whose every record replaces a pixel by the mean of its four cross
// neighbours: with it, the smallest count that changes a textured quarter is
// the quarter's variance index plus one.
std::vector<int32_t> CrossMeanTable() {
  std::vector<int32_t> t(4 * kSmoothTableRecords, 0);
  for (int32_t j = 0; j < kSmoothTableRecords; ++j) t[4 * j] = 1024;
  return t;
}

TEST(AdaptiveSmoothing, VarianceIndexAgainstTheQuantiser) {
  const auto table = CrossMeanTable();
  // 14,400 / (4q + 1) / 57: 252 for quantiser 0, 50 for 1 (about five times
  // less), 5 for 12, 0 for 255.
  const struct {
    uint8_t quant;
    int32_t index;
  } cases[] = {{0, 252}, {1, 50}, {12, 5}, {255, 0}};
  for (const auto& c : cases) {
    Block kept = Checkerboard();
    Smooth24BlockMsk(kept.data(), table.data(), c.index, c.quant);
    EXPECT_EQ(kept, Checkerboard()) << "count " << c.index << " quantiser " << int(c.quant);
    Block smoothed = Checkerboard();
    Smooth24BlockMsk(smoothed.data(), table.data(), c.index + 1, c.quant);
    // A 0 among 10s becomes (4 x 10 x 1,024 + 2,048) >> 12 = 10, a 10
    // among 0s becomes 0.
    EXPECT_EQ(smoothed[11], 10) << "quantiser " << int(c.quant);
    EXPECT_EQ(smoothed[12], 0);
    EXPECT_EQ(smoothed[88], 10);
  }
}

TEST(AdaptiveSmoothing, FlatBlocksStayFlat) {
  PostfilterSmoothTables tables;
  for (int32_t strength : {1, 75, 200, 219, 300}) {
    InitPostfilterSmooth24Msk(tables, strength, strength);
    for (int v : {0, 1, 128, 254, 255}) {
      for (int32_t q : {0, 3, 31}) {
        Block b = Flat(static_cast<uint8_t>(v));
        Smooth24BlockMsk(b.data(), tables.FilterAdaptiveTableY[0], tables.MaxDispY, static_cast<uint8_t>(q));
        ASSERT_EQ(b, Flat(static_cast<uint8_t>(v))) << strength << " " << v << " " << q;
      }
    }
  }
}

TEST(AdaptiveSmoothing, QuartersAreDecidedApart) {
  PostfilterSmoothTables tables;
  InitPostfilterSmooth24Msk(tables, 100, 100);
  ASSERT_GT(tables.MaxDispY, 2);
  // Top-left quarter flat at 100; the top-right quarter detailed, except its
  // left column, which is 110.
  Block b = Flat(100);
  for (int r = 1; r <= 4; ++r)
    for (int c = 5; c <= 8; ++c) b[r * 10 + c] = c == 5 ? 110 : (((r + c) & 1) ? 255 : 0);
  const Block before = b;
  // The top-left region holds 22 pixels of 100 and (2,5), (3,5) of 110:
  // 24 Q - S^2 = 4,400; with quantiser 10, 4,400 / 41 / 57 = 1.
  Block kept = before;
  Smooth24BlockMsk(kept.data(), tables.FilterAdaptiveTableY[0], 1, 10);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) ASSERT_EQ(kept[r * 10 + c], 100) << "count 1 leaves index 1 alone";
  Smooth24BlockMsk(b.data(), tables.FilterAdaptiveTableY[0], tables.MaxDispY, 10);
  const int32_t* rec = tables.FilterAdaptiveTableY[1];
  // (2,4): cross neighbours 100, 100, 100, 110; diagonals 100, 110, 100, 110.
  const int want = (rec[0] * 410 + rec[1] * 420 + rec[2] * 100 + 2048) >> 12;
  EXPECT_GT(want, 100);
  EXPECT_EQ(b[24], want);
  EXPECT_EQ(b[22], 100);  // flat neighbourhood inside the quarter
  for (int r = 1; r <= 4; ++r)
    for (int c = 5; c <= 8; ++c) EXPECT_EQ(b[r * 10 + c], before[r * 10 + c]) << "detailed quarter " << r << "," << c;
}

TEST(AdaptiveSmoothing, MacroblockUsesTheTableOfEachPlaneAndNeverTheRing) {
  std::mt19937 rng(7);
  PostfilterSmoothTables tables;
  // Without initialisation both counts are 0: nothing changes.
  std::array<Block, 6> blocks;
  for (auto& b : blocks) b = Random(rng);
  auto originals = blocks;
  PostfilterSmooth24Msk(tables, blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data(),
                        blocks[4].data(), blocks[5].data(), 5, 5, 5, 5, 5, 5);
  EXPECT_EQ(blocks, originals);

  // Luma off, chroma strong: only Cb and Cr change, and never their rings.
  InitPostfilterSmooth24Msk(tables, 0, 219);
  EXPECT_EQ(tables.MaxDispY, 0);
  EXPECT_EQ(tables.MaxDispUV, 1053);
  for (auto& b : blocks) {
    for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>(120 + rng() % 6);
  }
  originals = blocks;
  // Quantiser 256 + 200 counts as 200.
  PostfilterSmooth24Msk(tables, blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data(),
                        blocks[4].data(), blocks[5].data(), 200, 200, 200, 200, 256 + 200, 200);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(blocks[k], originals[k]) << "luma block " << k;
  Block viaSlot = originals[4];
  Smooth24BlockMsk(viaSlot.data(), tables.FilterAdaptiveTableUV[0], tables.MaxDispUV, 200);
  EXPECT_EQ(blocks[4], viaSlot);
  for (int k = 4; k < 6; ++k) {
    EXPECT_NE(blocks[k], originals[k]) << "chroma block " << k;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(blocks[k][i], originals[k][i]);
      EXPECT_EQ(blocks[k][90 + i], originals[k][90 + i]);
      EXPECT_EQ(blocks[k][10 * i], originals[k][10 * i]);
      EXPECT_EQ(blocks[k][10 * i + 9], originals[k][10 * i + 9]);
    }
  }
}

TEST(AdaptiveSmoothing, SlotHoldsThePortableKernel) { EXPECT_EQ(Smooth24BlockMsk, &C_Smooth24BlockMsk); }

}  // namespace
