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

// The record holds L4 to R4 only; a position past either end reads as the
// end (L5 as L4, R5 as R4), so the flat runs of the weak strengths, which
// test up to L5 and R5, stay within the record.
inline __m128i PositionOrEnd(const uint8_t* record, int p) { return Position(record, p < 0 ? 0 : (p > 9 ? 9 : p)); }

// The flat runs' limit: 6 below strength 12, 11 - (strength >> 1) from 12
// on.
inline int RunLimit(int strength) { return strength < 12 ? 6 : 11 - (strength >> 1); }

// The flat run from 2 of the side whose positions step by `dir` from p0.
inline __m128i Run(const uint8_t* record, __m128i p0, int first, int dir, int limit, __m128i beta) {
  __m128i run = _mm_set1_epi16(2);
  __m128i going = _mm_set1_epi16(-1);
  for (int t = 2; t < limit; ++t) {
    const __m128i flat = _mm_cmpgt_epi16(_mm_add_epi16(beta, _mm_set1_epi16(1)),
                                         Abs(_mm_sub_epi16(p0, PositionOrEnd(record, first + dir * t))));
    going = _mm_and_si128(going, flat);
    run = _mm_sub_epi16(run, going);
  }
  return run;
}

}  // namespace

void SSE2_normalFiltering(uint8_t* record, int32_t strength, int32_t rowA, int32_t rowB) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  const int limit = RunLimit(s);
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

namespace {

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// (26 (a + b + c) + 25 (d + e) + 64) >> 7: every weighted sum of the strong
// filter has this form; the weights add up to 128, so the sum of bytes stays
// below 2^15.
inline __m128i Smooth(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e) {
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(a, b), c), _mm_set1_epi16(26)),
                                    _mm_mullo_epi16(_mm_add_epi16(d, e), _mm_set1_epi16(25)));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(64)), 7);
}

inline void Store(uint8_t* record, int p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(record + 8 * p), _mm_packus_epi16(v, _mm_setzero_si128()));
}

}  // namespace

void SSE2_strongFiltering(uint8_t* record, int32_t strength, int32_t flag, int32_t rowA, int32_t rowB,
                          int32_t flag2) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  constexpr int kLimit = 6;
  const __m128i zero = _mm_setzero_si128();
  const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(BETA_TABLE[2 * s]));
  const int cR = CLIP_TBL[32 * rowA + 2 * s], cL = CLIP_TBL[32 * rowB + 2 * s];
  const __m128i l0 = Position(record, kL0), l1 = Position(record, kL0 - 1), l2 = Position(record, kL0 - 2);
  const __m128i r0 = Position(record, kR0), r1 = Position(record, kR0 + 1), r2 = Position(record, kR0 + 2);
  const __m128i active = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpgt_epi16(Abs(_mm_sub_epi16(r0, r1)), beta), _mm_cmpgt_epi16(Abs(_mm_sub_epi16(l0, l1)), beta)),
      _mm_set1_epi16(-1));
  if (_mm_movemask_epi8(active) == 0) return;

  // Flat runs over R2..R5 and L2..L5, the last step reading the record's
  // end.
  __m128i j = _mm_set1_epi16(2), k = _mm_set1_epi16(2);
  __m128i goingR = _mm_set1_epi16(-1), goingL = _mm_set1_epi16(-1);
  const __m128i betaPlus1 = _mm_add_epi16(beta, _mm_set1_epi16(1));
  for (int t = 2; t < kLimit; ++t) {
    goingR = _mm_and_si128(goingR, _mm_cmpgt_epi16(betaPlus1, Abs(_mm_sub_epi16(r0, PositionOrEnd(record, kR0 + t)))));
    goingL = _mm_and_si128(goingL, _mm_cmpgt_epi16(betaPlus1, Abs(_mm_sub_epi16(l0, PositionOrEnd(record, kL0 - t)))));
    j = _mm_sub_epi16(j, goingR);
    k = _mm_sub_epi16(k, goingL);
  }
  // The runs went all the way exactly where they are still going.
  const __m128i fullR = goingR, fullL = goingL;

  // The branch of the other lines: L0 and R0 by the clipped delta, L1 and
  // R1 towards their neighbours' mean where their side's run is full.
  const __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(l1, _mm_slli_epi16(_mm_sub_epi16(r0, l0), 2)), r1), _mm_set1_epi16(4)),
      3);
  const __m128i o = _mm_srai_epi16(_mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(cL + cR)), _mm_add_epi16(j, k)), 1);
  const __m128i d = Clamp(delta, _mm_sub_epi16(zero, o), o);
  // Saturated to 0..255 by the pack of Store.
  __m128i newL0 = _mm_add_epi16(l0, d);
  __m128i newR0 = _mm_sub_epi16(r0, d);
  const __m128i limL = _mm_set1_epi16(static_cast<int16_t>(cL)), limR = _mm_set1_epi16(static_cast<int16_t>(cR));
  const __m128i moveL1 = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l0, l2), _mm_add_epi16(l1, l1)), 1),
                               _mm_sub_epi16(zero, limL), limL);
  const __m128i moveR1 = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(r0, r2), _mm_add_epi16(r1, r1)), 1),
                               _mm_sub_epi16(zero, limR), limR);
  __m128i newL1 = _mm_add_epi16(l1, _mm_and_si128(moveL1, fullL));
  __m128i newR1 = _mm_add_epi16(r1, _mm_and_si128(moveR1, fullR));
  __m128i newL2 = l2, newR2 = r2;

  // The strong filter: with flag 0, on lines whose runs are both full and
  // whose step lies strictly between 1 and 3 x strength, whatever the clip
  // rows (they change only the limits of the other branch).
  if (flag == 0) {
    const __m128i step = Abs(_mm_sub_epi16(r0, l0));
    const __m128i strong = _mm_and_si128(
        _mm_and_si128(active, _mm_and_si128(fullR, fullL)),
        _mm_and_si128(_mm_cmpgt_epi16(step, _mm_set1_epi16(1)),
                      _mm_cmplt_epi16(step, _mm_set1_epi16(static_cast<int16_t>(3 * s)))));
    if (_mm_movemask_epi8(strong) != 0) {
      const __m128i l3 = Position(record, kL0 - 3), r3 = Position(record, kR0 + 3);
      const __m128i sL0 = Smooth(r0, l0, l1, r1, l2);
      const __m128i sL1 = Smooth(l1, sL0, l2, r0, l3);
      const __m128i sR0 = Smooth(r1, r0, l0, l1, r2);
      const __m128i sR1 = Smooth(r2, r1, sR0, l0, r3);
      newL0 = Select(strong, sL0, newL0);
      newL1 = Select(strong, sL1, newL1);
      newR0 = Select(strong, sR0, newR0);
      newR1 = Select(strong, sR1, newR1);
      if (flag2 != 0) {
        // 25 new L0 + 26 new L1 + 26 L3 + 51 L2: L2 counted in both terms.
        newL2 = Select(strong, Smooth(sL1, l2, l3, sL0, l2), l2);
        newR2 = Select(strong, Smooth(sR1, r2, r3, sR0, r2), r2);
      }
    }
  }

  Store(record, kL0 - 2, newL2);
  Store(record, kL0 - 1, Select(active, newL1, l1));
  Store(record, kL0, Select(active, newL0, l0));
  Store(record, kR0, Select(active, newR0, r0));
  Store(record, kR0 + 1, Select(active, newR1, r1));
  Store(record, kR0 + 2, newR2);
}
