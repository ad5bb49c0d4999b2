// The seam smoothers in 16-bit lanes: the horizontal seams hold one row of
// columns per vector; the vertical seams transpose their rows so that one
// vector holds one column of their 8 (or 4) rows, and transpose back to
// store.
#include "Lib/x86/prediction_edge_sse2.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

inline uint8_t* Row(uint8_t* p, int32_t pitch, int r) { return p + static_cast<ptrdiff_t>(r) * pitch; }

// (a + 2 b + c + 1) >> 2 in 16-bit lanes. a is the value just smoothed
// before this one, so it is added last: the chain from one position to the
// next is one addition and one shift.
inline __m128i Smooth(__m128i a, __m128i b, __m128i c) {
  const __m128i rest = _mm_add_epi16(_mm_add_epi16(b, b), _mm_add_epi16(c, _mm_set1_epi16(1)));
  return _mm_srli_epi16(_mm_add_epi16(rest, a), 2);
}

// Eight 8-byte lines (the low halves of in[0..7]) transposed: out[k] holds
// line 2k of the result in its low 8 bytes and line 2k + 1 in its high 8.
inline void Transpose8x8(const __m128i in[8], __m128i out[4]) {
  const __m128i t0 = _mm_unpacklo_epi8(in[0], in[1]), t1 = _mm_unpacklo_epi8(in[2], in[3]);
  const __m128i t2 = _mm_unpacklo_epi8(in[4], in[5]), t3 = _mm_unpacklo_epi8(in[6], in[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  out[0] = _mm_unpacklo_epi32(u0, u2);
  out[1] = _mm_unpackhi_epi32(u0, u2);
  out[2] = _mm_unpacklo_epi32(u1, u3);
  out[3] = _mm_unpackhi_epi32(u1, u3);
}

// Rows 0..rows-1 of a vertical seam: the 8 bytes from `first` (relative to
// the seam) of each row, as 8 columns of 16-bit lanes (lane = row).
inline void Columns(uint8_t* seam, int32_t pitch, int rows, int first, __m128i col[8]) {
  __m128i in[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    in[r] = r < rows ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row(seam, pitch, r) + first))
                     : _mm_setzero_si128();
  }
  __m128i t[4];
  Transpose8x8(in, t);
  const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    col[2 * k] = _mm_unpacklo_epi8(t[k], z);
    col[2 * k + 1] = _mm_unpackhi_epi8(t[k], z);
  }
}

// The 8 columns back into rows 0..rows-1 at `first`.
inline void StoreColumns(uint8_t* seam, int32_t pitch, int rows, int first, const __m128i col[8]) {
  __m128i in[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i both = _mm_packus_epi16(col[2 * k], col[2 * k + 1]);
    in[2 * k] = both;
    in[2 * k + 1] = _mm_srli_si128(both, 8);
  }
  __m128i t[4];
  Transpose8x8(in, t);
#pragma GCC unroll 8
  for (int r = 0; r < rows; ++r) {
    const __m128i v = r % 2 ? _mm_srli_si128(t[r / 2], 8) : t[r / 2];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(seam, pitch, r) + first), v);
  }
}

// Columns -4..3 of 8 rows, positions -3..2 smoothed.
void VertChroma8(uint8_t* seam, int32_t pitch) {
  __m128i c[8];
  Columns(seam, pitch, 8, -4, c);
#pragma GCC unroll 6
  for (int k = 1; k <= 6; ++k) c[k] = Smooth(c[k - 1], c[k], c[k + 1]);
  StoreColumns(seam, pitch, 8, -4, c);
}

// The same on 4 rows, which fill half a vector: each column takes 4 16-bit
// lanes (the other 4 are don't-care), so the transposes move half as much as
// the 8-row form's.
void VertChroma4(uint8_t* seam, int32_t pitch) {
  const __m128i z = _mm_setzero_si128();
  __m128i w[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    w[r] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row(seam, pitch, r) - 4)), z);
  }
  // Rows to columns: c[k] holds column k of rows 0..3 in its lanes 0..3.
  const __m128i p01 = _mm_unpacklo_epi16(w[0], w[1]), p01h = _mm_unpackhi_epi16(w[0], w[1]);
  const __m128i p23 = _mm_unpacklo_epi16(w[2], w[3]), p23h = _mm_unpackhi_epi16(w[2], w[3]);
  __m128i c[8];
  c[0] = _mm_unpacklo_epi32(p01, p23);
  c[2] = _mm_unpackhi_epi32(p01, p23);
  c[4] = _mm_unpacklo_epi32(p01h, p23h);
  c[6] = _mm_unpackhi_epi32(p01h, p23h);
  c[1] = _mm_unpackhi_epi64(c[0], c[0]);
  c[3] = _mm_unpackhi_epi64(c[2], c[2]);
  c[5] = _mm_unpackhi_epi64(c[4], c[4]);
  c[7] = _mm_unpackhi_epi64(c[6], c[6]);
