// AVX2 form of the forward 8x8 transform (FDCT), with its slot's signature:
// the SSE2 form's arithmetic step for step, so its coefficients are the
// SSE2 form's on every block. The column step is the SSE2 form's (a block
// has only eight columns, one register row's worth); the row step, which
// costs the most, takes two rows per 256-bit register, each half with its
// own row's weights, so a block is four row steps instead of eight.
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

constexpr int32_t kRowRounding = 1 << 19;

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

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
  // The column step is the SSE2 form's own; its rows, stored in pairs, are
  // what the row step loads two at a time.
  alignas(32) int16_t columns[64];
  FDCT_COLUMNS_XMM2(samples, columns);
  __m256i rows[4];
  for (int p = 0; p < 4; ++p) {
    rows[p] = RowPair(_mm256_load_si256(reinterpret_cast<const __m256i*>(columns + 16 * p)), xTAB_frw_L1234567 + 64 * p);
  }
  for (int p = 0; p < 4; ++p) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coeffs + 16 * p), rows[p]);
}
