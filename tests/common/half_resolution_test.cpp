// Half-resolution block reconstruction and 2:1 plane resampling.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/half_resolution.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"

namespace {

// A 16x16 area inside a bigger plane: two lines above it, one column to its
// left, and a border of sentinel bytes all around that nothing may change.
struct Area {
  static constexpr int kPitch = 24;
  static constexpr int kTop = 3;   // lines above the area in the buffer
  static constexpr int kLeft = 3;  // columns left of the area
  Area() : buf(kPitch * (kTop + 16 + 2), kSentinel) {}
  uint8_t* origin() { return buf.data() + kTop * kPitch + kLeft; }
  uint8_t& at(int y, int x) { return origin()[y * kPitch + x]; }
  // Surroundings the operations read: rows -1 and -2 over the area's width,
  // column -1 over its height.
  void SetSurroundings(int above, int left) {
    for (int x = 0; x < 16; ++x) at(-1, x) = at(-2, x) = static_cast<uint8_t>(above);
    for (int y = 0; y < 16; ++y) at(y, -1) = static_cast<uint8_t>(left);
  }
  void Fill(int v) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) at(y, x) = static_cast<uint8_t>(v);
  }
  // Everything outside the area is as `before` had it.
  void ExpectOnlyAreaChanged(const std::vector<uint8_t>& before) {
    for (int i = 0; i < static_cast<int>(buf.size()); ++i) {
      const int line = i / kPitch - kTop, col = i % kPitch - kLeft;
      if (line >= 0 && line < 16 && col >= 0 && col < 16) continue;
      EXPECT_EQ(buf[i], before[i]) << "line " << line << " col " << col;
    }
  }
  static constexpr uint8_t kSentinel = 0xA5;
  std::vector<uint8_t> buf;
};

std::array<int16_t, 64> Flat(int v) {
  std::array<int16_t, 64> s;
  s.fill(static_cast<int16_t>(v));
  return s;
}

TEST(ScaledBlock, FlatGreyStaysGrey) {
  for (int order : {1, 0}) {
    Area a;
    a.SetSurroundings(128, 128);
    const auto before = a.buf;
    Put8x8ScaledBlock(a.origin(), Flat(128).data(), Area::kPitch, order);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(a.at(y, x), 128) << order << " " << y << "," << x;
    a.ExpectOnlyAreaChanged(before);
  }
}

TEST(ScaledBlock, WhiteAgainstBlackNeighbours) {
  // out(0,0) = (0 + 0 + 7650 + 16) >> 5 = 239; along the first row
  // (239 + 7666) >> 5 = 247 and it stays there; inside, with both neighbours
  // 247 or more, (494 + 7666) >> 5 = 255.
  struct Expect {
    int y, x, frame, field;
  } expect[] = {
      {0, 0, 239, 239}, {0, 1, 247, 247}, {0, 15, 247, 247},
      {1, 0, 247, 239},  // field order: row 1 is smoothed against row -1, not row 0
      {1, 1, 255, 247}, {2, 0, 247, 247}, {2, 1, 255, 255}, {15, 15, 255, 255},
  };
  for (int order : {1, 0}) {
    Area a;
    a.SetSurroundings(0, 0);
    Put8x8ScaledBlock(a.origin(), Flat(255).data(), Area::kPitch, order);
    for (const Expect& e : expect)
      EXPECT_EQ(a.at(e.y, e.x), order == 1 ? e.frame : e.field) << "order " << order << " " << e.y << "," << e.x;
  }
}

