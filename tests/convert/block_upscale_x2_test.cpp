// Two-times upscaling of the 8x8 block of a bordered block into four
// quadrant blocks, and the one-direction passes.
#include "Lib/convert/block_upscale_x2.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

namespace {

using Block = std::array<uint8_t, 100>;
using Scale2D = void (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*);

// Runs each two-times upscaler on small synthetic blocks and compares the result with values
// worked out from its filter taps. A table pairs each function with its taps and their sum, so the
// same checks loop over all of them. Input is a 10x10 block whose inner 8x8 is enlarged and whose
// one-pixel border only feeds the filters; the 16x16 result comes back as four 10x10 blocks, which
// a small wrapper reads as one picture. Output blocks start at 0xEE, which exposes bytes a
// function leaves alone.
struct Method {
  const char* name;
  Scale2D fn;
  const UpscaleTaps* taps;
  int unity;  // what each row of taps sums to
};

const Method kMethods[] = {
    {"4_UP", ScaleBlock_10X10_X2_4_UP_C, &kUpscaleTaps4Up, 16},
    {"4_UP_LB", ScaleBlock_10X10_X2_4_UP_LB_C, &kUpscaleTaps4UpLB, 16},
    {"4_UP_MI", ScaleBlock_10X10_X2_4_UP_MI_C, &kUpscaleTaps4UpMI, 16},
    {"UP_HB", ScaleBlock_10X10_X2_UP_HB_C, &kUpscaleTapsHB, 64},
    {"UP_LB", ScaleBlock_10X10_X2_UP_LB_C, &kUpscaleTapsLB, 64},
    {"SelectMethod", ScaleBlock_10X10_X2_SelectMethod, &kUpscaleTaps4Up, 16},
};

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

// The 16x16 result, read back from the four quadrant blocks.
struct Result {
  std::array<Block, 4> q;
  Result() { q.fill(Flat(0xEE)); }
  void Run(Scale2D fn, const Block& in) { fn(in.data(), q[0].data(), q[1].data(), q[2].data(), q[3].data()); }
  int At(int y, int x) const { return q[(y / 8) * 2 + x / 8][(y % 8 + 1) * 10 + x % 8 + 1]; }
  std::array<int, 16> Line(int y) const {
    std::array<int, 16> out;
    for (int x = 0; x < 16; ++x) out[x] = At(y, x);
    return out;
  }
};

TEST(BlockUpscale, TapTablesHoldUnityAndMirror) {
  for (const auto& m : kMethods) {
    for (int n = 0; n < 16; ++n) {
      int sum = 0;
      for (int j = 0; j < 10; ++j) sum += (*m.taps)[n][j];
      EXPECT_EQ(sum, m.unity) << m.name << " row " << n;
      // Row n mirrors row 15 - n; the two middle rows of the 1/64 table are
      // its own exception.
      if (m.unity == 64 && (n == 7 || n == 8)) continue;
      // Mirrored taps make the filter treat left and right alike: output 15 - n weighs the columns
      // in the opposite order to output n.
      for (int j = 0; j < 10; ++j) EXPECT_EQ((*m.taps)[n][j], (*m.taps)[15 - n][9 - j]) << m.name << " " << n << "," << j;
    }
  }
}

TEST(BlockUpscale, ConstantBlocksStayConstant) {
  for (const auto& m : kMethods)
    for (int v : {0, 1, 100, 254, 255}) {
      Result r;
      r.Run(m.fn, Flat(static_cast<uint8_t>(v)));
      for (int k = 0; k < 4; ++k)
        for (int line = 0; line < 10; ++line)
          for (int col = 0; col < 10; ++col) {
            const bool edgeColumn = col == 0 || col == 9;
            const int want = edgeColumn ? 0xEE : (line == 0 || line == 9) ? 0 : v;
            ASSERT_EQ(r.q[k][line * 10 + col], want) << m.name << " v " << v << " block " << k << " " << line << "," << col;
          }
    }
  for (int v : {0, 77, 255}) {
    Block a = Flat(0xEE), b = Flat(0xEE);
    C_Scale2Block_10X10_X2_UPV(Flat(static_cast<uint8_t>(v)).data(), a.data(), b.data());
    for (int i = 0; i < 100; ++i) {
      const int line = i / 10;
      ASSERT_EQ(a[i], line == 0 || line == 9 ? 0xEE : v) << "UPV upper " << i;
      ASSERT_EQ(b[i], line == 0 || line == 9 ? 0xEE : v) << "UPV lower " << i;
    }
    a = Flat(0xEE);
    b = Flat(0xEE);
    C_Scale2Block_10X10_X2_UPH(Flat(static_cast<uint8_t>(v)).data(), a.data(), b.data());
    for (int i = 0; i < 100; ++i) {
      const int col = i % 10;
      // The horizontal pass is the reverse case: all ten lines are written, but only columns 1 to
      // 8.
      ASSERT_EQ(a[i], col == 0 || col == 9 ? 0xEE : v) << "UPH left " << i;
      ASSERT_EQ(b[i], col == 0 || col == 9 ? 0xEE : v) << "UPH right " << i;
    }
  }
}

Block BrightRing() {
  Block b = Flat(255);
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) b[r * 10 + c] = 0;
  return b;
}

