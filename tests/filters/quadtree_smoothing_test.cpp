// The range map and the quad-tree driven ring smoothing and blending.
#include "Lib/filters/quadtree_smoothing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Lib/filters/picture_blend.h"
#include "tests/filters/pooled_instance.h"

namespace {

using Buffer = std::vector<uint16_t>;

Buffer NoiseBuffer(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Buffer b(std::size_t(width) * height);
  for (auto& v : b) v = uint16_t(256 * (100 + rng() % 50));
  return b;
}

TEST(RangMap, FlatPicturesAreUniformAtTheTop) {
  for (auto [w, h] : {std::pair{16, 16}, std::pair{17, 9}, std::pair{1, 1}, std::pair{721, 577}}) {
    Buffer flat(std::size_t(w) * h, 5000);
    RangMap map;
    FillRangMap(map, flat.data(), w, h, 0);
    EXPECT_EQ(map.Columns, (w + 1) / 2);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(Rang_Map_At(map, x, y), 3) << w << "x" << h << " " << x << "," << y;
    EXPECT_EQ(Rang_Map_At(map, w, 0), 0);
    EXPECT_EQ(Rang_Map_At(map, -1, 0), 0);
  }
}

TEST(RangMap, SplitsAroundADisturbance) {
  // One value raised in the 8x8 at (0, 0), at pixel (5, 2): its 4x4 quarter
  // (4, 0) splits; the 2x2 cell (4, 2) holding it has level 0, the other
  // cells of that quarter level 1; the other quarters level 2; the next 8x8
  // region level 3.
  Buffer b(16 * 8, 1000);
  b[2 * 16 + 5] = 1100;
  RangMap map;
  FillRangMap(map, b.data(), 16, 8, 50);
  EXPECT_EQ(Rang_Map_At(map, 5, 2), 0);
  EXPECT_EQ(Rang_Map_At(map, 4, 3), 0);
  EXPECT_EQ(Rang_Map_At(map, 6, 2), 1);
  EXPECT_EQ(Rang_Map_At(map, 4, 0), 1);
  EXPECT_EQ(Rang_Map_At(map, 0, 0), 2);
  EXPECT_EQ(Rang_Map_At(map, 3, 7), 2);
  EXPECT_EQ(Rang_Map_At(map, 8, 0), 3);
  FillRangMap(map, b.data(), 16, 8, 100);  // within the threshold: all uniform
  EXPECT_EQ(Rang_Map_At(map, 5, 2), 3);
}

TEST(QuadTreeSmoothing, RingPassUsesTheValuesBeforeThePass) {
  // 4x4 area, side-2 ring at (1, 1) holding 1600 at its top-left: every
  // ring value is k(x) of the old values.
  Buffer area(16, 0);
  area[5] = 1600;
  Spiral_Filter_One_Turn_Short(area.data() + 5, 2, 4);
  EXPECT_EQ(area, (Buffer{0, 0, 0, 0, 0, 400, 200, 0, 0, 200, 100, 0, 0, 0, 0, 0}));
}

TEST(QuadTreeSmoothing, FlatBuffersStayFlat) {
  const int32_t w = 40, h = 24;
  Buffer flat(w * h, 33 * 256);
  RangMap map;
  FillRangMap(map, flat.data(), w, h, 0);
  for (int32_t y = 0; y < h; y += 8)
    for (int32_t x = 0; x < w; x += 8) Spiral_Filter_Short(map, x, y, 3, flat.data(), w, h);
  EXPECT_EQ(flat, Buffer(w * h, 33 * 256));
}

TEST(QuadTreeSmoothing, UniformRegionsAwayFromTheBorderAreSmoothed) {
  const int32_t w = 32, h = 32;
  const Buffer src = NoiseBuffer(w, h, 4);
  RangMap map;
  FillRangMap(map, src.data(), w, h, 0xffff);  // every 8x8 region uniform
  Buffer b = src;
  for (int32_t y = 0; y < h; y += 8)
    for (int32_t x = 0; x < w; x += 8) Spiral_Filter_Short(map, x, y, 3, b.data(), w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Regions touching the top or left border or reaching the right or
      // bottom border are left alone.
      const bool inner = x >= 8 && x < 24 && y >= 8 && y < 24;
      if (!inner) {
        ASSERT_EQ(b[y * w + x], src[y * w + x]) << x << "," << y;
      }
    }
  int changed = 0;
  for (int32_t y = 8; y < 24; ++y)
    for (int32_t x = 8; x < 24; ++x) changed += b[y * w + x] != src[y * w + x];
  EXPECT_GT(changed, 200);

  // Non-uniform everywhere (level 0): nothing is smoothed.
  FillRangMap(map, src.data(), w, h, -1);
  b = src;
  for (int32_t y = 0; y < h; y += 8)
    for (int32_t x = 0; x < w; x += 8) Spiral_Filter_Short(map, x, y, 3, b.data(), w, h);
  EXPECT_EQ(b, src);
}

TEST(QuadTreeSmoothing, CopySourceBlendsOnlyNonUniformCells) {
  for (auto [w, h] : {std::pair{24, 16}, std::pair{17, 9}}) {
    const auto plane = zorl::test::NoisePlane(w, h, 9);
    const Buffer smoothed = NoiseBuffer(w, h, 10);
    RangMap map;
    FillRangMap(map, smoothed.data(), w, h, -1);  // nothing uniform
    Buffer b = smoothed;
    for (int32_t y = 0; y < h; y += 8)
      for (int32_t x = 0; x < w; x += 8) Copy_Source(map, x, y, 3, b.data(), plane.data(), w, h, 7);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int i = y * w + x;
        ASSERT_EQ(b[i], Value_from_distance(x, y, 256 * plane[i], smoothed[i], 7)) << x << "," << y;
      }
    FillRangMap(map, smoothed.data(), w, h, 0xffff);  // everything uniform
    b = smoothed;
    for (int32_t y = 0; y < h; y += 8)
      for (int32_t x = 0; x < w; x += 8) Copy_Source(map, x, y, 3, b.data(), plane.data(), w, h, 7);
    EXPECT_EQ(b, smoothed);
  }
}

}  // namespace
