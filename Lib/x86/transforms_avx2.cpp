// AVX2 form of the forward 8x8 transform (FDCT), with its slot's signature:
// the SSE2 form's arithmetic step for step (the same wrapping 16-bit sums
// and the same high-half products on the same operands), so its
// coefficients are the SSE2 form's on every block.
//
// Both steps hold two rows per 256-bit register. The column step pairs the
// rows whose butterflies meet (0 with 7, 1 with 6, ...) by swapping the
// halves of one operand, and finishes each pair of outputs with one add of
// a half-swapped term and a per-half sign; its results stay in registers
// (a store of 128-bit rows reloaded as 256-bit pairs would wait on the
// store forwarding). The row step then works on those pairs as they come
// out, each half with its own row's weights.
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

// Multipliers of the column step in units of 1/65536: tan(pi/16),
// tan(2pi/16), tan(3pi/16) - 1 and cos(pi/4)/2.
constexpr int16_t kTan1 = 13036;
constexpr int16_t kTan2 = 27146;
constexpr int16_t kTan3 = -21746;
constexpr int16_t kCos4 = 23170;

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The two 128-bit halves exchanged.
inline __m256i Swap(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 0, 3, 2)); }

// A register whose low half is lo in every word and whose high half is hi.
inline __m256i Halves(int16_t lo, int16_t hi) {
  return _mm256_setr_epi16(lo, lo, lo, lo, lo, lo, lo, lo, hi, hi, hi, hi, hi, hi, hi, hi);
}

// Eight words at p in both halves.
inline __m256i Both(const int16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight words at lo in the low half, eight at hi in the high half. Block
// rows are fetched so, each row its own 16-byte load: the block was mostly
// just written by 16-byte stores, and a 32-byte load across two of them
// waits for both to reach the cache instead of taking their data on the way.
inline __m256i Pair(const int16_t* lo, const int16_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

// The column step on all eight columns; out[] holds the output rows in the
// pairs (0, 4), (2, 6), (1, 7) and (3, 5), low half first. Every sum wraps
// to 16 bits as the SSE2 form's does; a product by 8 or 16 is its shift by
// 3 or 4, and a sign of -1 its subtraction.
[[gnu::always_inline]] inline void ColumnPairs(const int16_t* samples, __m256i out[4]) {
  const __m256i r01 = Pair(samples + 0, samples + 8);
  const __m256i r23 = Pair(samples + 16, samples + 24);
  const __m256i r54 = Pair(samples + 40, samples + 32);
  const __m256i r76 = Pair(samples + 56, samples + 48);
  const __m256i plus_minus = Halves(1, -1);
  const __m256i minus_plus = Halves(-1, 1);

  const __m256i t01 = _mm256_slli_epi16(_mm256_add_epi16(r01, r76), 3);         // t0 | t1
  const __m256i t75 = _mm256_mullo_epi16(_mm256_sub_epi16(r01, r76), Halves(8, 16));  // t7 | t5
  const __m256i t23 = _mm256_slli_epi16(_mm256_add_epi16(r23, r54), 3);         // t2 | t3
  const __m256i t64 = _mm256_mullo_epi16(_mm256_sub_epi16(r23, r54), Halves(16, 8));  // t6 | t4

  // Even outputs.
  const __m256i t32 = Swap(t23);
  const __m256i p = _mm256_add_epi16(t01, t32);  // tp03 | tp12
  const __m256i m = _mm256_sub_epi16(t01, t32);  // tm03 | tm12
  out[0] = _mm256_add_epi16(Swap(p), _mm256_sign_epi16(p, plus_minus));
  const __m256i hm = _mm256_mulhi_epi16(m, _mm256_set1_epi16(kTan2));
  out[1] = _mm256_or_si256(_mm256_add_epi16(Swap(hm), _mm256_sign_epi16(m, plus_minus)), _mm256_set1_epi16(1));

  // Odd outputs. The set bit offsets the downward truncation of tp65's
  // product.
  const __m256i t55 = _mm256_permute4x64_epi64(t75, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256i t66 = _mm256_permute4x64_epi64(t64, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256i q = _mm256_add_epi16(t55, _mm256_sign_epi16(t66, minus_plus));  // t5 - t6 | t5 + t6
  const __m256i h65 = _mm256_or_si256(_mm256_mulhi_epi16(q, _mm256_set1_epi16(kCos4)), Halves(0, 1));  // tm65 | tp65
  const __m256i t47 = _mm256_permute2x128_si256(t64, t75, 0x21);
  const __m256i y = _mm256_add_epi16(t47, h65);  // tp465 | tp765
  const __m256i z = _mm256_sub_epi16(t47, h65);  // tm465 | tm765
  const __m256i hy = _mm256_mulhi_epi16(y, _mm256_set1_epi16(kTan1));
  out[2] = _mm256_or_si256(_mm256_add_epi16(_mm256_sign_epi16(Swap(y), plus_minus), hy), Halves(1, 0));
  const __m256i hz = _mm256_mulhi_epi16(z, _mm256_set1_epi16(kTan3));
  out[3] = _mm256_add_epi16(Swap(z), _mm256_sign_epi16(_mm256_add_epi16(z, hz), minus_plus));
}

// The row step of the two rows of z, one per half, on the weights at w:
// the SSE2 form's shuffles and multiply-adds, which all stay within their
// 128-bit half. The column pairs are rows 0 and 4, 2 and 6, 1 and 7, 3 and
// 5, whose rows share their weights, so each operand is one row's eight
// weights in both halves: a plain load, no lane crossing.
[[gnu::always_inline]] inline __m256i RowStepPair(__m256i z, const int16_t* w) {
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
  __m256i even = _mm256_add_epi32(_mm256_madd_epi16(s02, Both(w + 0)),
                                  _mm256_madd_epi16(s13, Both(w + 8)));
  __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(d02, Both(w + 16)),
                                 _mm256_madd_epi16(d13, Both(w + 24)));
  even = _mm256_srai_epi32(_mm256_add_epi32(even, rnd), 20);
  odd = _mm256_srai_epi32(_mm256_add_epi32(odd, rnd), 20);
  // Every result lies in -2048..2047, so the pack never saturates.
  return _mm256_packs_epi32(_mm256_unpacklo_epi32(even, odd), _mm256_unpackhi_epi32(even, odd));
}

}  // namespace

namespace {

// The row step of one column pair, rows lo (low half) and hi, stored to
// their places, each half on its own (no lane crossing).
[[gnu::always_inline]] inline void RowsOfPair(__m256i pair, int lo, int hi, int16_t* coeffs) {
  const __m256i rows = RowStepPair(pair, xTAB_frw_L1234567 + 32 * lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8 * lo), _mm256_castsi256_si128(rows));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8 * hi), _mm256_extracti128_si256(rows, 1));
}

}  // namespace

void AVX2_IEEE_fdct(const int16_t* samples, int16_t* coeffs) {
  // Written out rather than looped: as a loop the compiler keeps the pairs
  // on the stack. All loads come before the first store.
  __m256i pairs[4];
  ColumnPairs(samples, pairs);
  RowsOfPair(pairs[0], 0, 4, coeffs);
  RowsOfPair(pairs[1], 2, 6, coeffs);
  RowsOfPair(pairs[2], 1, 7, coeffs);
  RowsOfPair(pairs[3], 3, 5, coeffs);
}
