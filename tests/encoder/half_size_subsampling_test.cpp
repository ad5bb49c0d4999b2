// Half-size input subsampling: its tables, the sharpening's clamp, the
// decimation's last line, flat pictures, wide pictures and refused sizes.
#include "Lib/encoder/half_size_subsampling.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

// Its own names, apart from the files compiled in the same unit.
namespace half_size_subsampling_test {

namespace {

// A plane with the one readable byte after it that decimation reads.
std::vector<uint8_t> Plane(int32_t rows, int32_t width, uint8_t value, uint8_t after = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(rows) * width + 1, value);
  p.back() = after;
  return p;
}

uint8_t At(const std::vector<uint8_t>& p, int32_t width, int32_t r, int32_t c) {
  return p[static_cast<size_t>(r) * width + c];
}

}  // namespace

TEST(HalfSizeSubsampling, TablesOfTheTwoStrengths) {
  InitSubsampleImageMsk(0, 0);
  EXPECT_EQ(MaxDispPre(), 961);
  EXPECT_EQ(MaxDispPost(), 361);
  for (const auto& t : {FilterAdaptiveTablePre(), FilterAdaptiveTablePost()}) {
    EXPECT_EQ(t[0][0], 455);
    EXPECT_EQ(t[0][2], 455);
  }
  // Building again changes nothing.
  const int32_t pre = FilterAdaptiveTablePre()[500][0];
  InitSubsampleImageMsk(1, 2);
  EXPECT_EQ(FilterAdaptiveTablePre()[500][0], pre);
  ReleaseSubsampleImageMsk();
  EXPECT_EQ(MaxDispPre(), 961);
}

TEST(HalfSizeSubsampling, SharpeningClampsTheInterior) {
  const int32_t rows = 6, width = 7;
  const struct {
    uint8_t value;
    uint8_t interior;
  } flat[] = {{0, 16}, {255, 243}, {128, 128}, {16, 16}, {243, 243}, {60, 60}};
  for (const auto& c : flat) {
    auto p = Plane(rows, width, c.value);
    Sharpent_Msk(p.data(), rows, width);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t x = 0; x < width; ++x) {
        const bool border = r == 0 || r == rows - 1 || x == 0 || x == width - 1;
        EXPECT_EQ(At(p, width, r, x), border ? c.value : c.interior) << int{c.value} << " at " << r << "," << x;
      }
    }
  }
  // One bright sample among zeros: 243 itself, 16 beside it.
  auto p = Plane(5, 5, 0);
  p[2 * 5 + 2] = 255;
  Sharpent_Msk(p.data(), 5, 5);
  EXPECT_EQ(At(p, 5, 2, 2), 243);
  for (const auto& n : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}, {1, 1}, {3, 3}}) {
    EXPECT_EQ(At(p, 5, n.first, n.second), 16);
  }
  // Too small to have an interior.
  for (const auto& s : {std::pair{2, 8}, {8, 2}}) {
    auto q = Plane(s.first, s.second, 0);
    Sharpent_Msk(q.data(), s.first, s.second);
    EXPECT_EQ(q, Plane(s.first, s.second, 0));
  }
}

TEST(HalfSizeSubsampling, LastOutputLineWeighsTwoLines) {
  // Source of 8 x 8 whose last two lines are 100: the last output line is
  // 100 but for its last sample, which also weighs the byte after the plane.
  const int32_t w = 8, h = 8;
  for (const auto& c : {std::pair<uint8_t, uint8_t>{0, 87}, {100, 100}}) {
    auto src = Plane(h, w, 0, c.first);
    for (int32_t i = (h - 2) * w; i < h * w; ++i) src[i] = 100;
    std::vector<uint8_t> dst(16, 0xEE);
    Reduce2_1HQ_Msk(src.data(), dst.data(), h, w);
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dst[12 + x], 100) << x;
    EXPECT_EQ(dst[15], c.second) << "byte after " << int{c.first};
    // The line above takes one quarter of line 6 through the 3x3 kernel.
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dst[8 + x], 25) << x;
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dst[x], 0) << x;
  }
}

