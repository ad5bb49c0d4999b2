// AVX2 forms of the block-edge filters: the SSE2 forms' per-line rule with
// the two sides of the edge in the two 128-bit halves of one register. Side
// pixel k of the eight lines is X[k] = [p_k | q_k] (16-bit lanes, one line
// per lane); the rule treats both sides alike except for the step across
// the edge, so the flat runs, the outer corrections and the strong
// smoothing each take one operation for both sides, and the few terms that
// mix the sides read the other half through a swap of the halves.
//
// Built with AVX2 enabled (per-file -mavx2); it includes no header with
// inline code, so no copy of a shared function built here can stand in for
// the baseline one. Reads and writes the same pixels as the SSE2 forms.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/deblock_edges_avx2.h"

// The strength tables of the portable kernels (deblock_kernels.h brings
// inline code, so they are declared here).
extern const int32_t BETA_TABLE[32];
extern const uint8_t CLIP_TBL[108];

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  __builtin_memcpy(p, &w, 4);  // <cstring> would bring inline code
}
inline uint8_t* At(uint8_t* p, int32_t pitch, int r) { return p + static_cast<std::ptrdiff_t>(pitch) * r; }

// The other side's lines in each half.
inline __m256i Swap(__m256i v) { return _mm256_permute4x64_epi64(v, 0x4E); }
inline __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_max_epi16(_mm256_sub_epi16(a, b), _mm256_sub_epi16(b, a));
}
inline __m256i Blend(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
inline __m256i Clamp(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }

// (a * 26 + b * 25 + 64) >> 7, as in the SSE2 form: every intermediate stays
// below 32768.
inline __m256i Weigh26_25(__m256i a, __m256i b) {
  const __m256i t =
      _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(26)), _mm256_mullo_epi16(b, _mm256_set1_epi16(25)));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(64)), 7);
}

// The per-line rule on 8 lines, X[k] = [p_k | q_k] for k = 0..5, for a
// clamped strength s whose flat-run limit is Limit. Returns false when no
// line changes; otherwise X[0..2] hold the lines' new pixels.
template <int Limit>
[[gnu::always_inline]] inline bool FilterEdgeSides(__m256i X[6], int32_t s, int32_t noStrong, int32_t outer) {
  const int32_t c0 = CLIP_TBL[64 + 2 * s];
  const __m256i vbeta = _mm256_set1_epi16(static_cast<int16_t>(BETA_TABLE[2 * s]));

  const __m256i x0 = X[0], x1 = X[1], x2 = X[2];
  const __m256i s0 = Swap(x0);
  // A line is left when either side's first step exceeds beta.
  const __m256i busy = _mm256_cmpgt_epi16(AbsDiff(x0, x1), vbeta);
  const __m256i skip = _mm256_or_si256(busy, Swap(busy));
  if (static_cast<uint32_t>(_mm256_movemask_epi8(skip)) == 0xFFFFFFFFu) return false;

  // delta = (p1 - q1 + 4 (q0 - p0) + 4) >> 3 in the p half, copied to both.
  __m256i delta = _mm256_add_epi16(_mm256_sub_epi16(x1, Swap(x1)),
                                   _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(s0, x0), 2),
                                                    _mm256_set1_epi16(4)));
  delta = _mm256_permute4x64_epi64(_mm256_srai_epi16(delta, 3), 0x44);

  // Flat runs: k in the p half, j in the q half.
  __m256i run = _mm256_cmpeq_epi16(x0, x0);
  __m256i count = _mm256_set1_epi16(2);
