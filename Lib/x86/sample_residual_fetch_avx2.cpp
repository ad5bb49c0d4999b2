// AVX2 form of the inter block's first fetch: two picture rows of samples
// and of prediction per 256-bit register, each row pair widened once and
// used for both blocks and all three sums while it is in a register, where
// the four kernels in turn stored each block and loaded it again.
//
// Samples are 0..255 and residuals -255..255, so no sum here can wrap: the
// 16-bit lane sums of samples reach 4 x 255, the squares of either block
// 64 x 65025 in all. The variance's sum of squared deviations is then
// exactly 4096 Q - 64 S^2 (S the sum, Q the sum of squares), whose rounded
// scaling is ((64 Q - S^2 + 2048) >> 12) + 1: the value the variance
// kernels give on samples.
//
// Built with AVX2 enabled (per-file -mavx2); the only header with inline
// code it includes is the AVX2 helpers', so no copy of a shared function
// built here can stand in for the baseline one.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/avx2_lanes.h"
#include "Lib/x86/sample_residual_fetch_avx2.h"

namespace {

using zorl::avx2::WidenRowPair;
using zorl::avx2::SumLanes32;

inline void Store(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

int32_t AVX2_SamplesAndResidual8x8(const uint8_t* src, const uint8_t* pred, int32_t pitch, int16_t* samples,
                                   int16_t* residual, int32_t* energy) {
  __m256i sum = _mm256_setzero_si256(), squares = _mm256_setzero_si256(), errors = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m256i s = WidenRowPair(src, pitch, r);
    const __m256i e = _mm256_sub_epi16(s, WidenRowPair(pred, pitch, r));
    Store(samples + 8 * r, s);
    Store(residual + 8 * r, e);
    sum = _mm256_add_epi16(sum, s);
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(s, s));
    errors = _mm256_add_epi32(errors, _mm256_madd_epi16(e, e));
  }
  // The sum's sixteen lanes to 32 bits in pairs, then one reduction for it
  // and one for each sum of squares.
  const int32_t S = SumLanes32(_mm256_madd_epi16(sum, _mm256_set1_epi16(1)));
  *energy = SumLanes32(errors);
  return ((64 * SumLanes32(squares) - S * S + 2048) >> 12) + 1;
}
