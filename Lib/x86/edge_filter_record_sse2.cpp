// Eight lines in eight 16-bit lanes; every branch of the rule is a lane
// mask.
#include "Lib/x86/edge_filter_record_sse2.h"

#include <emmintrin.h>

#include "Lib/common/deblock_kernels.h"

namespace {

constexpr int kL0 = 4, kR0 = 5;

inline __m128i Position(const uint8_t* record, int p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(record + 8 * p)), _mm_setzero_si128());
}
inline __m128i Abs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The flat run from 2 of the side whose positions step by `dir` from p0.
inline __m128i Run(const uint8_t* record, __m128i p0, int first, int dir, int limit, __m128i beta) {
  __m128i run = _mm_set1_epi16(2);
  __m128i going = _mm_set1_epi16(-1);
  for (int t = 2; t < limit; ++t) {
    const __m128i flat = _mm_cmpgt_epi16(_mm_add_epi16(beta, _mm_set1_epi16(1)),
                                         Abs(_mm_sub_epi16(p0, Position(record, first + dir * t))));
    going = _mm_and_si128(going, flat);
    run = _mm_sub_epi16(run, going);
  }
  return run;
}

}  // namespace

void SSE2_normalFiltering(uint8_t* record, int32_t strength, int32_t rowA, int32_t rowB) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  const int limit = 11 - (s >> 1);
  const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(BETA_TABLE[2 * s]));
  const int c0sum = CLIP_TBL[32 * rowA + 2 * s] + CLIP_TBL[32 * rowB + 2 * s];
  const __m128i l0 = Position(record, kL0), l1 = Position(record, kL0 - 1);
  const __m128i r0 = Position(record, kR0), r1 = Position(record, kR0 + 1);
  const __m128i active = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpgt_epi16(Abs(_mm_sub_epi16(r0, r1)), beta), _mm_cmpgt_epi16(Abs(_mm_sub_epi16(l0, l1)), beta)),
      _mm_set1_epi16(-1));
  const __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(l1, _mm_slli_epi16(_mm_sub_epi16(r0, l0), 2)), r1), _mm_set1_epi16(4)),
      3);
  // Positions R2, R3, ... lie at kR0 + t; L2, L3, ... at kL0 - t.
  const __m128i j = Run(record, r0, kR0, 1, limit, beta);
  const __m128i k = Run(record, l0, kL0, -1, limit, beta);
  const __m128i o = _mm_srai_epi16(_mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(c0sum)), _mm_add_epi16(j, k)), 1);
  const __m128i d = _mm_and_si128(_mm_max_epi16(_mm_min_epi16(delta, o), _mm_sub_epi16(_mm_setzero_si128(), o)), active);
  const __m128i newL0 = _mm_packus_epi16(_mm_add_epi16(l0, d), _mm_setzero_si128());
  const __m128i newR0 = _mm_packus_epi16(_mm_sub_epi16(r0, d), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(record + 8 * kL0), newL0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(record + 8 * kR0), newR0);
}