#pragma GCC unroll 4
  for (int i = 2; i < Limit; ++i) {
    run = _mm256_andnot_si256(_mm256_cmpgt_epi16(AbsDiff(x0, X[i]), vbeta), run);
    count = _mm256_sub_epi16(count, run);  // run lanes are -1
  }
  const __m256i o = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(count, Swap(count)), _mm256_set1_epi16(static_cast<int16_t>(2 * c0))), 1);
  const __m256i d = Clamp(delta, _mm256_sub_epi16(_mm256_setzero_si256(), o), o);
  // p0 + d and q0 - d. Out-of-range values saturate when narrowed to bytes.
  const __m256i sides = _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i n0 = _mm256_add_epi16(x0, _mm256_sign_epi16(d, sides));
  __m256i n1 = x1, n2 = x2;

  if constexpr (Limit == 6) {
    const __m256i six = _mm256_cmpeq_epi16(count, _mm256_set1_epi16(6));
    const __m256i vc = _mm256_set1_epi16(static_cast<int16_t>(c0));
    const __m256i mc = _mm256_sub_epi16(_mm256_setzero_si256(), vc);
    const __m256i adj =
        Clamp(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(x0, x2), _mm256_slli_epi16(x1, 1)), 1), mc, vc);
    n1 = Blend(six, _mm256_add_epi16(x1, adj), x1);

    if (noStrong == 0) {
      const __m256i step = AbsDiff(x0, s0);
      __m256i strong = _mm256_and_si256(six, Swap(six));
      strong = _mm256_and_si256(strong, _mm256_cmpgt_epi16(step, _mm256_set1_epi16(1)));
      strong = _mm256_and_si256(strong, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(3 * s)), step));
      strong = _mm256_andnot_si256(skip, strong);
      if (_mm256_movemask_epi8(strong) != 0) {
        const __m256i x3 = X[3], s1 = Swap(x1);
        const __m256i w0 = Weigh26_25(_mm256_add_epi16(_mm256_add_epi16(x1, x0), s0), _mm256_add_epi16(s1, x2));
        const __m256i w1 = Weigh26_25(_mm256_add_epi16(_mm256_add_epi16(w0, x1), x2), _mm256_add_epi16(s0, x3));
        n0 = Blend(strong, w0, n0);
        n1 = Blend(strong, w1, n1);
        if (outer != 0) {
          const __m256i w2 = Weigh26_25(_mm256_add_epi16(_mm256_add_epi16(w1, x2), x3), _mm256_add_epi16(w0, x2));
          n2 = Blend(strong, w2, x2);
        }
      }
    }
  }

  X[0] = Blend(skip, x0, n0);
  X[1] = Blend(skip, x1, n1);
  X[2] = Blend(skip, x2, n2);
  return true;
}

// Byte pairs of two 8-byte lines into [p | q] words: bytes 0..7 of `p` and of
// `q`.
inline __m256i Sides(__m128i p, __m128i q) { return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(p, q)); }

template <int Limit>
[[gnu::always_inline]] inline void FilterHorizLines(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong,
                                                    int32_t outer) {
  __m256i X[6];
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) X[k] = Sides(Load8(At(edge, pitch, -1 - k)), Load8(At(edge, pitch, k)));
  if (!FilterEdgeSides<Limit>(X, s, noStrong, outer)) return;
  // Lines the rule can change: -1..0 from strength 12, -2..+1 below it, and
  // -3..+2 when the strong filter may reach the outer pixels. Packing side
  // lines a and b gives [p_a p_b | q_a q_b].
  const __m256i b01 = _mm256_packus_epi16(X[0], X[1]);
  const __m128i p01 = _mm256_castsi256_si128(b01), q01 = _mm256_extracti128_si256(b01, 1);
  Store8(At(edge, pitch, -1), p01);
  Store8(At(edge, pitch, 0), q01);
  if (Limit == 6) {
    Store8High(At(edge, pitch, -2), p01);
    Store8High(At(edge, pitch, 1), q01);
    if (outer != 0) {
      const __m256i b2 = _mm256_packus_epi16(X[2], X[2]);
      Store8(At(edge, pitch, -3), _mm256_castsi256_si128(b2));
      Store8(At(edge, pitch, 2), _mm256_extracti128_si256(b2, 1));
    }
  }
}

