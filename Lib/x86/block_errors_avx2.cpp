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

// Line r of the four blocks is one 32-byte load, block j in lane j.
template <int kKind>
void Row4Errors(const uint8_t* src, const uint8_t* rows, int32_t pitch, int32_t* errors) {
  __m256i acc = _mm256_setzero_si256();
  __m256i above = _mm256_setzero_si256();
  if (kKind >= 2) above = Horizontal<kKind>(Row(src, pitch, -1));
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m256i row = Horizontal<kKind>(Row(src, pitch, r));
    __m256i pred = row;
    if (kKind >= 2) {
      pred = _mm256_avg_epu8(above, row);
      above = row;
    }
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pred, Load32(rows + kRow4Pitch * r)));
  }
  alignas(32) int64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
  for (int j = 0; j < 4; ++j) errors[j] = static_cast<int32_t>(sums[j]);
}

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Row r of both predictions' horizontal stage: A's 8 bytes low, B's high
// (the same byte averages as the 8x8 SSE2 forms).
template <int kKind>
inline __attribute__((always_inline)) __m128i PairRow(const uint8_t* a, const uint8_t* b, int32_t pitch, int r) {
  const uint8_t* ra = Row(a, pitch, r);
  const uint8_t* rb = Row(b, pitch, r);
  const __m128i here = _mm_unpacklo_epi64(Load8(ra), Load8(rb));
  if (kKind == 1 || kKind == 3) return _mm_avg_epu8(_mm_unpacklo_epi64(Load8(ra - 1), Load8(rb - 1)), here);
  return here;
}

// Rows r and r + 1 of the two predictions in one register: A and B of row r
// in the low half, of row r + 1 in the high half; the block's rows beside
// each, twice over. Each 8-byte lane's sum is one prediction's share.
template <int kKind>
void PairErrors(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int32_t pitch, int32_t* errors) {
  __m128i rows[9];
  const int first = kKind >= 2 ? -1 : 0;
#pragma GCC unroll 9
  for (int r = first; r < 8; ++r) rows[r + 1] = PairRow<kKind>(a, b, pitch, r);
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    __m128i p0 = rows[r + 1], p1 = rows[r + 2];
    if (kKind >= 2) {
      p0 = _mm_avg_epu8(rows[r], p0);
      p1 = _mm_avg_epu8(rows[r + 1], p1);
    }
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 8 * r));
    const __m256i block = _mm256_set_m128i(_mm_unpackhi_epi64(c, c), _mm_unpacklo_epi64(c, c));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_set_m128i(p1, p0), block));
  }
  const __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  errors[0] = _mm_cvtsi128_si32(sums);
  errors[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

// A diamond's round about a centre of phase kind kCentre: left and right
// (one byte apart) flip its horizontal half bit, up and down (one line
// apart) its vertical one. Each row's four predictions go in the four
// lanes, left, right, up, down, against the block's row in every lane. The
// upper and lower points share their rows, so the vertical pair's
// horizontal stage is formed once for the nine lines both read.
template <int kCentre>
void CrossErrors(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t pitch, int32_t* errors) {
  constexpr int kH = kCentre ^ 1;  // left and right
  constexpr int kV = kCentre ^ 2;  // up and down
  __m128i acrossRows[9];
  const int firstH = kH >= 2 ? -1 : 0;
#pragma GCC unroll 9
  for (int r = firstH; r < 8; ++r) acrossRows[r + 1] = PairRow<kH>(across, across + 1, pitch, r);
  // Line r of the upper prediction's horizontal stage (line r - 1 of the
  // lower one's), r from -1 where the vertical stage reads the line above.
  __m128i lines[10];
  const int firstV = kV >= 2 ? -1 : 0;
#pragma GCC unroll 10
  for (int r = firstV; r < 9; ++r) {
    const uint8_t* p = Row(down, pitch, r);
    lines[r + 1] = (kV == 1 || kV == 3) ? _mm_avg_epu8(Load8(p - 1), Load8(p)) : Load8(p);
  }
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    __m128i h = acrossRows[r + 1];
    if (kH >= 2) h = _mm_avg_epu8(acrossRows[r], h);
    __m128i v = _mm_unpacklo_epi64(lines[r + 1], lines[r + 2]);
    if (kV >= 2) v = _mm_avg_epu8(_mm_unpacklo_epi64(lines[r], lines[r + 1]), v);
    const __m256i block = _mm256_broadcastq_epi64(Load8(cur + 8 * r));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_set_m128i(v, h), block));
  }
  alignas(32) int64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
  for (int j = 0; j < 4; ++j) errors[j] = static_cast<int32_t>(sums[j]);
}

}  // namespace

void AVX2_PairCopy8x8NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                          int32_t* errors) {
  PairErrors<0>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter8x8_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                              int32_t* errors) {
  PairErrors<1>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter8x8_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                              int32_t* errors) {
  PairErrors<2>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter8x8_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                int32_t* errors) {
  PairErrors<3>(refA, refB, cur, refPitch, errors);
}

void AVX2_Row4Copy8x8NA_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  Row4Errors<0>(src, rows, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_x_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  Row4Errors<1>(src, rows, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_y_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  Row4Errors<2>(src, rows, srcPitch, errors);
}
void AVX2_Row4GetInter8x8_x_y_E(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors) {
  Row4Errors<3>(src, rows, srcPitch, errors);
}

void AVX2_CrossCopy8x8NA_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                           int32_t* errors) {
  CrossErrors<0>(across, down, cur, refPitch, errors);
}
void AVX2_CrossGetInter8x8_x_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors) {
  CrossErrors<1>(across, down, cur, refPitch, errors);
}
void AVX2_CrossGetInter8x8_y_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors) {
  CrossErrors<2>(across, down, cur, refPitch, errors);
}
void AVX2_CrossGetInter8x8_x_y_E(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                                 int32_t* errors) {
  CrossErrors<3>(across, down, cur, refPitch, errors);
}
