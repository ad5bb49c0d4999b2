// AVX2 forms of the four-block 8x8 matching errors. Each prediction row is
// built with the byte averages of the SSE2 8x8 forms (the diagonal is the
// rounded mean of two rounded horizontal means), 32 bytes at a time, and
// read from exactly the bytes the four 8x8 kernels read together.
//
// The only code in this file is built with AVX2 (per-file -mavx2); it
// includes no header with inline code.
#include <immintrin.h>

#include <cstdint>

#include "Lib/x86/block_errors_avx2.h"

namespace {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}

// Kind 0 copies, 1 takes the half-pel left, 2 the half-pel up, 3 both.
template <int kKind>
inline __attribute__((always_inline)) __m256i Horizontal(const uint8_t* s) {
  if (kKind == 1 || kKind == 3) return _mm256_avg_epu8(Load32(s - 1), Load32(s));
  return Load32(s);
}

template <int kKind>
void Row4Errors(const uint8_t* src, const uint8_t* const* blocks, int32_t pitch, int32_t* errors) {
  __m256i acc = _mm256_setzero_si256();
  __m256i above = _mm256_setzero_si256();
  if (kKind >= 2) above = Horizontal<kKind>(Row(src, pitch, -1));
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    // Rows r and r + 1 of the four blocks, block j in lane j of each.
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + 8 * r));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1] + 8 * r));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[2] + 8 * r));
    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[3] + 8 * r));
    const __m256i cur0 = _mm256_set_m128i(_mm_unpacklo_epi64(a2, a3), _mm_unpacklo_epi64(a0, a1));
    const __m256i cur1 = _mm256_set_m128i(_mm_unpackhi_epi64(a2, a3), _mm_unpackhi_epi64(a0, a1));
    const __m256i row0 = Horizontal<kKind>(Row(src, pitch, r));
    const __m256i row1 = Horizontal<kKind>(Row(src, pitch, r + 1));
    __m256i pred0 = row0, pred1 = row1;
    if (kKind >= 2) {
      pred0 = _mm256_avg_epu8(above, row0);
      pred1 = _mm256_avg_epu8(row0, row1);
      above = row1;
    }
    acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_sad_epu8(pred0, cur0), _mm256_sad_epu8(pred1, cur1)));
  }
  alignas(32) int64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
  for (int j = 0; j < 4; ++j) errors[j] = static_cast<int32_t>(sums[j]);
}

}  // namespace

void AVX2_Row4Copy8x8NA_E(const uint8_t* src, const uint8_t* const* blocks, int32_t srcPitch, int32_t* errors) {
  Row4Errors<0>(src, blocks, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_x_E(const uint8_t* src, const uint8_t* const* blocks, int32_t srcPitch, int32_t* errors) {
  Row4Errors<1>(src, blocks, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_y_E(const uint8_t* src, const uint8_t* const* blocks, int32_t srcPitch, int32_t* errors) {
  Row4Errors<2>(src, blocks, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_x_y_E(const uint8_t* src, const uint8_t* const* blocks, int32_t srcPitch, int32_t* errors) {
  Row4Errors<3>(src, blocks, srcPitch, errors);
}
