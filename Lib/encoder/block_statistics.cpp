// Energy and activity of a 64-sample block, as the residual coder measures
// them for every block it analyses.
#include <cstdint>

#include "Lib/common/kernel_slots.h"

int32_t C_GetMSE64(const int16_t* block) {
  // 32-bit arithmetic, wrapping like the packed multiply-add of the
  // processor form on blocks no coder produces.
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t v = block[i];
    sum += static_cast<uint32_t>(v * v);
  }
  return static_cast<int32_t>(sum);
}

int32_t C_GetVariance(const int16_t* block) {
  int32_t s = 0;
  for (int i = 0; i < 64; ++i) s += block[i];
  // D = sum of (S - 64v)^2 in two 32-bit parts: the low 6 bits of each
  // square apart from the rest, so that ((lo + 32) >> 6) + hi is
  // (D + 32) >> 6 without a 64-bit sum.
  uint32_t lo = 0;
  uint32_t hi = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t t = static_cast<uint32_t>(s - 64 * block[i]);
    const uint32_t d = t * t;
    lo += d & 63u;
    hi += d >> 6;
  }
  const uint64_t scaled = ((static_cast<uint64_t>(lo) + 32) >> 6) + hi;
  return static_cast<int32_t>(((scaled + 2048) >> 12) + 1);
}
