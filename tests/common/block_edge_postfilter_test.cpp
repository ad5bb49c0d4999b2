// Block-edge deblocking post filters: table-driven bending and [1, 2, 1]
// smoothing across the four edges of a bordered block.
#include "Lib/common/block_edge_postfilter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "Lib/common/kernel_slots.h"

// Its own names, apart from the files compiled in the same unit.
namespace block_edge_postfilter_test {

namespace {

using Block = std::array<uint8_t, 100>;
using Filter = void (*)(uint8_t*);

struct NamedFilter {
  const char* name;
  Filter fn;
};

const NamedFilter kFilters[] = {
    {"C_Block10x10Deblocking4", C_Block10x10Deblocking4},
    {"C_Block10x10Deblocking", C_Block10x10Deblocking},
    {"__C_Block10x10Deblocking", __C_Block10x10Deblocking},
};

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

std::array<int, 8> Row(const Block& b, int r) {
  std::array<int, 8> out;
  for (int c = 1; c <= 8; ++c) out[c - 1] = b[r * 10 + c];
  return out;
}

void ExpectRingKept(const Block& after, const Block& before, const char* name) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(after[i], before[i]) << name;
    EXPECT_EQ(after[90 + i], before[90 + i]) << name;
    EXPECT_EQ(after[10 * i], before[10 * i]) << name;
    EXPECT_EQ(after[10 * i + 9], before[10 * i + 9]) << name;
  }
}

TEST(BlockEdgePostfilter, FlatBlocksAreUnchanged) {
  for (const auto& f : kFilters)
    for (int v : {0, 50, 128, 255}) {
      Block b = Flat(static_cast<uint8_t>(v));
      f.fn(b.data());
      EXPECT_EQ(b, Flat(static_cast<uint8_t>(v))) << f.name << " " << v;
    }
}

// Ring row 0 at `top` over a block and other ring pixels at 50.
Block BrightTopRing(uint8_t top) {
  Block b = Flat(50);
  for (int c = 0; c < 10; ++c) b[c] = top;
  return b;
}

TEST(BlockEdgePostfilter, TableDrivenBendingOfABrightUpperRing) {
  Block b = BrightTopRing(100);
  C_Block10x10Deblocking4(b.data());
  // Index 30 raises rows 1, 2, 3 to 63, 57, 53; the side groups of rows 1
  // and 2 then bend back the three pixels next to each side edge.
  EXPECT_EQ(Row(b, 1), (std::array<int, 8>{57, 59, 62, 63, 63, 62, 59, 57}));
  EXPECT_EQ(Row(b, 2), (std::array<int, 8>{54, 55, 56, 57, 57, 56, 55, 54}));
  EXPECT_EQ(Row(b, 3), (std::array<int, 8>{53, 53, 53, 53, 53, 53, 53, 53}));
  for (int r = 4; r <= 8; ++r) EXPECT_EQ(Row(b, r), (std::array<int, 8>{50, 50, 50, 50, 50, 50, 50, 50})) << r;
  ExpectRingKept(b, BrightTopRing(100), "Deblocking4");
}

TEST(BlockEdgePostfilter, SmoothingKeepsRealEdgesAndSoftensSmallSteps) {
  for (const auto& f : {kFilters[1], kFilters[2]}) {
    // Second differences of 50 in both lines: the product 2,500 is a real edge.
    Block b = BrightTopRing(100);
    f.fn(b.data());
    EXPECT_EQ(b, BrightTopRing(100)) << f.name;
    // A step of 10: the top groups give 52, then the side groups smooth the
    // corner pixels to 51.
    b = BrightTopRing(60);
    f.fn(b.data());
    EXPECT_EQ(Row(b, 1), (std::array<int, 8>{51, 52, 52, 52, 52, 52, 52, 51})) << f.name;
    for (int r = 2; r <= 8; ++r) EXPECT_EQ(Row(b, r), (std::array<int, 8>{50, 50, 50, 50, 50, 50, 50, 50})) << r;
    ExpectRingKept(b, BrightTopRing(60), f.name);
  }
}

TEST(BlockEdgePostfilter, OppositeSignsInAGroupLeaveBothLines) {
  // Column 1 dips below its ring and column 2 rises above it, by as much as
  // 200: neither filter touches the pair.
  for (const auto& f : kFilters) {
    Block b = Flat(128);
    b[0 * 10 + 1] = 255;  // column 1: d = 255 + 128 - 2 x 128 > 0
    b[0 * 10 + 2] = 0;    // column 2: d = 0 + 128 - 256 < 0
    b[1 * 10 + 1] = 128;
    const Block before = b;
    f.fn(b.data());
    EXPECT_EQ(b, before) << f.name;
  }
}

TEST(BlockEdgePostfilter, TwoSmoothingFormsAgreeAndNoFilterWritesTheRing) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 2000; ++trial) {
    Block b;
    const int base = static_cast<int>(rng() % 256);
    const int spread = 1 + static_cast<int>(rng() % (trial % 3 == 0 ? 256 : 24));
    for (auto& p : b) p = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
    Block first = b, second = b, bent = b;
    C_Block10x10Deblocking(first.data());
    __C_Block10x10Deblocking(second.data());
    C_Block10x10Deblocking4(bent.data());
    ASSERT_EQ(first, second) << trial;
    ExpectRingKept(first, b, "Deblocking");
    ExpectRingKept(bent, b, "Deblocking4");
  }
}

TEST(BlockEdgePostfilter, PaddingTablesNeverOvershootTheMean) {
  for (int k = 1; k <= 30; ++k) {
    EXPECT_LE(2 * Padd1[k], k) << k;
  }
  EXPECT_EQ(Padd1[30], 13);
  EXPECT_EQ(Padd2[30], 7);
  EXPECT_EQ(Padd3[30], 3);
}

TEST(BlockEdgePostfilter, SlotsHoldThePortableKernels) {
  EXPECT_EQ(Block10x10Deblocking4, &C_Block10x10Deblocking4);
  EXPECT_EQ(Block10x10Deblocking, &C_Block10x10Deblocking);
}

}  // namespace

}  // namespace block_edge_postfilter_test
