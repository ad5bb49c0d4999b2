// AVX2 forms of the 32x32 region error. Each prediction row is built with
// the byte averages of the 8x8 forms (the diagonal is the rounded mean of
// two rounded horizontal means), 32 bytes at a time, and read from exactly
// the bytes the sixteen 8x8 kernels read together: the line above a band of
// blocks is the last line of the band before it, so the vertical stage
// carries one line from each row to the next across the whole region.
//
// The only code in this file is built with AVX2 (per-file -mavx2); it
// includes no header with inline code.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/region_errors_avx2.h"

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Kind 0 copies, 1 takes the half-pel left, 2 the half-pel up, 3 both.
template <int kKind>
inline __attribute__((always_inline)) __m256i Horizontal(const uint8_t* s) {
  if (kKind == 1 || kKind == 3) return _mm256_avg_epu8(Load32(s - 1), Load32(s));
  return Load32(s);
}

// The source rows are walked two at a time with one pointer (the second
// row at the pointer plus the pitch): a pointer stepped row by row cost an
// address instruction for every row's two loads.
template <int kKind>
int32_t RegionError(const uint8_t* src, const uint8_t* lines, int32_t pitch) {
  const std::ptrdiff_t p = pitch;
  __m256i acc = _mm256_setzero_si256();
  __m256i above = _mm256_setzero_si256();
  if (kKind >= 2) above = Horizontal<kKind>(src - p);
  auto step = [&](const uint8_t* row_at, int r) __attribute__((always_inline)) {
    const __m256i row = Horizontal<kKind>(row_at);
    __m256i pred = row;
    if (kKind >= 2) {
      pred = _mm256_avg_epu8(above, row);
      above = row;
    }
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pred, Load32(lines + kRow4Pitch * r)));
  };
#pragma GCC unroll 8
  for (int r = 0; r < 32; r += 2) {
    step(src, r);
    step(src + p, r + 1);
    src += 2 * p;
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
}

}  // namespace

int32_t AVX2_Region32Copy_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionError<0>(src, lines, srcPitch);
}
int32_t AVX2_Region32GetInter_x_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionError<1>(src, lines, srcPitch);
}
int32_t AVX2_Region32GetInter_y_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionError<2>(src, lines, srcPitch);
}
int32_t AVX2_Region32GetInter_x_y_E(const uint8_t* src, const uint8_t* lines, int32_t srcPitch) {
  return RegionError<3>(src, lines, srcPitch);
}
