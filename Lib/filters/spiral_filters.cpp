// Block post filters: ExtPostfilter and the spiral filters (see
// spiral_filters.h).
#include "Lib/filters/spiral_filters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Two independent smoothers for single blocks. ExtPostfilter computes each pixel from an unchanged
// copy of its window, so its order does not matter. Spiral_Filter widens the block and its border
// into a work area, runs ring passes inward and back outward there, and stores the result; its
// steps read values already written, so changing their order changes the output.
void ExtPostfilter(uint8_t* window, int32_t limit) {
  uint8_t copy[100];
  std::memcpy(copy, window, sizeof copy);
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const uint8_t* p = copy + 10 * r + c;
      const int32_t centre = p[0];
      const int32_t around = p[-11] + p[-10] + p[-9] + p[-1] + p[1] + p[9] + p[10] + p[11];
      // Centre 100 with all neighbours 164 gives (1312 + 5600 + 31) >> 6 = 108; a limit of 4 then
      // holds it at 104.
      int32_t v = (around + 56 * centre + 31) >> 6;
      v = std::max(v, centre - limit);
      v = std::min(v, centre + limit);
      window[10 * r + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

namespace {

// k(x) at p, in 64 bits: sixteen 8.24 values need more than 32.
inline void SmoothInPlace(uint32_t* p, std::ptrdiff_t stride) {
  // Widening the first operand makes the whole sum 64-bit.
  const uint64_t cross = uint64_t{p[-1]} + p[1] + p[-stride] + p[stride];
  const uint64_t diagonal = uint64_t{p[-stride - 1]} + p[-stride + 1] + p[stride - 1] + p[stride + 1];
  *p = static_cast<uint32_t>((4 * uint64_t{*p} + 2 * cross + diagonal) >> 4);
}

}  // namespace

void Spiral_Filter_One_Turn(uint32_t* ring, int32_t side, int32_t stride) {
  if (side <= 0) return;
  const std::ptrdiff_t s = stride;
  const int32_t last = side - 1;
  // The four runs share their end points, so each corner is smoothed twice in a turn.
  for (int32_t i = 0; i < side; ++i) SmoothInPlace(ring + i, s);                    // top, left to right
  for (int32_t i = 0; i < side; ++i) SmoothInPlace(ring + i * s + last, s);         // right, down
  for (int32_t i = last; i >= 0; --i) SmoothInPlace(ring + last * s + i, s);        // bottom, right to left
  for (int32_t i = last; i >= 0; --i) SmoothInPlace(ring + i * s, s);               // left, up
}

void Spiral_Filter_Down(uint32_t* ring, int32_t side, int32_t limit, int32_t stride) {
  for (; side >= limit && side > 0; side -= 2, ring += stride + 1) Spiral_Filter_One_Turn(ring, side, stride);
}

void Spiral_Filter_Up(uint32_t* ring, int32_t side, int32_t limit, int32_t stride) {
  for (; side <= limit; side += 2, ring -= stride + 1) Spiral_Filter_One_Turn(ring, side, stride);
}

void Spiral_Filter(uint8_t* block, int32_t pitch, int32_t n) {
  // The work area holds 100 values, exactly the 10 x 10 that n = 8 needs with its border.
  if (n < 2 || n > 8) return;
  const int32_t stride = n + 2;
  uint32_t work[100];
  for (int32_t r = 0; r < stride; ++r)
    for (int32_t c = 0; c < stride; ++c)
      work[r * stride + c] = uint32_t{block[static_cast<std::ptrdiff_t>(r - 1) * pitch + (c - 1)]} << 24;

  uint32_t* inner = work + stride + 1;  // the block's top-left value
  auto ringAt = [&](int32_t side) {
    // For n = 8, side 2 starts at offset 3 and side 4 at offset 2, which centres the ring. For n =
    // 2 the outward pass does not run, as 4 is already above n.
    const int32_t offset = n / 2 - side / 2;
    return inner + offset * stride + offset;
  };
  Spiral_Filter_Down(inner, n, 2, stride);
  Spiral_Filter_One_Turn(ringAt(2), 2, stride);
  Spiral_Filter_Up(ringAt(4), 4, n, stride);

  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      block[static_cast<std::ptrdiff_t>(r) * pitch + c] = static_cast<uint8_t>(inner[r * stride + c] >> 24);
}
