/*
 * Measures each difference block before the next one reuses the same stack buffer, so the call
 * order matters.
 */
#include "Lib/encoder/field_line_energies.h"

#include "Lib/common/kernel_slots.h"

void C_FieldLineEnergies(const int16_t* upper, const int16_t* lower, int32_t* two_apart, int32_t* adjacent) {
  alignas(16) int16_t diff[64];
  C_ProgressiveDiff(diff, upper, lower);
  *two_apart = C_GetMSE64(diff);
  C_InterlaceDiff(diff, upper, lower);
  *adjacent = C_GetMSE64(diff);
}
