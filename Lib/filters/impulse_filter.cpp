// Thresholded median cleaner (see impulse_filter.h).
#include "Lib/filters/impulse_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The larger of min(a, b) and min(max(a, b), c) is the middle value: for 10, 200, 12 that is
// max(10, 12) = 12.
inline int32_t Median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

void ImpulseFilter(uint8_t* plane, int32_t width, int32_t rows, int32_t threshold) {
  if (width <= 0 || rows <= 0) return;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
  std::vector<uint8_t> work(plane, plane + count);

  if (width > 2) {
    // Integer halving with a strict comparison below: threshold 5 gives limit 2 and accepts
    // changes of at most 1, while 0 or 1 accepts none.
    const int32_t limit = threshold / 2;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * width;
      uint8_t* out = work.data() + static_cast<std::ptrdiff_t>(y) * width;
      for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t m = Median3(in[x - 1], in[x], in[x + 1]);
        if (std::abs(m - in[x]) < limit) out[x] = static_cast<uint8_t>(m);
      }
    }
  }
  // Border rows and samples rejected by the vertical pass are not written again, so the plane must
  // already hold the horizontal result. The work copy stays unchanged as the source of the
  // vertical medians.
  std::memcpy(plane, work.data(), count);

  if (rows >= 3) {
    for (int32_t y = 1; y < rows - 1; ++y) {
      const uint8_t* mid = work.data() + static_cast<std::ptrdiff_t>(y) * width;
      uint8_t* out = plane + static_cast<std::ptrdiff_t>(y) * width;
      for (int32_t x = 0; x < width; ++x) {
        const int32_t m = Median3(mid[x - width], mid[x], mid[x + width]);
        if (std::abs(m - mid[x]) < threshold) out[x] = static_cast<uint8_t>(m);
      }
    }
  }
}