using Line16 = std::array<int, 16>;

// Builds a symmetric line of 16 expected outputs: positions 0 and 15, then 1 and 14, then the
// twelve between them.
Line16 Ends(int outer, int inner, int middle) {
  Line16 l;
  l.fill(middle);
  l[0] = l[15] = outer;
  l[1] = l[14] = inner;
  return l;
}

TEST(BlockUpscale, ABrightRingReachesOnlyTheOutermostOutputs) {
  Result up;
  up.Run(ScaleBlock_10X10_X2_4_UP_C, BrightRing());
  // These values fit a border weight of 3/16 at output 0 and -3/16 at output 1. Along an edge 255
  // * 3/16 is 47.8, so 48; in the corner 1 - (13/16)^2 is 87/256, giving 87; beside it 1 -
  // (13/16)(19/16) is 9/256, giving 9. Negative results clamp to 0.
  EXPECT_EQ(up.Line(0), Ends(87, 9, 48));
  EXPECT_EQ(up.Line(1), Ends(9, 0, 0));
  for (int y = 2; y <= 13; ++y) EXPECT_EQ(up.Line(y), Ends(48, 0, 0)) << y;
  EXPECT_EQ(up.Line(14), up.Line(1));
  EXPECT_EQ(up.Line(15), up.Line(0));

  Result lb;
  lb.Run(ScaleBlock_10X10_X2_4_UP_LB_C, BrightRing());
  // Here the border weights fit 8/16 and 3/16: 127.5 rounds to 128, the corner is 255 * 3/4 = 191,
  // and its neighbour is 255 * 19/32 = 151.
  EXPECT_EQ(lb.Line(0), Ends(191, 151, 128));
  EXPECT_EQ(lb.Line(1), Ends(151, 87, 48));
  for (int y = 2; y <= 13; ++y) EXPECT_EQ(lb.Line(y), Ends(128, 48, 0)) << y;
}

TEST(BlockUpscale, SharpEdgesClampToTheByteRange) {
  // Dark left half, bright right half: the filters overshoot on both sides.
  Block in;
  // Columns 1 to 4 feed outputs 0 to 7, so the edge lies between outputs 7 and 8. All lines are
  // equal, which leaves the vertical filter without effect.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) in[r * 10 + c] = c <= 4 ? 0 : 255;
  Result r;
  r.Run(ScaleBlock_10X10_X2_4_UP_C, in);
  // X = 6 weighs -3 on column 5 and 1 on column 6 (sum -510 before the
  // clamp), X = 9 weighs 15 and 3 on columns 5 and 6 (4,590).
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(r.At(y, 6), 0) << y;
    EXPECT_EQ(r.At(y, 9), 255) << y;
  }
}

TEST(BlockUpscale, OneDirectionPassesComposeToTheTwoDimensionalMethod) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 200; ++trial) {
    Block in;
    // Values run from 64 to 191. With weights 1, -3, 15 and 3 over 16, one pass stays within about
    // 40 to 215 and the second within about 7 to 248.
    for (auto& p : in) p = static_cast<uint8_t>(64 + rng() % 128);  // no overshoot reaches the clamp
    Result full;
    full.Run(ScaleBlock_10X10_X2_4_UP_C, in);
    Block upper = Flat(128), lower = Flat(128);
    C_Scale2Block_10X10_X2_UPV(in.data(), upper.data(), lower.data());
    std::array<Block, 4> parts;
    parts.fill(Flat(0));
    C_Scale2Block_10X10_X2_UPH(upper.data(), parts[0].data(), parts[1].data());
    C_Scale2Block_10X10_X2_UPH(lower.data(), parts[2].data(), parts[3].data());
    for (int k = 0; k < 4; ++k)
      for (int line = 1; line <= 8; ++line)
        for (int col = 1; col <= 8; ++col) {
          const int i = line * 10 + col;
          // The separate passes store bytes in between, so they round once more than a single
          // calculation would; a difference of one is allowed for that.
          ASSERT_LE(std::abs(parts[k][i] - full.q[k][i]), 1) << trial << " block " << k << " " << line << "," << col;
        }
  }
}

}  // namespace
