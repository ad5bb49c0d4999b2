// The row scheme shared by the SSE2 and SSE3 forms of the 16x16 and 16x8
// motion kernels, parametrised by how a 16-byte row is loaded.
//
// Included by exactly one file per instruction set; everything here has
// internal linkage, so the copy built with SSE3 enabled never stands in for
// the SSE2 one.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {
namespace motion16 {

inline const uint8_t* RowAt(const uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}
inline uint8_t* RowAt(uint8_t* p, int32_t pitch, int r) { return p + static_cast<std::ptrdiff_t>(pitch) * r; }

struct LoadAligned {
  static __m128i Load(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
};
struct LoadUnaligned {
  static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
};

// Visits output rows 0..Rows-1 of the phase (HX: average with the column to
// the left; HY: average with the row above; both: the cascade, horizontal
// pairs first, each row's horizontal averages computed once for two output
// rows). `Col0` loads the rows from column 0, `ColM1` from column -1, which
// is never aligned when column 0 is. Reads columns -HX..15, rows -HY..Rows-1.
template <bool HX, bool HY, int Rows, class Col0, class ColM1, class Sink>
inline void WalkRows(const uint8_t* ref, int32_t pitch, Sink&& sink) {
  auto horizontal = [&](int r) {
    const uint8_t* p = RowAt(ref, pitch, r);
    __m128i v = Col0::Load(p);
    if constexpr (HX) v = _mm_avg_epu8(ColM1::Load(p - 1), v);
    return v;
  };
  __m128i above = _mm_setzero_si128();
  if constexpr (HY) above = horizontal(-1);
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r) {
    const __m128i row = horizontal(r);
    if constexpr (HY) {
      sink(r, _mm_avg_epu8(above, row));
      above = row;
    } else {
      sink(r, row);
    }
  }
}

// Prediction: each output row goes to the aligned destination row.
template <bool HX, bool HY, class Col0, class ColM1>
inline int32_t Predict16(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  WalkRows<HX, HY, 16, Col0, ColM1>(ref, refPitch, [&](int r, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(RowAt(dst, dstPitch, r)), v);
  });
  return 0;
}

// Matching error: PSADBW of each output row against the aligned current
// row gives two partial sums of at most 2040; the rows go alternately into
// two accumulators of 16-bit lanes (at most 8 x 2040 = 16320 per lane), added
// as 32-bit lanes at the end, upper half onto lower.
template <bool HX, bool HY, int Rows, class Col0, class ColM1>
inline int32_t Match16(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  WalkRows<HX, HY, Rows, Col0, ColM1>(ref, refPitch, [&](int r, __m128i v) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(RowAt(cur, curPitch, r)));
    acc[r & 1] = _mm_add_epi16(acc[r & 1], _mm_sad_epu8(v, c));
  });
  __m128i sum = _mm_add_epi32(acc[0], acc[1]);
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  return _mm_cvtsi128_si32(sum);
}

// Matching error of a form with the aligned-reference path: a reference
// pointer on a 16-byte boundary (with a stride that is a multiple of 16) is
// read from column 0 with aligned loads; either path gives the same sum.
template <bool HX, bool HY, int Rows>
inline int32_t Match16AlignedPath(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  if ((reinterpret_cast<std::uintptr_t>(ref) & 15) == 0)
    return Match16<HX, HY, Rows, LoadAligned, LoadUnaligned>(ref, cur, refPitch, curPitch);
  return Match16<HX, HY, Rows, LoadUnaligned, LoadUnaligned>(ref, cur, refPitch, curPitch);
}

// Block fetch into a contiguous aligned block of pitch 16.
template <int Rows, class Load>
inline void Fetch16(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16 * r), Load::Load(RowAt(plane, pitch, r)));
}

}  // namespace motion16
}  // namespace
