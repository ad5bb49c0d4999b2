// Frame/field decision and DC adjustment of a 16x16 macroblock (pitch 16).
#include <cstdint>
#include <cstdlib>

#include "Lib/common/kernel_slots.h"

int32_t C_CheckBlockInterlaced(const uint8_t* block) {
  const auto p = [block](int r, int c) { return static_cast<int32_t>(block[16 * r + c]); };
  // Same-field neighbours for half of the line pairs (rows 0, 1, 4, 5, ...)
  // against opposite-field neighbours for every even row: both sums cover
  // 8 x 16 differences.
  static constexpr int kFieldRows[8] = {0, 1, 4, 5, 8, 9, 12, 13};
  int32_t field = 0;
  int32_t frame = 0;
  for (int k = 0; k < 8; ++k) {
    const int rf = kFieldRows[k];
    const int rp = 2 * k;
    for (int c = 0; c < 16; ++c) {
      field += std::abs(p(rf, c) - p(rf + 2, c));
      frame += std::abs(p(rp, c) - p(rp + 1, c));
    }
  }
  return field < frame ? 1 : 0;
}

int32_t C_GetDC_Ajusted16x16(uint8_t* cur, const uint8_t* ref) {
  int32_t s = 0;
  for (int i = 0; i < 256; ++i) s += cur[i] - ref[i];
  // s / 256 rounded half up, with arithmetic shifts for negative sums.
  const int32_t dc = ((s >> 7) + 1) >> 1;
  // Wraps modulo 256 on purpose: the search compares the adjusted block and
  // the vector decision never codes these pixels.
  for (int i = 0; i < 256; ++i) cur[i] = static_cast<uint8_t>(cur[i] - dc);
  return dc;
}
