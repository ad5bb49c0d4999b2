#include "Lib/common/idct_byte.h"

#include "Lib/common/kernel_slots.h"

void IDCT_BYTE(int32_t, const int16_t* coeffs, uint8_t* dst, int32_t stride) {
  alignas(16) int16_t samples[64];
  IDCT_NoAntiGibbs(coeffs, samples);
  SHORT2BYTE(samples, dst, stride);
}

void IDCT_BYTE_short(int32_t quant_index, const int16_t* coeffs, uint8_t* dst, int32_t stride) {
  // Both forms use the unweighted transform; the short name survives for
  // callers that pick it by coefficient count.
  IDCT_BYTE(quant_index, coeffs, dst, stride);
}