// A vertical edge: pixels -6..+5 of each of the 8 rows are transposed as
// bytes into columns, filtered, and the changed columns transposed back.
template <int Limit>
[[gnu::always_inline]] inline void FilterVertLines(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong,
                                                   int32_t outer) {
  // Row r: pixels -6..+5 in bytes 0..11.
  __m128i x[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = At(edge, pitch, r);
    int32_t tail;
    __builtin_memcpy(&tail, row + 2, 4);
    x[r] = _mm_insert_epi32(Load8(row - 6), tail, 2);
  }
  // Bytes of row pairs, then 16-bit groups of four rows, then 32-bit groups
  // of eight: cols[i] holds columns 2i - 6 and 2i - 5 of the eight rows.
  const __m128i a0 = _mm_unpacklo_epi8(x[0], x[1]), a1 = _mm_unpackhi_epi8(x[0], x[1]);
  const __m128i a2 = _mm_unpacklo_epi8(x[2], x[3]), a3 = _mm_unpackhi_epi8(x[2], x[3]);
  const __m128i a4 = _mm_unpacklo_epi8(x[4], x[5]), a5 = _mm_unpackhi_epi8(x[4], x[5]);
  const __m128i a6 = _mm_unpacklo_epi8(x[6], x[7]), a7 = _mm_unpackhi_epi8(x[6], x[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2), b2 = _mm_unpacklo_epi16(a1, a3);
  const __m128i b3 = _mm_unpacklo_epi16(a4, a6), b4 = _mm_unpackhi_epi16(a4, a6), b5 = _mm_unpacklo_epi16(a5, a7);
  const __m128i cols[6] = {_mm_unpacklo_epi32(b0, b3), _mm_unpackhi_epi32(b0, b3), _mm_unpacklo_epi32(b1, b4),
                           _mm_unpackhi_epi32(b1, b4), _mm_unpacklo_epi32(b2, b5), _mm_unpackhi_epi32(b2, b5)};
  // p_k is column -1 - k, q_k column k: p0 p1 from cols[2] (high, low), q0
  // q1 from cols[3] (low, high), and so outwards.
  __m256i X[6];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const __m128i p = cols[2 - i], q = cols[3 + i];
    X[2 * i] = _mm256_cvtepu8_epi16(_mm_alignr_epi8(q, p, 8));
    X[2 * i + 1] = _mm256_cvtepu8_epi16(_mm_blend_epi16(p, q, 0xF0));
  }

  if (!FilterEdgeSides<Limit>(X, s, noStrong, outer)) return;

  // Bytes of the changed columns, row r's in byte r of each.
  const __m256i b01 = _mm256_packus_epi16(X[0], X[1]);  // [p0 p1 | q0 q1]
  const __m128i p01 = _mm256_castsi256_si128(b01), q01 = _mm256_extracti128_si256(b01, 1);
  if (Limit == 6 && outer != 0) {
    // Columns -4..+3 back into rows: -4 is p3, unchanged.
    const __m256i b23 = _mm256_packus_epi16(X[2], X[3]);  // [p2 p3 | q2 q3]
    const __m128i p23 = _mm256_castsi256_si128(b23), q23 = _mm256_extracti128_si256(b23, 1);
    // Interleaved column pairs: (p3, p2), (p1, p0), (q0, q1), (q2, q3).
    const __m128i t0 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(p23, p23), p23);
    const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(p01, p01), p01);
    const __m128i t2 = _mm_unpacklo_epi8(q01, _mm_unpackhi_epi64(q01, q01));
    const __m128i t3 = _mm_unpacklo_epi8(q23, _mm_unpackhi_epi64(q23, q23));
    const __m128i left03 = _mm_unpacklo_epi16(t0, t1), left47 = _mm_unpackhi_epi16(t0, t1);
    const __m128i right03 = _mm_unpacklo_epi16(t2, t3), right47 = _mm_unpackhi_epi16(t2, t3);
    const __m128i rows[4] = {_mm_unpacklo_epi32(left03, right03), _mm_unpackhi_epi32(left03, right03),
                             _mm_unpacklo_epi32(left47, right47), _mm_unpackhi_epi32(left47, right47)};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      Store8(At(edge, pitch, 2 * i) - 4, rows[i]);
      Store8High(At(edge, pitch, 2 * i + 1) - 4, rows[i]);
    }
  } else {
    // Columns -2..+1: (p1, p0), (q0, q1).
    const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(p01, p01), p01);
    const __m128i t2 = _mm_unpacklo_epi8(q01, _mm_unpackhi_epi64(q01, q01));
    __m128i rows03 = _mm_unpacklo_epi16(t1, t2), rows47 = _mm_unpackhi_epi16(t1, t2);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      Store4(At(edge, pitch, r) - 2, rows03);
      Store4(At(edge, pitch, r + 4) - 2, rows47);
      rows03 = _mm_srli_si128(rows03, 4);
      rows47 = _mm_srli_si128(rows47, 4);
    }
  }
}

// The strength the kernels use: the encoder's zeroed-block index 16 filters
// as 15. The same clamp as ClampDeblockStrength, whose header brings inline
// code this file must not build (see above).
inline int32_t Clamped(int32_t strength) { return strength < 0 ? 0 : (strength > 15 ? 15 : strength); }

}  // namespace

void AVX2_FilterVert(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                     int32_t outer) {
  const int32_t s = Clamped(strength);
  if (s < 12) {
    FilterVertLines<6>(edge, pitch, s, noStrong, outer);
  } else if (s < 14) {
    FilterVertLines<5>(edge, pitch, s, noStrong, outer);
  } else {
    FilterVertLines<4>(edge, pitch, s, noStrong, outer);
  }
}

void AVX2_FilterHoriz(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                      int32_t outer) {
  const int32_t s = Clamped(strength);
  if (s < 12) {
    FilterHorizLines<6>(edge, pitch, s, noStrong, outer);
  } else if (s < 14) {
    FilterHorizLines<5>(edge, pitch, s, noStrong, outer);
  } else {
    FilterHorizLines<4>(edge, pitch, s, noStrong, outer);
  }
}
