#include "Lib/x86/dc_adjusted_error_avx2.h"

#include <immintrin.h>

#include <cstdint>

// Two rows of the block and of the prediction per register. The mean
// difference comes from the byte sums of each side against zero (each
// 64-bit lane at most 8 x 8 x 255, so the difference of the two sides'
// lanes is exact), the error from the wrapped bytes less the offset.
int32_t AVX2_DcAdjustedError16x16(const uint8_t* cur, const uint8_t* ref, int32_t refPitch) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i p[8];
  __m256i sums = zero;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* row = ref + static_cast<intptr_t>(2 * k) * refPitch;
    p[k] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + refPitch)), 1);
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 32 * k));
    sums = _mm256_add_epi64(sums, _mm256_sub_epi64(_mm256_sad_epu8(c, zero), _mm256_sad_epu8(p[k], zero)));
  }
  __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  s2 = _mm_add_epi64(s2, _mm_unpackhi_epi64(s2, s2));
  const int32_t s = static_cast<int32_t>(_mm_cvtsi128_si64(s2));
  const int32_t dc = ((s >> 7) + 1) >> 1;
  const __m256i dcv = _mm256_set1_epi8(static_cast<char>(dc));
  __m256i acc = zero;
  for (int k = 0; k < 8; ++k) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 32 * k));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_sub_epi8(c, dcv), p[k]));
  }
  __m128i a2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  a2 = _mm_add_epi64(a2, _mm_unpackhi_epi64(a2, a2));
  return _mm_cvtsi128_si32(a2);
}
