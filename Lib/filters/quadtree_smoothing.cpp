// Quad-tree driven ring smoothing and blending (see quadtree_smoothing.h).
#include "Lib/filters/quadtree_smoothing.h"

#include <algorithm>
#include <vector>

#include "Lib/filters/picture_blend.h"

// Smooths a 16-bit picture according to how flat each region is. FillRangMap records a quad-tree
// level per 2x2 cell, and both tree walks, Spiral_Filter_Short and Copy_Source, compare that level
// with their own to tell a uniform region from one to split. The first smooths uniform regions and
// the second blends plane pixels into cells that no region claimed, so they write different
// pixels. The map must be filled first, and a walk must start at level 3 or higher, aligned to its
// side, to recognise every region.
uint8_t Rang_Map_At(const RangMap& map, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= map.Width || y >= map.Height) return 0;
  return map.Level[static_cast<std::size_t>(x >> 1) + static_cast<std::size_t>(map.Columns) * (y >> 1)];
}

void FillRangMap(RangMap& map, const uint16_t* buffer, int32_t width, int32_t height, int32_t threshold) {
  map.Width = std::max(width, 0);
  map.Height = std::max(height, 0);
  map.Columns = (map.Width + 1) / 2;
  const int32_t cellRows = (map.Height + 1) / 2;
  map.Level.assign(static_cast<std::size_t>(map.Columns) * cellRows, 0);

  // The region is clipped to the picture, so one at the right or bottom edge is judged by the
  // pixels it really has. split only asks about regions that start inside, so at least one pixel
  // is read.
  auto uniform = [&](int32_t x0, int32_t y0, int32_t side) {
    int32_t lo = 0xffff, hi = 0;
    for (int32_t y = y0; y < std::min(y0 + side, height); ++y)
      for (int32_t x = x0; x < std::min(x0 + side, width); ++x) {
        const int32_t v = buffer[static_cast<std::ptrdiff_t>(y) * width + x];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    return hi - lo <= threshold;
  };
  auto mark = [&](int32_t x0, int32_t y0, int32_t side, uint8_t level) {
    for (int32_t cy = y0 / 2; cy < std::min((y0 + side) / 2, cellRows); ++cy)
      for (int32_t cx = x0 / 2; cx < std::min((x0 + side) / 2, map.Columns); ++cx)
        map.Level[static_cast<std::size_t>(cy) * map.Columns + cx] = level;
  };
  // Split top-down: the first (largest) uniform region holding a cell wins.
  auto split = [&](auto& self, int32_t x0, int32_t y0, int32_t level) -> void {
    if (x0 >= width || y0 >= height) return;
    const int32_t side = 1 << level;
    if (uniform(x0, y0, side)) {
      mark(x0, y0, side, static_cast<uint8_t>(level));
      return;
    }
    // A 2x2 cell that fails the test keeps the 0 written by assign.
    if (level == 1) return;
    const int32_t h = side / 2;
    self(self, x0, y0, level - 1);
    self(self, x0 + h, y0, level - 1);
    self(self, x0, y0 + h, level - 1);
    self(self, x0 + h, y0 + h, level - 1);
  };
  for (int32_t y = 0; y < height; y += 8)
    for (int32_t x = 0; x < width; x += 8) split(split, x, y, 3);
}

void Smart_Filter_Short(const uint16_t* buffer, std::ptrdiff_t index, int32_t stride, uint16_t*& cursor) {
  const uint16_t* p = buffer + index;
  const std::ptrdiff_t s = stride;
  // The weights 4, 4 x 2 and 4 x 1 add up to 16, so a flat area keeps its value and the result
  // fits 16 bits.
  const int32_t cross = p[-1] + p[1] + p[-s] + p[s];
  const int32_t diagonal = p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1];
  *cursor++ = static_cast<uint16_t>((4 * p[0] + 2 * cross + diagonal) >> 4);
}

void Smart_Filter_Short_ret(uint16_t* buffer, std::ptrdiff_t index, uint16_t*& cursor) { buffer[index] = *cursor++; }

