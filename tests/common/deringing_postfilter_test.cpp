// Deringing post filters: block classification by quarter variance, the two
// edge masks, and the table and fixed-kernel smoothing of flat quarters.
#include "Lib/common/deringing_postfilter.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <random>

#include "Lib/common/kernel_slots.h"

// Its own names, apart from the files compiled in the same unit.
namespace deringing_postfilter_test {

namespace {

using Block = std::array<uint8_t, 100>;

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

// Columns 0 to 2 at 50, columns 3 to 9 at 200, (2, 6) at 210: quarter
// indices 3,750, 3, 3,750 and 0; gradient threshold 25 with bias 0.
Block StepWithBump() {
  Block b;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) b[r * 10 + c] = c <= 2 ? 50 : 200;
  b[2 * 10 + 6] = 210;
  return b;
}

// The combo kernel's result on StepWithBump: the bump to 203 and its eight
// neighbours to 201; everything else as it was.
Block StepWithBumpSmoothed() {
  Block b = StepWithBump();
  for (int r = 1; r <= 3; ++r)
    for (int c = 5; c <= 7; ++c) b[r * 10 + c] = 201;
  b[2 * 10 + 6] = 203;
  return b;
}

TEST(Deringing, ComboSmoothsTheFlatQuarterWithEitherMask) {
  for (int32_t maskKind : {0, 1, 7}) {
    Block b = StepWithBump();
    Block10x10DeringingCombo(b.data(), 0, maskKind);
    EXPECT_EQ(b, StepWithBumpSmoothed()) << "mask kind " << maskKind;
  }
  // The threshold is carried wide: extreme biases neither wrap nor crash. A
  // bias this low gives a huge threshold (no pixel protected), the highest a
  // negative one (every pixel protected).
  Block low = StepWithBump();
  Block10x10DeringingCombo(low.data(), INT32_MIN, 0);
  EXPECT_EQ(low, StepWithBumpSmoothed());
  for (int32_t bias : {100000, INT32_MAX}) {
    Block high = StepWithBump();
    Block10x10DeringingCombo(high.data(), bias, 0);
    EXPECT_EQ(high, StepWithBump()) << bias;
  }
}

TEST(Deringing, GradientMaskProtectsPixelsNextToAStrongStep) {
  // A ring of 255 above the top-right quarter: a gradient of 55, beyond 2a =
  // 50. The quarter statistics do not see the ring, so the threshold stays 25.
  Block b = StepWithBump();
  for (int c = 5; c <= 8; ++c) b[c] = 255;
  const Block before = b;
  Block gradient = b;
  Block10x10DeringingCombo(gradient.data(), 0, 0);
  for (int c = 5; c <= 8; ++c) EXPECT_EQ(gradient[10 + c], 200) << "protected " << c;
  EXPECT_EQ(gradient[2 * 10 + 6], 203);
  EXPECT_EQ(gradient[2 * 10 + 5], 201);
  // The binarisation mask sees the ring and the quarter on one side of the
  // middle level: row 1 is smoothed toward the ring.
  Block binary = b;
  Block10x10DeringingCombo(binary.data(), 0, 1);
  EXPECT_EQ(binary[16], (4 * 200 + 2 * (255 + 210 + 200 + 200) + (255 + 255 + 200 + 200) + 8) >> 4);
  EXPECT_EQ(before[16], 200);

  uint8_t mask[100];
  std::fill(std::begin(mask), std::end(mask), 0xEE);
  Block10x10DeringingMakeMask(b.data(), mask, 25);
  for (int c = 5; c <= 8; ++c) {
    EXPECT_EQ(mask[c], 1) << "ring above column " << c;
    EXPECT_EQ(mask[10 + c], 1) << "row 1 column " << c;
    EXPECT_EQ(mask[20 + c], 0) << "row 2 column " << c;
  }
  EXPECT_EQ(mask[12], 1);  // the 50 to 200 step: 150 beyond 50
  EXPECT_EQ(mask[13], 1);
  EXPECT_EQ(mask[14], 0);
  // Unmarked ring positions 0 to 9 and 92 to 99 are not written.
  EXPECT_EQ(mask[1], 0xEE);
  EXPECT_EQ(mask[9], 0xEE);
  for (int p = 92; p < 100; ++p) EXPECT_EQ(mask[p], 0xEE) << p;
}

TEST(Deringing, BinarisationMaskMarksTheSplit) {
  Block b;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) b[r * 10 + c] = c <= 4 ? 20 : 220;
  uint8_t mask[100];
  std::fill(std::begin(mask), std::end(mask), 0xEE);
  Block10x10DeringingMakeMask2(b.data(), mask);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const bool inner = r >= 1 && r <= 8 && c >= 1 && c <= 8;
      const int want = !inner ? 0xEE : (c == 4 || c == 5) ? 1 : 0;
      EXPECT_EQ(mask[r * 10 + c], want) << r << "," << c;
    }
}

