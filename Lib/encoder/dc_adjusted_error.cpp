/*
 * Finds the rounded mean difference between block and prediction in a first pass, then sums the
 * absolute errors with it removed.
 */
#include "Lib/encoder/dc_adjusted_error.h"

#include <cstdint>
#include <cstdlib>

int32_t C_DcAdjustedError16x16(const uint8_t* cur, const uint8_t* ref, int32_t refPitch) {
  int32_t s = 0;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* p = ref + static_cast<intptr_t>(y) * refPitch;
    for (int x = 0; x < 16; ++x) s += cur[16 * y + x] - p[x];
  }
  // Arithmetic shifts: negative sums round half up as positive ones do.
  const int32_t dc = ((s >> 7) + 1) >> 1;
  int32_t sum = 0;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* p = ref + static_cast<intptr_t>(y) * refPitch;
    for (int x = 0; x < 16; ++x) {
      // The cast wraps: cur 250 with dc -10 gives 4, not 260.
      const int adjusted = static_cast<uint8_t>(cur[16 * y + x] - dc);
      sum += std::abs(adjusted - p[x]);
    }
  }
  return sum;
}