namespace {

// Ring positions in the order of the pass: top row, bottom row, then the
// left and right columns between them.
template <typename F>
void ForEachRingPosition(int32_t side, int32_t stride, F visit) {
  const std::ptrdiff_t s = stride;
  const int32_t last = side - 1;
  for (int32_t i = 0; i < side; ++i) visit(static_cast<std::ptrdiff_t>(i));
  for (int32_t i = 0; i < side; ++i) visit(last * s + i);
  for (int32_t i = 1; i < last; ++i) {
    visit(i * s);
    visit(i * s + last);
  }
}

}  // namespace

void Spiral_Filter_One_Turn_Short(uint16_t* ring, int32_t side, int32_t stride) {
  if (side <= 0) return;
  // New values wait here until the ring is done, so no position reads a neighbour smoothed in this
  // pass. The walk makes 4 side - 4 visits from side 2 up and 2 visits for side 1, which the list
  // can hold.
  std::vector<uint16_t> list(static_cast<std::size_t>(4) * side);
  uint16_t* cursor = list.data();
  ForEachRingPosition(side, stride, [&](std::ptrdiff_t at) { Smart_Filter_Short(ring, at, stride, cursor); });
  cursor = list.data();
  // The list holds no positions, so this walk must visit them in the same order as the one above.
  ForEachRingPosition(side, stride, [&](std::ptrdiff_t at) { Smart_Filter_Short_ret(ring, at, cursor); });
}

void Spiral_Filter_Down_Short(uint16_t* ring, int32_t side, int32_t limit, int32_t stride) {
  // Side 8 with limit 2 runs rings of 8, 6, 4 and 2, each starting one row and column further in
  // and reading the outer ring already smoothed.
  for (; side >= limit && side > 0; side -= 2, ring += stride + 1) Spiral_Filter_One_Turn_Short(ring, side, stride);
}

void Spiral_Filter_Short(const RangMap& map, int32_t x, int32_t y, int32_t level, uint16_t* buffer, int32_t width,
                         int32_t height) {
  if (x < 0 || y < 0 || x >= width || y >= height || level < 1) return;
  const int32_t side = 1 << std::min(level, 30);
  if (level <= 3 && Rang_Map_At(map, x, y) == level) {
    // Uniform region: smoothed unless its ring would reach past the picture.
    if (x == 0 || y == 0 || x + side >= width || y + side >= height || side == 1) return;
    // The outer ring reads one pixel beyond the region: a side-8 region at x = 8 needs column 16,
    // hence a width of at least 17.
    Spiral_Filter_Down_Short(buffer + static_cast<std::ptrdiff_t>(y) * width + x, side, 2, width);
    return;
  }
  if (level == 1) return;
  const int32_t h = side / 2;
  Spiral_Filter_Short(map, x, y, level - 1, buffer, width, height);
  Spiral_Filter_Short(map, x + h, y, level - 1, buffer, width, height);
  Spiral_Filter_Short(map, x, y + h, level - 1, buffer, width, height);
  Spiral_Filter_Short(map, x + h, y + h, level - 1, buffer, width, height);
}

void Copy_Source(const RangMap& map, int32_t x, int32_t y, int32_t level, uint16_t* buffer, const uint8_t* plane,
                 int32_t width, int32_t height, int32_t mask) {
  if (x < 0 || y < 0 || x >= width || y >= height || level < 1) return;
  if (level < 4 && Rang_Map_At(map, x, y) == level) return;
  if (level == 1) {
    for (int32_t py = y; py < std::min(y + 2, height); ++py)
      for (int32_t px = x; px < std::min(x + 2, width); ++px) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(py) * width + px;
        // With mask 7, pixel (0, 0) has o = 18 and t = 36, so plane pixel 100 (25600) and buffer
        // value 20000 give 22800; pixel (3, 3) has o = 0 and takes 25600.
        const int32_t v = Value_from_distance(px, py, 256 * plane[at], buffer[at], mask);
        buffer[at] = static_cast<uint16_t>(std::clamp(v, 0, 0xffff));
      }
    return;
  }
  const int32_t h = 1 << (std::min(level, 30) - 1);
  Copy_Source(map, x, y, level - 1, buffer, plane, width, height, mask);
  Copy_Source(map, x + h, y, level - 1, buffer, plane, width, height, mask);
  Copy_Source(map, x, y + h, level - 1, buffer, plane, width, height, mask);
  Copy_Source(map, x + h, y + h, level - 1, buffer, plane, width, height, mask);
}