TEST(HalfSizeSubsampling, FlatPicturesStayFlat) {
  // Sizes: a small one, and one whose full-size luma (4,352) and half-size
  // luma (2,176) outgrow the old fixed row and line buffers.
  const struct {
    int32_t w, h;
  } sizes[] = {{64, 48}, {4352, 32}};
  for (const auto& s : sizes) {
    for (const auto& v : {std::array<uint8_t, 3>{128, 128, 128}, {60, 200, 30}, {16, 243, 90}}) {
      auto Ys = Plane(s.h, s.w, v[0], v[0]);
      auto Us = Plane(s.h / 2, s.w / 2, v[1], v[1]);
      auto Vs = Plane(s.h / 2, s.w / 2, v[2], v[2]);
      std::vector<uint8_t> Yd(static_cast<size_t>(s.w / 2) * (s.h / 2), 1);
      std::vector<uint8_t> Ud(static_cast<size_t>(s.w / 4) * (s.h / 4), 1), Vd = Ud;
      ASSERT_EQ(SubsampleImageMsk(Ys.data(), Us.data(), Vs.data(), Yd.data(), Ud.data(), Vd.data(), s.w, s.h), 1);
      EXPECT_EQ(Yd, std::vector<uint8_t>(Yd.size(), v[0])) << s.w;
      EXPECT_EQ(Ud, std::vector<uint8_t>(Ud.size(), v[1])) << s.w;
      EXPECT_EQ(Vd, std::vector<uint8_t>(Vd.size(), v[2])) << s.w;
    }
  }
}

TEST(HalfSizeSubsampling, WidePicturesAreHalvedLikeNarrowOnes) {
  // A picture repeating every 64 columns, 4,352 wide: away from the edges
  // every output column equals its twin 32 columns to the left.
  const int32_t w = 4352, h = 32;
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> d(60, 200);
  std::vector<uint8_t> tile(64 * h);
  for (auto& v : tile) v = static_cast<uint8_t>(d(rng));
  auto Ys = Plane(h, w, 0);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) Ys[static_cast<size_t>(r) * w + c] = tile[r * 64 + c % 64];
  }
  auto Us = Plane(h / 2, w / 2, 128), Vs = Plane(h / 2, w / 2, 128);
  std::vector<uint8_t> Yd(static_cast<size_t>(w / 2) * (h / 2)), Ud(static_cast<size_t>(w / 4) * (h / 4)), Vd = Ud;
  ASSERT_EQ(SubsampleImageMsk(Ys.data(), Us.data(), Vs.data(), Yd.data(), Ud.data(), Vd.data(), w, h), 1);
  for (int32_t r = 0; r < h / 2; ++r) {
    for (int32_t c = 64; c < w / 2 - 64; ++c) {
      ASSERT_EQ(At(Yd, w / 2, r, c), At(Yd, w / 2, r, c - 32)) << r << "," << c;
    }
  }
}

TEST(HalfSizeSubsampling, RefusesSizesItCannotHalve) {
  auto Ys = Plane(16, 16, 50), Us = Plane(8, 8, 50), Vs = Plane(8, 8, 50);
  std::vector<uint8_t> Yd(64, 7), Ud(16, 7), Vd(16, 7);
  const int32_t sizes[][2] = {{0, 16}, {16, 0}, {14, 16}, {16, 6}, {-16, 16}, {2, 2}};
  for (const auto& s : sizes) {
    EXPECT_EQ(SubsampleImageMsk(Ys.data(), Us.data(), Vs.data(), Yd.data(), Ud.data(), Vd.data(), s[0], s[1]), 0)
        << s[0] << "x" << s[1];
  }
  EXPECT_EQ(Yd, std::vector<uint8_t>(64, 7));
  EXPECT_EQ(Ud, std::vector<uint8_t>(16, 7));
  EXPECT_EQ(Ys, Plane(16, 16, 50, 0));
}

}  // namespace half_size_subsampling_test
