// SSE2 forms of the encoder's block metrics: 8x8 and interpolated 16x16
// sums of absolute differences, the frame/field decision, and the energy and
// variance of a 16-bit block. Every operand is a contiguous aligned block,
// so each row is one aligned 16-byte load; all sums are exact integer sums.
#include <emmintrin.h>

#include <cstdint>

#include "Lib/x86/error_metrics_sse2.h"

namespace {

inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// Sum of the four 32-bit lanes.
inline int32_t SumLanes32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// psadbw leaves one partial sum in each 64-bit half.
inline int32_t SumSad(__m128i v) { return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8))); }

inline __m128i Sad(__m128i a, __m128i b) { return _mm_sad_epu8(a, b); }

}  // namespace

// Unrolled into two independent sums, so that no addition waits on the
// one before it.
int32_t SSE2_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) {
  const __m128i first = _mm_add_epi32(Sad(LoadA(a), LoadA(b)), Sad(LoadA(a + 16), LoadA(b + 16)));
  const __m128i second = _mm_add_epi32(Sad(LoadA(a + 32), LoadA(b + 32)), Sad(LoadA(a + 48), LoadA(b + 48)));
  return SumSad(_mm_add_epi32(first, second));
}

int32_t SSE2_GetInterpolatedError(const uint8_t* src, const uint8_t* p1, const uint8_t* p2) {
  __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) {
    const __m128i pred = _mm_avg_epu8(LoadA(p1 + 16 * r), LoadA(p2 + 16 * r));
    acc[r & 1] = _mm_add_epi32(acc[r & 1], Sad(LoadA(src + 16 * r), pred));
  }
  return SumSad(_mm_add_epi32(acc[0], acc[1]));
}

// Same-field line pairs two rows apart against adjacent (opposite-field)
// pairs; a tie decides for frame coding.
int32_t SSE2_CheckBlockInterlaced(const uint8_t* block) {
  __m128i r[16];
  for (int i = 0; i < 16; ++i) r[i] = LoadA(block + 16 * i);
  __m128i field = _mm_setzero_si128(), frame = _mm_setzero_si128();
  for (int base = 0; base < 16; base += 4) {
    field = _mm_add_epi32(field, Sad(r[base], r[base + 2]));
    field = _mm_add_epi32(field, Sad(r[base + 1], r[base + 3]));
  }
  for (int i = 0; i < 16; i += 2) frame = _mm_add_epi32(frame, Sad(r[i], r[i + 1]));
  return SumSad(field) < SumSad(frame) ? 1 : 0;
}

// Pairs of squares added into 32-bit lanes: the sum wraps as the portable
// twin's 32-bit sum does.
// Unrolled, two rows per sum, the four sums added as a tree.
int32_t SSE2_GetMSE64(const int16_t* block) {
  __m128i pair[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i a = LoadA(block + 16 * k), b = LoadA(block + 16 * k + 8);
    pair[k] = _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b));
  }
  return SumLanes32(_mm_add_epi32(_mm_add_epi32(pair[0], pair[1]), _mm_add_epi32(pair[2], pair[3])));
}

// The sum of the samples and each sample's deviation s - 64 x are 16-bit
// values, exact for samples 0 to 255; the squares are summed split into
// their low 6 bits and the rest so that no 32-bit sum can overflow.
int32_t SSE2_GetVariance(const int16_t* block) {
  __m128i v[8];
  __m128i sum16 = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    v[r] = LoadA(block + 8 * r);
    sum16 = _mm_add_epi16(sum16, v[r]);
  }
  sum16 = _mm_add_epi16(sum16, _mm_shuffle_epi32(sum16, _MM_SHUFFLE(1, 0, 3, 2)));
  sum16 = _mm_add_epi16(sum16, _mm_shuffle_epi32(sum16, _MM_SHUFFLE(2, 3, 0, 1)));
  sum16 = _mm_add_epi16(sum16, _mm_shufflelo_epi16(sum16, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i s = _mm_shuffle_epi32(_mm_shufflelo_epi16(sum16, 0), 0);  // s in every lane

  const __m128i low_mask = _mm_set1_epi32(63);
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i d = _mm_sub_epi16(s, _mm_slli_epi16(v[r], 6));
    const __m128i ml = _mm_mullo_epi16(d, d), mh = _mm_mulhi_epi16(d, d);
    const __m128i sq0 = _mm_unpacklo_epi16(ml, mh), sq1 = _mm_unpackhi_epi16(ml, mh);
    lo = _mm_add_epi32(lo, _mm_add_epi32(_mm_and_si128(sq0, low_mask), _mm_and_si128(sq1, low_mask)));
    hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_srli_epi32(sq0, 6), _mm_srli_epi32(sq1, 6)));
  }
  const int32_t low_sum = SumLanes32(lo), high_sum = SumLanes32(hi);
  return ((((low_sum + 32) >> 6) + high_sum + 2048) >> 12) + 1;
}