#pragma GCC unroll 6
  for (int k = 1; k <= 6; ++k) c[k] = Smooth(c[k - 1], c[k], c[k + 1]);
  // Columns back to rows.
  const __m128i q01 = _mm_unpacklo_epi16(c[0], c[1]), q23 = _mm_unpacklo_epi16(c[2], c[3]);
  const __m128i q45 = _mm_unpacklo_epi16(c[4], c[5]), q67 = _mm_unpacklo_epi16(c[6], c[7]);
  const __m128i r01a = _mm_unpacklo_epi32(q01, q23), r23a = _mm_unpackhi_epi32(q01, q23);
  const __m128i r01b = _mm_unpacklo_epi32(q45, q67), r23b = _mm_unpackhi_epi32(q45, q67);
  const __m128i rows01 = _mm_packus_epi16(_mm_unpacklo_epi64(r01a, r01b), _mm_unpackhi_epi64(r01a, r01b));
  const __m128i rows23 = _mm_packus_epi16(_mm_unpacklo_epi64(r23a, r23b), _mm_unpackhi_epi64(r23a, r23b));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(seam, pitch, 0) - 4), rows01);
  _mm_storeh_pd(reinterpret_cast<double*>(Row(seam, pitch, 1) - 4), _mm_castsi128_pd(rows01));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(seam, pitch, 2) - 4), rows23);
  _mm_storeh_pd(reinterpret_cast<double*>(Row(seam, pitch, 3) - 4), _mm_castsi128_pd(rows23));
}

// Rows -4..3 of `width` columns (4, 8 or 16 bytes per row), rows -3..2
// smoothed.
template <int kWidth>
inline __m128i LoadRow(const uint8_t* p) {
  if constexpr (kWidth == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}
template <int kWidth>
inline void StoreRow(uint8_t* p, __m128i v) {
  if constexpr (kWidth == 4) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

template <int kWidth>
void HorChroma(uint8_t* seam, int32_t pitch) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm_unpacklo_epi8(LoadRow<kWidth>(Row(seam, pitch, k - 4)), z);
  for (int k = 1; k <= 6; ++k) {
    r[k] = Smooth(r[k - 1], r[k], r[k + 1]);
    StoreRow<kWidth>(Row(seam, pitch, k - 4), _mm_packus_epi16(r[k], r[k]));
  }
}

// The U and V seams of one chroma block at once: the 4 rows of each as the
// 8 rows of one transpose (U rows 0-3, V rows 4-7).
void VertChromaPair(uint8_t* u, uint8_t* v, int32_t pitch) {
  uint8_t* const rows[8] = {u, Row(u, pitch, 1), Row(u, pitch, 2), Row(u, pitch, 3),
                            v, Row(v, pitch, 1), Row(v, pitch, 2), Row(v, pitch, 3)};
  // Each row in two 4-byte halves: the block's own pixels (0..3) were just
  // stored by the chroma fetch 4 bytes a row, and a load that covers one
  // such store only in part cannot take its bytes before the store is
  // written out, so no load straddles column 0.
  __m128i in[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) in[r] = _mm_unpacklo_epi32(LoadRow<4>(rows[r] - 4), LoadRow<4>(rows[r]));
  __m128i t[4];
  Transpose8x8(in, t);
  const __m128i z = _mm_setzero_si128();
  __m128i c[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    c[2 * k] = _mm_unpacklo_epi8(t[k], z);
    c[2 * k + 1] = _mm_unpackhi_epi8(t[k], z);
  }
#pragma GCC unroll 6
  for (int k = 1; k <= 6; ++k) c[k] = Smooth(c[k - 1], c[k], c[k + 1]);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i both = _mm_packus_epi16(c[2 * k], c[2 * k + 1]);
    in[2 * k] = both;
    in[2 * k + 1] = _mm_srli_si128(both, 8);
  }
  Transpose8x8(in, t);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i w = r % 2 ? _mm_srli_si128(t[r / 2], 8) : t[r / 2];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r] - 4), w);
  }
}

// The U and V horizontal seams at once: each row's 4 U bytes and 4 V bytes
// side by side in one vector.
void HorChromaPair(uint8_t* u, uint8_t* v, int32_t pitch) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    r[k] = _mm_unpacklo_epi8(_mm_unpacklo_epi32(LoadRow<4>(Row(u, pitch, k - 4)), LoadRow<4>(Row(v, pitch, k - 4))), z);
  }
