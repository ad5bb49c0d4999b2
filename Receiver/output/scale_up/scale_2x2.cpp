// Bilinear 2x2 enlargement of the small-picture path.
#include <algorithm>

#include "Receiver/output/scale_up/scale_up_kernels.h"

namespace zorl::output {

// Doubles a gapless plane in both directions: each source pixel becomes a 2 x 2 block, and each
// output weights its nearest source pixel 9, the two adjacent ones 3 and the diagonal one 1.
void Scale_2x2(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  const std::ptrdiff_t dpitch = 2 * static_cast<std::ptrdiff_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + static_cast<std::ptrdiff_t>(y) * w;
    const uint8_t* below = src + static_cast<std::ptrdiff_t>(std::min(y + 1, h - 1)) * w;
    uint8_t* d0 = dst + 2 * static_cast<std::ptrdiff_t>(y) * dpitch;
    uint8_t* d1 = d0 + dpitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xr = std::min(x + 1, w - 1);
      const int a = row[x], b = row[xr], c = below[x], d = below[xr];
      // The weights sum to 16, so no result leaves 0..255.
      d0[2 * x] = static_cast<uint8_t>((9 * a + 3 * b + 3 * c + d + 8) >> 4);
      // With a = 16, b = 32, c = 48 and d = 64, the block is 28, 36 over 44, 52.
      d0[2 * x + 1] = static_cast<uint8_t>((3 * a + 9 * b + c + 3 * d + 8) >> 4);
      d1[2 * x] = static_cast<uint8_t>((3 * a + b + 9 * c + 3 * d + 8) >> 4);
      d1[2 * x + 1] = static_cast<uint8_t>((a + 3 * b + 3 * c + 9 * d + 8) >> 4);
    }
  }
}

}  // namespace zorl::output
