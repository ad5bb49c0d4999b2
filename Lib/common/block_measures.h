// Block measures, motion-vector averaging and inverse-transform choice.
//
// Exported helpers of the library; no coder path depends on them, but they
// keep the documented behaviour because outside callers may.
#pragma once

#include <cstdint>

// Average of two motion components biased by 4096; a half half-pel rounds
// away from zero.
int32_t AVRMV(int32_t a, int32_t b);
// The same inline, for the vector coders' loops: called out of line, four
// times a block, it cost a call and made every writer of the loop wait in
// memory across it.
inline int32_t AverageBiasedComponents(int32_t a, int32_t b) {
  const int32_t s = a + b - 8192;
  return s >= 0 ? 4096 + ((s + 1) >> 1) : 4096 - ((1 - s) >> 1);
}
// Spread of the top-left 2x2 samples of a 64-sample block (row stride 8).
int32_t GetVariance2x2(const int16_t* block);
// 1 when the block looks like an edge between flat areas, else 0.
int32_t IsEdgeBlock(const int16_t* block);
// Sum of the 64 samples (64 times the mean).
int32_t GetMean64(const int16_t* block);
// Peak signal-to-noise ratio of two 8-bit pictures sharing one pitch, in dB;
// 100 for identical pictures.
float PSNR_pitch(const uint8_t* a, const uint8_t* b, int rows, int width, int pitch);
// Inverse transform of a coefficient block into 64 samples, choosing the
// unweighted, full or short kernel.
void select_IDCT(int32_t selector, int32_t count, const int16_t* coeffs, int16_t* out);
// Inverse transform straight into a plane, full or short form by count.
void select_IDCT_BYTE(int32_t word, int32_t count, const int16_t* coeffs, uint8_t* dst, int32_t pitch);