TEST(ScaledBlock, Clamping) {
  Area a;
  a.SetSurroundings(0, 0);
  Put8x8ScaledBlock(a.origin(), Flat(-40).data(), Area::kPitch, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(a.at(y, x), 0);

  Area b;
  b.SetSurroundings(250, 250);
  b.Fill(250);
  Add8x8ScaledBlock(b.origin(), Flat(20).data(), Area::kPitch, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(b.at(y, x), 255);

  // A residual far outside any real range still clamps.
  Area c;
  c.SetSurroundings(0, 0);
  c.Fill(0);
  Add8x8ScaledBlock(c.origin(), Flat(-32768).data(), Area::kPitch, 0);
  Add8x8ScaledBlock(c.origin(), Flat(32767).data(), Area::kPitch, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(c.at(y, x), 255);
}

TEST(ScaledBlock, ZeroResidualOnFlatPredictionKeepsIt) {
  for (int order : {1, 0}) {
    Area a;
    a.SetSurroundings(90, 90);
    a.Fill(90);
    Add8x8ScaledBlock(a.origin(), Flat(0).data(), Area::kPitch, order);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(a.at(y, x), 90);
  }
}

TEST(ScaledBlock, EveryOrderByteButOneIsFieldOrder) {
  std::mt19937 rng(3);
  std::array<int16_t, 64> s;
  for (auto& v : s) v = static_cast<int16_t>(rng() % 256);
  auto run = [&](int order) {
    Area a;
    a.SetSurroundings(10, 200);
    Put8x8ScaledBlock(a.origin(), s.data(), Area::kPitch, order);
    return a.buf;
  };
  const auto field = run(0);
  EXPECT_NE(run(1), field);
  for (int order : {2, 3, 255, -1}) EXPECT_EQ(run(order), field) << order;
}

// The strips give the frame-order block when stacked (eight calls, one per
// sample row, each against the two rows written before it), and the
// field-order block when each field is built at a doubled pitch: top field
// rows 4r and 4r + 2 from sample row r, bottom field rows 4r + 1 and 4r + 3
// from sample row 4 + r.
class StripEquivalence : public ::testing::TestWithParam<bool> {};

TEST_P(StripEquivalence, BlockEqualsItsStrips) {
  const bool add = GetParam();
  std::mt19937 rng(add ? 11 : 12);
  for (int trial = 0; trial < 50; ++trial) {
    std::array<int16_t, 64> s;
    for (auto& v : s) v = static_cast<int16_t>(add ? static_cast<int>(rng() % 161) - 80 : static_cast<int>(rng() % 300) - 20);
    Area ref;
    for (auto& b : ref.buf) b = static_cast<uint8_t>(rng());
    for (int order : {1, 0}) {
      Area whole = ref, strips = ref;
      const auto before = ref.buf;
      if (add)
        Add8x8ScaledBlock(whole.origin(), s.data(), Area::kPitch, order);
      else
        Put8x8ScaledBlock(whole.origin(), s.data(), Area::kPitch, order);
      auto strip = [&](uint8_t* dst, const int16_t* row, int pitch) {
        if (add)
          Add16x2Line(dst, row, pitch);
        else
          Put16x2Line(dst, row, pitch);
      };
      if (order == 1) {
        for (int r = 0; r < 8; ++r) strip(&strips.at(2 * r, 0), &s[8 * r], Area::kPitch);
      } else {
        for (int r = 0; r < 4; ++r) {
          strip(&strips.at(4 * r, 0), &s[8 * r], 2 * Area::kPitch);
          strip(&strips.at(4 * r + 1, 0), &s[8 * (4 + r)], 2 * Area::kPitch);
        }
      }
      ASSERT_EQ(whole.buf, strips.buf) << "trial " << trial << " order " << order;
      whole.ExpectOnlyAreaChanged(before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PutAndAdd, StripEquivalence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Add") : std::string("Put"); });

TEST(ScaledBlock, FieldOrderTakesSampleRowsByField) {
  // Sample rows 0..3 at 40, rows 4..7 at 200, surroundings matching each
  // field: in field order every top-field row (even) settles at 40 and every
  // bottom-field row at 200; frame order would mix them.
  std::array<int16_t, 64> s;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) s[8 * r + c] = static_cast<int16_t>(r < 4 ? 40 : 200);
  Area a;
  for (int x = 0; x < 16; ++x) {
    a.at(-2, x) = 40;
    a.at(-1, x) = 200;
  }
  for (int y = 0; y < 16; ++y) a.at(y, -1) = (y & 1) ? 200 : 40;
  Put8x8ScaledBlock(a.origin(), s.data(), Area::kPitch, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(a.at(y, x), (y & 1) ? 200 : 40) << y << "," << x;
}

TEST(ScaledBlock, SingleRuleOperations) {
  struct Case {
    int c, a, b, appr1, appr2;
  } cases[] = {
      {255, 0, 0, 239, 223},      // (7650 + 16) >> 5; (3570 + 8) >> 4
      {128, 128, 128, 128, 128},
      {-40, 0, 0, 0, 0},
      {300, 255, 255, 255, 255},
      {100, 131, 100, 101, 102},  // (3000 + 231 + 16) >> 5; (1400 + 231 + 8) >> 4
      {0, 8, 0, 0, 1},            // (8 + 16) >> 5; (8 + 8) >> 4: the halfway sum rounds up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(APPR1(c.c, c.a, c.b), c.appr1) << c.c << " " << c.a << " " << c.b;
    EXPECT_EQ(APPR2(c.c, c.a, c.b), c.appr2) << c.c << " " << c.a << " " << c.b;
  }
  EXPECT_EQ(CheckScaleBlock(), 0);
}

// ---------------------------------------------------------------------------
// Plane resampling.

TEST(Resample, SubsampleRoundsWithOffsetOne) {
  struct Case {
    std::array<uint8_t, 4> square;  // (0,0) (0,1) (1,0) (1,1)
    int out;
  } cases[] = {{{1, 1, 1, 2}, 1}, {{1, 2, 2, 2}, 2}, {{0, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 0},
               {{0, 1, 1, 1}, 1}, {{255, 255, 255, 255}, 255}, {{0, 255, 255, 255}, 191}};
  for (const Case& c : cases) {
    const uint8_t src[4] = {c.square[0], c.square[1], c.square[2], c.square[3]};
    uint8_t dst = 0;
    SubsampleChannel(src, &dst, 2, 2);
    EXPECT_EQ(dst, c.out);
  }
}

TEST(Resample, SubsampleLayoutAndOddSizes) {
  // 5x3 source: a 2x1 result packed with pitch 2; the last column and row are
  // dropped and never read (guard page right after the 15 source bytes).
  zorl::test::GuardBuffer src(15);
  const uint8_t values[15] = {10, 20, 30, 40, 99, 50, 60, 70, 80, 99, 99, 99, 99, 99, 99};
  std::memcpy(src.data(), values, 15);
  zorl::test::GuardBuffer dst(2);
  SubsampleChannel(src.data(), dst.data(), 5, 3);
  EXPECT_EQ(dst.data()[0], (10 + 20 + 50 + 60 + 1) >> 2);
  EXPECT_EQ(dst.data()[1], (30 + 40 + 70 + 80 + 1) >> 2);

  // 4x4 source gives 2x2 at pitch 2.
  uint8_t s4[16];
  for (int i = 0; i < 16; ++i) s4[i] = static_cast<uint8_t>(4 * i);
  uint8_t d4[4];
  SubsampleChannel(s4, d4, 4, 4);
  EXPECT_EQ(d4[0], (0 + 4 + 16 + 20 + 1) >> 2);
  EXPECT_EQ(d4[1], (8 + 12 + 24 + 28 + 1) >> 2);
  EXPECT_EQ(d4[2], (32 + 36 + 48 + 52 + 1) >> 2);
  EXPECT_EQ(d4[3], (40 + 44 + 56 + 60 + 1) >> 2);
}

TEST(Resample, UpsampleReplicates) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 3x2 half-size plane
  zorl::test::GuardBuffer dst(24);            // 6x4 full size
  UpsampleChannel(src, dst.data(), 6, 4);
  const uint8_t expected[24] = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
  EXPECT_EQ(0, std::memcmp(dst.data(), expected, 24));

  // Odd destination sizes leave the last column and row alone.
  uint8_t d[15];
  std::memset(d, 9, sizeof d);
  UpsampleChannel(src, d, 5, 3);
  const uint8_t e5[15] = {1, 1, 2, 2, 9, 1, 1, 2, 2, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(0, std::memcmp(d, e5, 15));
}

TEST(Resample, ImageFormsUseHalfSizeChroma) {
  // 8x4 luma, 4x2 chroma; guard pages right after each plane show that the
  // chroma planes are processed with half the width and height.
  const int W = 8, H = 4;
  zorl::test::GuardBuffer sy(W * H), su(W * H / 4), sv(W * H / 4);
  zorl::test::GuardBuffer dy(W * H / 4), du(W * H / 16), dv(W * H / 16);
  for (int i = 0; i < W * H; ++i) sy.data()[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < W * H / 4; ++i) {
    su.data()[i] = static_cast<uint8_t>(100 + i);
    sv.data()[i] = static_cast<uint8_t>(200 + i);
  }
  SubsampleImage(sy.data(), su.data(), sv.data(), dy.data(), du.data(), dv.data(), W, H);
  EXPECT_EQ(dy.data()[0], (0 + 1 + 8 + 9 + 1) >> 2);
  EXPECT_EQ(dy.data()[7], (22 + 23 + 30 + 31 + 1) >> 2);
  EXPECT_EQ(du.data()[0], (100 + 101 + 104 + 105 + 1) >> 2);
  EXPECT_EQ(du.data()[1], (102 + 103 + 106 + 107 + 1) >> 2);
  EXPECT_EQ(dv.data()[1], (202 + 203 + 206 + 207 + 1) >> 2);

  zorl::test::GuardBuffer uy(W * H), uu(W * H / 4), uv(W * H / 4);
  UpsampleImage(dy.data(), du.data(), dv.data(), uy.data(), uu.data(), uv.data(), W, H);
  EXPECT_EQ(uy.data()[W + 1], dy.data()[0]);
  EXPECT_EQ(uy.data()[3 * W + 7], dy.data()[7]);
  EXPECT_EQ(uu.data()[0], du.data()[0]);
  EXPECT_EQ(uu.data()[4 + 3], du.data()[1]);
  EXPECT_EQ(uv.data()[7], dv.data()[1]);
}

TEST(Resample, HorizontalHalving) {
  // Two rows of 5 with source pitch 6 into pitch 3; the odd last pixel drops.
  const uint8_t src[12] = {0, 1, 10, 20, 7, 0, 255, 254, 3, 3, 7, 0};
  uint8_t dst[6];
  std::memset(dst, 77, sizeof dst);
  EXPECT_EQ(Scale_DLH(src, dst, 5, 2, 6, 3), 6);
  const uint8_t expected[6] = {1, 15, 77, 255, 3, 77};
  EXPECT_EQ(0, std::memcmp(dst, expected, 6));
}

TEST(Resample, HorizontalDoubling) {
  const uint8_t src[8] = {10, 20, 25, 0, 100, 101, 255, 0};  // two rows of 3, pitch 4
  uint8_t dst[14];
  std::memset(dst, 77, sizeof dst);
  EXPECT_EQ(Scale_ULH(src, dst, 3, 2, 4, 7), 14);
  // out[2k + 1] = src[k], out[2k] = rounded mean of src[k - 1] and src[k],
  // out[0] = src[0]: the last pixel is the last source pixel and the one
  // before it the mean of the last two.
  const uint8_t expected[14] = {10, 10, 15, 20, 23, 25, 77, 100, 100, 101, 101, 178, 255, 77};
  EXPECT_EQ(0, std::memcmp(dst, expected, 14));

  // In place: the row is rebuilt from its end, so it may double itself.
  uint8_t row[6] = {10, 20, 25, 0, 0, 0};
  Scale_ULH(row, row, 3, 1, 6, 6);
  EXPECT_EQ(0, std::memcmp(row, expected, 6));
}

}  // namespace
