// AVX2 form of the forward 8x8 transform (FDCT), with its slot's signature:
// the SSE2 form's arithmetic step for step, so its coefficients are the
// SSE2 form's on every block. The column step keeps one row per 128-bit
// register (a block has only eight columns); the row step, which costs the
// most, takes two rows per 256-bit register, each half with its own row's
// weights, so a block is four row steps instead of eight.
//
// Built with AVX2 enabled (per-file -mavx2); it includes no header with
// inline code, so no copy of a shared function built here can stand in for
// the baseline one. The dispatch installs it only on a processor that
// reports AVX2 and whose system saves the YMM registers. Unlike the SSE2
// form it asks nothing of the blocks' alignment; it reads the whole block
// before it writes, so it may run in place.
#include <immintrin.h>

#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/x86/transforms_sse2.h"

namespace {

// The column step's multipliers, as the SSE2 form takes them: tan(pi/16),
// tan(2pi/16), tan(3pi/16) - 1 and cos(pi/4), in units of 1/65536 for the
// high-half products.
constexpr int16_t kTan1 = 13036;
constexpr int16_t kTan2 = 27146;
constexpr int16_t kTan3 = -21746;
constexpr int16_t kCos4 = 23170;
constexpr int32_t kRowRounding = 1 << 19;

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

void Columns(__m128i x[8]) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i tg1 = _mm_set1_epi16(kTan1);
  const __m128i tg2 = _mm_set1_epi16(kTan2);
  const __m128i tg3 = _mm_set1_epi16(kTan3);
  const __m128i cos4 = _mm_set1_epi16(kCos4);

  const __m128i t0 = _mm_slli_epi16(_mm_add_epi16(x[0], x[7]), 3);
  const __m128i t7 = _mm_slli_epi16(_mm_sub_epi16(x[0], x[7]), 3);
  const __m128i t1 = _mm_slli_epi16(_mm_add_epi16(x[1], x[6]), 3);
  const __m128i t2 = _mm_slli_epi16(_mm_add_epi16(x[2], x[5]), 3);
  const __m128i t3 = _mm_slli_epi16(_mm_add_epi16(x[3], x[4]), 3);
  const __m128i t4 = _mm_slli_epi16(_mm_sub_epi16(x[3], x[4]), 3);
  const __m128i t5 = _mm_slli_epi16(_mm_sub_epi16(x[1], x[6]), 4);
  const __m128i t6 = _mm_slli_epi16(_mm_sub_epi16(x[2], x[5]), 4);

  // The set bit offsets the downward truncation of the high-half product.
  const __m128i tp65 = _mm_or_si128(_mm_mulhi_epi16(_mm_add_epi16(t5, t6), cos4), one);
  const __m128i tm65 = _mm_mulhi_epi16(_mm_sub_epi16(t5, t6), cos4);

  const __m128i tp03 = _mm_add_epi16(t0, t3), tm03 = _mm_sub_epi16(t0, t3);
  const __m128i tp12 = _mm_add_epi16(t1, t2), tm12 = _mm_sub_epi16(t1, t2);
  const __m128i tp765 = _mm_add_epi16(t7, tp65), tm765 = _mm_sub_epi16(t7, tp65);
  const __m128i tp465 = _mm_add_epi16(t4, tm65), tm465 = _mm_sub_epi16(t4, tm65);

  x[0] = _mm_add_epi16(tp03, tp12);
  x[4] = _mm_sub_epi16(tp03, tp12);
  x[2] = _mm_or_si128(_mm_add_epi16(tm03, _mm_mulhi_epi16(tm12, tg2)), one);
  x[6] = _mm_or_si128(_mm_sub_epi16(_mm_mulhi_epi16(tm03, tg2), tm12), one);
  x[1] = _mm_or_si128(_mm_add_epi16(tp765, _mm_mulhi_epi16(tp465, tg1)), one);
  x[7] = _mm_sub_epi16(_mm_mulhi_epi16(tp765, tg1), tp465);
  x[3] = _mm_sub_epi16(tm765, _mm_add_epi16(tm465, _mm_mulhi_epi16(tm465, tg3)));
  x[5] = _mm_add_epi16(_mm_mulhi_epi16(tm765, tg3), _mm_add_epi16(tm465, tm765));
}

// Two rows' 8 weights at offset k of their 32: row r's in the low half,
// row r + 1's in the high half.
inline __m256i RowPairWeights(const int16_t* w, int k) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(w + k)), Load(w + 32 + k), 1);
}

// The row step of rows r (low half of z) and r + 1 (high half), whose
// weights start at w: the SSE2 form's shuffles and multiply-adds, which all
// stay within their 128-bit half.
__m256i RowPair(__m256i z, const int16_t* w) {
  // s(n) = z(n) + z(7 - n), d(n) = z(n) - z(7 - n), n = 0..3.
  __m256i rev = _mm256_shufflehi_epi16(z, _MM_SHUFFLE(0, 1, 2, 3));
  rev = _mm256_unpackhi_epi64(rev, rev);
  const __m256i s = _mm256_add_epi16(z, rev);
  const __m256i d = _mm256_sub_epi16(z, rev);
  // s0 s2 s1 s3 d0 d2 d1 d3: one 32-bit pair per multiply-add operand.
  __m256i sd = _mm256_unpacklo_epi64(s, d);
  sd = _mm256_shufflelo_epi16(sd, _MM_SHUFFLE(3, 1, 2, 0));
  sd = _mm256_shufflehi_epi16(sd, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i s02 = _mm256_shuffle_epi32(sd, 0x00), s13 = _mm256_shuffle_epi32(sd, 0x55);
  const __m256i d02 = _mm256_shuffle_epi32(sd, 0xAA), d13 = _mm256_shuffle_epi32(sd, 0xFF);

  const __m256i rnd = _mm256_set1_epi32(kRowRounding);
  __m256i even = _mm256_add_epi32(_mm256_madd_epi16(s02, RowPairWeights(w, 0)),
                                  _mm256_madd_epi16(s13, RowPairWeights(w, 8)));
  __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(d02, RowPairWeights(w, 16)),
                                 _mm256_madd_epi16(d13, RowPairWeights(w, 24)));
  even = _mm256_srai_epi32(_mm256_add_epi32(even, rnd), 20);
  odd = _mm256_srai_epi32(_mm256_add_epi32(odd, rnd), 20);
  // Every result lies in -2048..2047, so the pack never saturates.
  return _mm256_packs_epi32(_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd));
}

}  // namespace

void AVX2_IEEE_fdct(const int16_t* samples, int16_t* coeffs) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load(samples + 8 * r);
  Columns(x);
  __m256i rows[4];
  for (int p = 0; p < 4; ++p) {
    const __m256i z = _mm256_inserti128_si256(_mm256_castsi128_si256(x[2 * p]), x[2 * p + 1], 1);
    rows[p] = RowPair(z, xTAB_frw_L1234567 + 64 * p);
  }
  for (int p = 0; p < 4; ++p) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coeffs + 16 * p), rows[p]);
}
