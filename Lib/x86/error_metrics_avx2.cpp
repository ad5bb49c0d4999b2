// AVX2 form of the variance of a contiguous 8x8 block of 16-bit samples:
// two rows per 256-bit register, the arithmetic of the SSE2 form lane for
// lane. The 16-bit sum of the samples wraps as that form's does (a sum of
// 16-bit lanes is the same modulo 2^16 in any order), each deviation
// s - 64 x is the same 16-bit value, and its square is split into its low
// 6 bits and the rest, so neither 32-bit sum can overflow and their order
// does not matter: the value equals the SSE2 form's for every input, and the
// portable kernel's on samples 0 to 255. Blocks within -255..255 (every
// sample and residual block) take a shorter way to the same value, from the
// sum and the sum of squares.
//
// The only code in this file is built with AVX2 (per-file -mavx2); the only
// header with inline code it includes is the AVX2 helpers'.
#include <immintrin.h>

#include <cstdint>

#include "Lib/x86/avx2_lanes.h"
#include "Lib/x86/error_metrics_avx2.h"

using zorl::avx2::SumLanes32;

int32_t AVX2_GetVariance(const int16_t* block) {
  // Each row with a 16-byte load: the block was mostly just written by
  // 16-byte stores, and a 32-byte load across two of them waits for both
  // to reach the cache instead of taking their data on the way.
  // Both loops unrolled: left as loops, the compiler keeps v[] on the
  // stack and reloads it, which costs more than the arithmetic.
  __m256i v[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const auto* row = reinterpret_cast<const __m128i*>(block + 16 * k);
    v[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(row)), _mm_loadu_si128(row + 1), 1);
  }
  __m256i sum16 = _mm256_add_epi16(_mm256_add_epi16(v[0], v[1]), _mm256_add_epi16(v[2], v[3]));
  __m128i s16 = _mm_add_epi16(_mm256_castsi256_si128(sum16), _mm256_extracti128_si256(sum16, 1));
  s16 = _mm_add_epi16(s16, _mm_shuffle_epi32(s16, _MM_SHUFFLE(1, 0, 3, 2)));
  s16 = _mm_add_epi16(s16, _mm_shuffle_epi32(s16, _MM_SHUFFLE(2, 3, 0, 1)));
  s16 = _mm_add_epi16(s16, _mm_shufflelo_epi16(s16, _MM_SHUFFLE(2, 3, 0, 1)));

  // Samples and residuals, within -255..255: the sum S needs no wrapping and
  // no deviation S - 64 x leaves 16 bits, so the squared deviations add up
  // to exactly 4096 Q - 64 S^2 (Q the sum of squares), and their rounded
  // scaling to ((64 Q - S^2 + 2048) >> 12) + 1: two sums instead of 64
  // squares split in two.
  const __m256i most = _mm256_max_epi16(_mm256_max_epi16(v[0], v[1]), _mm256_max_epi16(v[2], v[3]));
  const __m256i least = _mm256_min_epi16(_mm256_min_epi16(v[0], v[1]), _mm256_min_epi16(v[2], v[3]));
  const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi16(most, _mm256_set1_epi16(255)),
                                         _mm256_cmpgt_epi16(_mm256_set1_epi16(-255), least));
  if (_mm256_testz_si256(beyond, beyond)) [[likely]] {
    const __m256i squares = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(v[0], v[0]), _mm256_madd_epi16(v[1], v[1])),
                                             _mm256_add_epi32(_mm256_madd_epi16(v[2], v[2]), _mm256_madd_epi16(v[3], v[3])));
    const int32_t sum = static_cast<int16_t>(_mm_cvtsi128_si32(s16));
    return ((64 * SumLanes32(squares) - sum * sum + 2048) >> 12) + 1;
  }

  const __m256i s = _mm256_broadcastw_epi16(s16);  // the sum in every lane

  const __m256i low_mask = _mm256_set1_epi32(63);
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m256i d = _mm256_sub_epi16(s, _mm256_slli_epi16(v[k], 6));
    const __m256i ml = _mm256_mullo_epi16(d, d), mh = _mm256_mulhi_epi16(d, d);
    const __m256i sq0 = _mm256_unpacklo_epi16(ml, mh), sq1 = _mm256_unpackhi_epi16(ml, mh);
    lo = _mm256_add_epi32(lo, _mm256_add_epi32(_mm256_and_si256(sq0, low_mask), _mm256_and_si256(sq1, low_mask)));
    hi = _mm256_add_epi32(hi, _mm256_add_epi32(_mm256_srli_epi32(sq0, 6), _mm256_srli_epi32(sq1, 6)));
  }
  const int32_t low_sum = SumLanes32(lo), high_sum = SumLanes32(hi);
  return ((((low_sum + 32) >> 6) + high_sum + 2048) >> 12) + 1;
}
