// Small register helpers shared by the AVX2 kernels. Include this only from
// files built with AVX2 (the *_avx2.cpp files): every copy of these inline
// functions is then an AVX2 one, and a file built without AVX2 that included
// it would fail to compile rather than run AVX2 code on the baseline path.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zorl::avx2 {

// Rows r and r + 1 of an 8-wide area, widened to 16 bits (row r low).
inline __m256i WidenRowPair(const uint8_t* p, int32_t pitch, int r) {
  const uint8_t* row = p + static_cast<std::ptrdiff_t>(pitch) * r;
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + pitch));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
}

// The sum of the eight 32-bit lanes (modulo 2^32).
inline int32_t SumLanes32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

}  // namespace zorl::avx2
