// Small block statistics of the motion search: deviation from a flat value
// and a row difference.
#include <cstdint>
#include <cstdlib>

#include "Lib/encoder/motion_search_functions.h"

// Sums absolute deviations of 8x8 blocks, either from a level the caller supplies or from the
// block's own mean, and absolute differences between two runs of 16 samples.
int32_t MV_GetAvarageError8x8(const uint8_t* block, int32_t a) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(static_cast<int32_t>(block[i]) - a);
  return sum;
}

void Get_Aver_Error_8x8(int32_t* mean, int32_t* deviation, const uint8_t* block, int32_t pitch) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += block[static_cast<intptr_t>(r) * pitch + c];
  // Adding half of 64 rounds to the nearest level: a sum of 100 gives 132 >> 6 = 2, where plain
  // truncation would give 1.
  const int32_t m = (sum + 32) >> 6;
  int32_t dev = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dev += std::abs(m - block[static_cast<intptr_t>(r) * pitch + c]);
  *mean = m;
  *deviation = dev;
}

int32_t C_SubLineABS(const uint8_t* a, const uint8_t* b) {
  int32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += std::abs(static_cast<int32_t>(a[i]) - b[i]);
  return sum;
}