#pragma GCC unroll 6
  for (int k = 1; k <= 6; ++k) {
    r[k] = Smooth(r[k - 1], r[k], r[k + 1]);
    const __m128i bytes = _mm_packus_epi16(r[k], r[k]);
    StoreRow<4>(Row(u, pitch, k - 4), bytes);
    StoreRow<4>(Row(v, pitch, k - 4), _mm_srli_si128(bytes, 4));
  }
}

}  // namespace

void SSE2_mFilterVertL(uint8_t* seam, int32_t pitch) {
  // The rows are independent, so a plane walked upwards is taken in the
  // other order: row 0 is then the lowest in memory, row 7 the highest.
  if (pitch < 0) {
    seam = Row(seam, pitch, 7);
    pitch = -pitch;
  }
  // The block's own pixels (columns 0..7) were just stored by the luma fetch
  // 8 bytes a row, and a load that covers such a store only in part cannot
  // take its bytes before the store is written out; so each row is loaded
  // as two halves that meet at column 0: a[r] holds columns -8..-1, b[r]
  // columns 0..7. Rows 1-7 start their left half at column -8, at or after
  // row 0's column -5 once the rows are at least 3 bytes apart; rows 0-6 end
  // their right half at column 7, at or before row 7's column 4 likewise.
  // Row 0's left half and row 7's right half are put together from 4-byte
  // loads inside columns -5..-1 and 0..4, so no load leaves the span from
  // row 0's column -5 to row 7's column 4, the first and last bytes the
  // portable form reads. The bytes those two rows leave zero are never used.
  auto load4 = [](const uint8_t* p) { return LoadRow<4>(p); };
  auto load8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  __m128i a[8], b[8];
  a[0] = _mm_or_si128(_mm_slli_epi64(load4(seam - 5), 24), _mm_slli_epi64(load4(seam - 4), 32));
#pragma GCC unroll 7
  for (int r = 1; r < 8; ++r) a[r] = load8(Row(seam, pitch, r) - 8);
#pragma GCC unroll 7
  for (int r = 0; r < 7; ++r) b[r] = load8(Row(seam, pitch, r));
  b[7] = _mm_or_si128(load4(Row(seam, pitch, 7)), _mm_slli_epi64(load4(Row(seam, pitch, 7) + 1), 8));
  // ta[k] holds columns -8 + 2k and -7 + 2k, tb[k] columns 2k and 2k + 1;
  // the transposes' unused outputs are never computed.
  __m128i ta[4], tb[4];
  Transpose8x8(a, ta);
  Transpose8x8(b, tb);
  const __m128i z = _mm_setzero_si128();
  __m128i c[10];
  c[0] = _mm_unpackhi_epi8(ta[1], z);
  c[1] = _mm_unpacklo_epi8(ta[2], z);
  c[2] = _mm_unpackhi_epi8(ta[2], z);
  c[3] = _mm_unpacklo_epi8(ta[3], z);
  c[4] = _mm_unpackhi_epi8(ta[3], z);
  c[5] = _mm_unpacklo_epi8(tb[0], z);
  c[6] = _mm_unpackhi_epi8(tb[0], z);
  c[7] = _mm_unpacklo_epi8(tb[1], z);
  c[8] = _mm_unpackhi_epi8(tb[1], z);
  c[9] = _mm_unpacklo_epi8(tb[2], z);
#pragma GCC unroll 8
  for (int k = 1; k <= 8; ++k) c[k] = Smooth(c[k - 1], c[k], c[k + 1]);
  StoreColumns(seam, pitch, 8, -4, c + 1);
}

void SSE2_mFilterVertC(uint8_t* seam, int32_t pitch) { VertChroma4(seam, pitch); }

void SSE2_mFilterVertC_8(uint8_t* seam, int32_t pitch) { VertChroma8(seam, pitch); }

void SSE2_mFilterHorC(uint8_t* seam, int32_t pitch) { HorChroma<4>(seam, pitch); }

void SSE2_mFilterHorC_8(uint8_t* seam, int32_t pitch) { HorChroma<8>(seam, pitch); }

void SSE2_mFilterHorC_16(uint8_t* seam, int32_t pitch) {
  auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row(seam, pitch, k))); };
  __m128i above = load(-4), self = load(-3);
  for (int k = -3; k <= 2; ++k) {
    const __m128i below = load(k + 1);
    above = _mm_avg_epu8(_mm_avg_epu8(above, self), _mm_avg_epu8(self, below));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row(seam, pitch, k)), above);
    self = below;
  }
}

void SSE2_mFilterVertC_UV(uint8_t* u, uint8_t* v, int32_t pitch) { VertChromaPair(u, v, pitch); }

void SSE2_mFilterHorC_UV(uint8_t* u, uint8_t* v, int32_t pitch) { HorChromaPair(u, v, pitch); }
