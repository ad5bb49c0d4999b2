/*
 * Runs four kernels whose order matters: the residual is taken from the samples the first one
 * writes, the energy from that residual.
 */
#include "Lib/encoder/sample_residual_fetch.h"

#include "Lib/common/kernel_slots.h"

int32_t C_SamplesAndResidual8x8(const uint8_t* src, const uint8_t* pred, int32_t pitch, int16_t* samples,
                                int16_t* residual, int32_t* energy) {
  C_Get8x8toShort(src, samples, pitch);
  const int32_t activity = C_GetVariance(samples);
  C_Get8x8Residual(samples, pred, residual, pitch);
  *energy = C_GetMSE64(residual);
  return activity;
}
