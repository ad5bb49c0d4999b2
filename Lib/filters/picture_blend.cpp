// Whole-picture distance blend (see picture_blend.h). The half-resolution
// and smoothed pictures are sized from the plane for each call, so any
// picture size works and concurrent calls share nothing.
#include "Lib/filters/picture_blend.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

inline int64_t Distance(int32_t v, int32_t mask) {
  const int32_t half = mask >> 1;
  const int32_t m = v & mask;
  return m <= half ? half - m : m - half - 1;
}

// o and t of the blend at (x, y); t = 0 for masks below 2.
inline void BlendWeights(int32_t x, int32_t y, int32_t mask, int64_t& o, int64_t& t) {
  const int64_t dx = Distance(x, mask), dy = Distance(y, mask);
  const int64_t half = mask >> 1;
  o = dx * dx + dy * dy;
  t = 4 * half * half;
}

}  // namespace

int32_t Value_from_distance(int32_t x, int32_t y, int32_t c, int32_t f, int32_t mask) {
  int64_t o, t;
  BlendWeights(x, y, mask, o, t);
  if (t == 0) return c;
  return static_cast<int32_t>((f * o + c * (t - o)) / t);
}

void Expand_Buffer(uint16_t* output, uint16_t* input, int32_t inWidth, int32_t inHeight) {
  if (inWidth <= 0 || inHeight <= 0) return;
  const std::ptrdiff_t s = inWidth;
  for (int32_t r = 1; r < inHeight - 1; ++r)
    for (int32_t c = 1; c < inWidth - 1; ++c) {
      uint16_t* p = input + r * s + c;
      const int32_t cross = p[-1] + p[1] + p[-s] + p[s];
      const int32_t diagonal = p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1];
      *p = static_cast<uint16_t>((4 * p[0] + 2 * cross + diagonal) >> 4);
    }

  const std::ptrdiff_t os = 2 * s;
  for (int32_t r = 0; r < inHeight; ++r)
    for (int32_t c = 0; c < inWidth; ++c) {
      const uint16_t* p = input + r * s + c;
      uint16_t* out = output + 2 * r * os + 2 * c;
      const bool edge = r == 0 || c == 0 || r == inHeight - 1 || c == inWidth - 1;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          uint16_t v = p[0];
          if (!edge) {
            // Neighbours on the side away from this output pixel.
            const std::ptrdiff_t vy = dy == 0 ? s : -s;
            const std::ptrdiff_t vx = dx == 0 ? 1 : -1;
            const int32_t sum = 25 * p[0] + p[vy + vx] - 5 * p[vx] - 5 * p[vy];
            v = sum < 0 ? 0 : sum > 0xfffff ? 0xffff : static_cast<uint16_t>(sum >> 4);
          }
          out[dy * os + dx] = v;
        }
    }
}

void Copy_Source_2(const uint16_t* smoothed, uint8_t* plane, int32_t width, int32_t height, int32_t mask) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      int64_t o, t;
      BlendWeights(x, y, mask, o, t);
      if (t == 0) return;  // no block centre to keep: nothing to blend
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + x;
      const int64_t v = ((smoothed[at] * o + 256 * int64_t{plane[at]} * (t - o)) / t) >> 8;
      plane[at] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    }
}

void Filter_Total_Buffer(uint8_t* plane, int32_t width, int32_t height, int32_t mask) {
  const int32_t hw = width / 2, hh = height / 2;
  if (hw <= 0 || hh <= 0) return;
  std::vector<uint16_t> half(static_cast<std::size_t>(hw) * hh);
  for (int32_t i = 0; i < hh; ++i)
    for (int32_t j = 0; j < hw; ++j) {
      const uint8_t* p = plane + static_cast<std::ptrdiff_t>(2 * i) * width + 2 * j;
      half[static_cast<std::size_t>(i) * hw + j] = static_cast<uint16_t>(64 * (p[0] + p[1] + p[width] + p[width + 1]));
    }
  std::vector<uint16_t> expanded(static_cast<std::size_t>(2 * hw) * (2 * hh));
  Expand_Buffer(expanded.data(), half.data(), hw, hh);

  // The smoothed picture at the plane's size; an odd last column or row
  // holds the plane's own pixels, which the blend leaves as they are.
  std::vector<uint16_t> smoothed(static_cast<std::size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      smoothed[at] = (x < 2 * hw && y < 2 * hh) ? expanded[static_cast<std::size_t>(y) * (2 * hw) + x]
                                                 : static_cast<uint16_t>(256 * plane[at]);
    }
  Copy_Source_2(smoothed.data(), plane, width, height, mask);
}
