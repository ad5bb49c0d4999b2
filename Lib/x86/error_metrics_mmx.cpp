// MMX and SSE forms of the block metrics (8-byte vectors; psadbw and the
// 16-bit max are the SSE additions to MMX). Every form ends with _mm_empty
// so its callers may use floating point afterwards.
#include "Lib/x86/error_metrics_mmx.h"

#include <xmmintrin.h>

#include <cstring>

namespace {

constexpr int kWindowPitch = 56;

inline __m64 Load8(const uint8_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline int32_t Low32(__m64 v) { return _mm_cvtsi64_si32(v); }

}  // namespace

// The three sums of absolute differences run unrolled with two
// accumulators (even and odd rows), so that the additions do not wait on
// each other.
int32_t SSE_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window) {
  __m64 even = _mm_setzero_si64(), odd = _mm_setzero_si64();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    even = _mm_add_pi32(even, _mm_sad_pu8(Load8(block + 8 * r), Load8(window + kWindowPitch * r)));
    odd = _mm_add_pi32(odd, _mm_sad_pu8(Load8(block + 8 * r + 8), Load8(window + kWindowPitch * (r + 1))));
  }
  const int32_t s = Low32(_mm_add_pi32(even, odd));
  _mm_empty();
  return s;
}

int32_t SSE_Get8x8in56x56ErrorB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2) {
  __m64 acc[2] = {_mm_setzero_si64(), _mm_setzero_si64()};
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m64 avg = _mm_avg_pu8(Load8(window + kWindowPitch * r), Load8(pred2 + 8 * r));
    acc[r & 1] = _mm_add_pi32(acc[r & 1], _mm_sad_pu8(Load8(block + 8 * r), avg));
  }
  const int32_t s = Low32(_mm_add_pi32(acc[0], acc[1]));
  _mm_empty();
  return s;
}

int32_t SSE_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) {
  __m64 even = _mm_setzero_si64(), odd = _mm_setzero_si64();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    even = _mm_add_pi32(even, _mm_sad_pu8(Load8(a + 8 * r), Load8(b + 8 * r)));
    odd = _mm_add_pi32(odd, _mm_sad_pu8(Load8(a + 8 * r + 8), Load8(b + 8 * r + 8)));
  }
  const int32_t s = Low32(_mm_add_pi32(even, odd));
  _mm_empty();
  return s;
}

// 3 |d| + the sum of |a + d - b| >> 1, d the difference of the truncated
// means; the per-pixel terms add in saturating 16-bit lanes (at most
// 64 x 255, so no lane saturates on 8-bit inputs).
int32_t MMX_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b) {
  const __m64 zero = _mm_setzero_si64();
  __m64 sa = zero, sb = zero;
  for (int r = 0; r < 8; ++r) {
    sa = _mm_add_pi32(sa, _mm_sad_pu8(Load8(a + 8 * r), zero));
    sb = _mm_add_pi32(sb, _mm_sad_pu8(Load8(b + 8 * r), zero));
  }
  const int32_t d = (Low32(sb) >> 6) - (Low32(sa) >> 6);
  const __m64 dd = _mm_set1_pi16(static_cast<int16_t>(d));
  __m64 acc = zero;
  for (int r = 0; r < 8; ++r) {
    const __m64 va = Load8(a + 8 * r), vb = Load8(b + 8 * r);
    for (int h = 0; h < 2; ++h) {
      const __m64 wa = h ? _mm_unpackhi_pi8(va, zero) : _mm_unpacklo_pi8(va, zero);
      const __m64 wb = h ? _mm_unpackhi_pi8(vb, zero) : _mm_unpacklo_pi8(vb, zero);
      const __m64 t = _mm_sub_pi16(_mm_add_pi16(wa, dd), wb);
      const __m64 m = _mm_max_pi16(t, _mm_sub_pi16(zero, t));
      acc = _mm_adds_pu16(acc, _mm_srli_pi16(m, 1));
    }
  }
  const int32_t sum = mmx_sum_to_int(acc);
  _mm_empty();
  return sum + 3 * (d < 0 ? -d : d);
}

__m64 MMX_ABS(__m64 x) {
  const __m64 sign = _mm_srai_pi16(x, 15);
  return _mm_subs_pi16(_mm_xor_si64(x, sign), sign);
}

__m128i SSE2_ABS(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

__m64 mmx_avg_pu8(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1);
  const __m64 lo = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), one), 1);
  const __m64 hi = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), one), 1);
  return _mm_packs_pu16(lo, hi);
}

__m64 mmx_sad_pu8(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 diff = _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
  return _mm_add_pi16(_mm_unpacklo_pi8(diff, zero), _mm_unpackhi_pi8(diff, zero));
}

int32_t mmx_sum_to_int(__m64 x) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 pairs = _mm_add_pi32(_mm_unpacklo_pi16(x, zero), _mm_unpackhi_pi16(x, zero));
  return Low32(_mm_add_pi32(pairs, _mm_srli_si64(pairs, 32)));
}

__m128i sse2_sqradd(__m128i acc, __m128i v) { return _mm_add_epi32(acc, _mm_madd_epi16(v, v)); }

int32_t CheckZero128(__m128i v) {
  const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
  return _mm_cvtsi128_si32(_mm_or_si128(s, _mm_srli_si128(s, 8)));
}