TEST(Deringing, BlocksThatDoNotQualifyStay) {
  std::mt19937 rng(4);
  DeringingTables tables;
  InitPostfilterSmooth24MskDering(tables, 219, 219);
  // Flat: every quarter index 0, so vmax is below 150.
  // Detailed: every quarter index far above 400.
  Block detailed;
  for (auto& p : detailed) p = static_cast<uint8_t>(rng() & 1 ? 255 : 0);
  for (const Block& original : {Flat(0), Flat(90), Flat(255), detailed}) {
    for (int32_t maskKind : {0, 1}) {
      Block b = original;
      Block10x10DeringingCombo(b.data(), 0, maskKind);
      EXPECT_EQ(b, original);
      b = original;
      Smooth24BlockMskDering(b.data(), tables.DrFilterAdaptiveTableY[0], tables.DrMaxDispY, maskKind);
      EXPECT_EQ(b, original);
    }
  }
}

TEST(Deringing, TableKernelUsesTheQuarterIndexAsRecord) {
  DeringingTables tables;
  // Before initialisation the counts are 0: a qualifying block stays.
  Block b = StepWithBump();
  Smooth24BlockMskDering(b.data(), tables.DrFilterAdaptiveTableY[0], tables.DrMaxDispY, 1);
  EXPECT_EQ(b, StepWithBump());

  InitPostfilterSmooth24MskDering(tables, 100, 150);
  ASSERT_GT(tables.DrMaxDispY, 400);
  ASSERT_LT(tables.DrMaxDispY, 3750);
  for (int32_t maskKind : {0, 1}) {
    b = StepWithBump();
    Smooth24BlockMskDering(b.data(), tables.DrFilterAdaptiveTableY[0], tables.DrMaxDispY, maskKind);
    const int32_t* rec = tables.DrFilterAdaptiveTableY[3];  // the top-right quarter's index
    EXPECT_EQ(b[26], (rec[0] * 800 + rec[1] * 800 + rec[2] * 210 + 2048) >> 12);
    EXPECT_EQ(b[15], (rec[0] * 800 + rec[1] * 810 + rec[2] * 200 + 2048) >> 12);
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(b[r * 10 + c], StepWithBump()[r * 10 + c]) << "left quarters";
  }
}

TEST(Deringing, MacroblockRunsTheSlotWithTheBinarisationMask) {
  DeringingTables tables;
  InitPostfilterSmooth24MskDering(tables, 0, 120);
  EXPECT_EQ(tables.DrMaxDispY, 0);
  std::array<Block, 6> blocks;
  blocks.fill(StepWithBump());
  PostfilterSmooth24MskDering(tables, blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data(),
                              blocks[4].data(), blocks[5].data(), 1, 2, 3, 4, 5, 6);
  Block chroma = StepWithBump();
  C_Smooth24BlockMskDering(chroma.data(), tables.DrFilterAdaptiveTableUV[0], tables.DrMaxDispUV, 1);
  ASSERT_NE(chroma, StepWithBump());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(blocks[k], StepWithBump()) << "luma " << k;
  EXPECT_EQ(blocks[4], chroma);
  EXPECT_EQ(blocks[5], chroma);
}

TEST(Deringing, SlotsHoldThePortableKernels) {
  EXPECT_EQ(Smooth24BlockMskDering, &C_Smooth24BlockMskDering);
  EXPECT_EQ(Block10x10DeringingCombo, &C_Block10x10DeringingCombo);
}

}  // namespace

}  // namespace deringing_postfilter_test
