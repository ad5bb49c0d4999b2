// SSE2 forms of the block-edge deblocking kernels.
//
// The edge filters hold the 8 lines of an edge segment in eight 16-bit
// lanes (FilterVert transposes its rows first) and evaluate every branch of
// the per-line rule under lane masks; the strong smoothing is computed only
// when some line qualifies for it. Each writes the pixels its strength and
// flags can change, rewriting unchanged ones with their own value, and reads
// nothing beyond pixels -6..+5 across the edge.
//
// The mosquito filter classes the window's pixels against the mid-range and
// smooths the inner pixels with a uniform 3x3 neighbourhood, one window row
// per register with its neighbours reached by byte shifts; it blends its
// output into the block, so every other pixel keeps its value exactly as
// with the portable kernel.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lib/common/deblock_kernels.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Lib/x86/deblock_sse2.h"

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load4(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i Narrow(__m128i words) { return _mm_packus_epi16(words, words); }

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i Blend(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// (a * 26 + b * 25 + 64) >> 7 with a and b sums of pixels; the weights of
// every strong-filter term sum to 128, so the result stays below 256 and
// every intermediate below 32768.
inline __m128i Weigh26_25(__m128i a, __m128i b) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(26)), _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(64)), 7);
}

// Lines across an edge: v[0..5] = L5 .. L0, v[6..11] = R0 .. R5, one line
// per lane.
struct EdgeLines {
  __m128i v[12];
  __m128i& L(int k) { return v[5 - k]; }
  __m128i& R(int k) { return v[6 + k]; }
};

// Number of consecutive pixels from index 2 on (below Limit) within beta of
// the edge pixel, plus 2: the flat-run length j or k of the rule.
template <int Limit, typename Pixel>
[[gnu::always_inline]] inline __m128i FlatRun(__m128i edge, Pixel pixel, __m128i beta) {
  __m128i run = _mm_cmpeq_epi16(edge, edge);
  __m128i count = _mm_set1_epi16(2);
  for (int i = 2; i < Limit; ++i) {
    run = _mm_andnot_si128(_mm_cmpgt_epi16(AbsDiff(edge, pixel(i)), beta), run);
    count = _mm_sub_epi16(count, run);  // run lanes are -1
  }
  return count;
}

// The limit of the flat runs for a clamped strength: 6 below 12, where the
// outer corrections and the strong smoothing apply, and 5 or 4 above.
constexpr int RunLimit(int32_t s) { return s >= 12 ? 11 - (s >> 1) : 6; }

// The per-line edge rule on 8 lines, for a clamped strength s whose run
// limit is Limit. Returns false when no line changes.
template <int Limit>
[[gnu::always_inline]] inline bool FilterEdgeLines(EdgeLines& e, int32_t s, int32_t noStrong, int32_t outer) {
  const int32_t beta = BETA_TABLE[2 * s];
  const int32_t c0 = CLIP_TBL[64 + 2 * s];
  const __m128i vbeta = _mm_set1_epi16(static_cast<int16_t>(beta));

  const __m128i p0 = e.L(0), p1 = e.L(1), p2 = e.L(2), p3 = e.L(3);
  const __m128i q0 = e.R(0), q1 = e.R(1), q2 = e.R(2), q3 = e.R(3);
  const __m128i skip = _mm_or_si128(_mm_cmpgt_epi16(AbsDiff(q0, q1), vbeta), _mm_cmpgt_epi16(AbsDiff(p0, p1), vbeta));
  if (_mm_movemask_epi8(skip) == 0xFFFF) return false;

  // delta = (p1 + 4 (q0 - p0) - q1 + 4) >> 3, rounding towards minus infinity.
  const __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(p1, q1), _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_set1_epi16(4))),
      3);
  const __m128i j = FlatRun<Limit>(q0, [&](int i) { return e.R(i); }, vbeta);
  const __m128i k = FlatRun<Limit>(p0, [&](int i) { return e.L(i); }, vbeta);
  const __m128i o = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(j, k), _mm_set1_epi16(static_cast<int16_t>(2 * c0))), 1);
  const __m128i d = Clamp(delta, _mm_sub_epi16(_mm_setzero_si128(), o), o);
  // Out-of-range values saturate when the lines are narrowed to bytes.
  __m128i np0 = _mm_add_epi16(p0, d), nq0 = _mm_sub_epi16(q0, d);
  __m128i np1 = p1, nq1 = q1, np2 = p2, nq2 = q2;

  if constexpr (Limit == 6) {
    const __m128i six = _mm_set1_epi16(6);
    const __m128i j6 = _mm_cmpeq_epi16(j, six), k6 = _mm_cmpeq_epi16(k, six);
    const __m128i vc = _mm_set1_epi16(static_cast<int16_t>(c0));
    const __m128i mc = _mm_sub_epi16(_mm_setzero_si128(), vc);
    const __m128i adjP = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p0, p2), _mm_slli_epi16(p1, 1)), 1), mc, vc);
    const __m128i adjQ = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q0, q2), _mm_slli_epi16(q1, 1)), 1), mc, vc);
    np1 = Blend(k6, _mm_add_epi16(p1, adjP), p1);
    nq1 = Blend(j6, _mm_add_epi16(q1, adjQ), q1);

    if (noStrong == 0) {
      const __m128i step = AbsDiff(q0, p0);
      __m128i strong = _mm_and_si128(j6, k6);
      strong = _mm_and_si128(strong, _mm_cmpgt_epi16(step, _mm_set1_epi16(1)));
      strong = _mm_and_si128(strong, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(3 * s)), step));
      strong = _mm_andnot_si128(skip, strong);
      if (_mm_movemask_epi8(strong) != 0) {
        const __m128i sp0 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(p1, p0), q0), _mm_add_epi16(q1, p2));
        const __m128i sp1 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(sp0, p1), p2), _mm_add_epi16(q0, p3));
        const __m128i sq0 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(q0, q1), p0), _mm_add_epi16(p1, q2));
        const __m128i sq1 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(q1, q2), sq0), _mm_add_epi16(p0, q3));
        np0 = Blend(strong, sp0, np0);
        np1 = Blend(strong, sp1, np1);
        nq0 = Blend(strong, sq0, nq0);
        nq1 = Blend(strong, sq1, nq1);
        if (outer != 0) {
          const __m128i sp2 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(sp1, p2), p3), _mm_add_epi16(sp0, p2));
          const __m128i sq2 = Weigh26_25(_mm_add_epi16(_mm_add_epi16(sq1, q2), q3), _mm_add_epi16(sq0, q2));
          np2 = Blend(strong, sp2, p2);
          nq2 = Blend(strong, sq2, q2);
        }
      }
    }
  }

  e.L(0) = Blend(skip, p0, np0);
  e.R(0) = Blend(skip, q0, nq0);
  e.L(1) = Blend(skip, p1, np1);
  e.R(1) = Blend(skip, q1, nq1);
  e.L(2) = Blend(skip, p2, np2);
  e.R(2) = Blend(skip, q2, nq2);
  return true;
}

inline uint8_t* At(uint8_t* p, int32_t pitch, int r) { return p + static_cast<std::ptrdiff_t>(pitch) * r; }

// Columns c and c + 1 (16-bit lanes, one row per lane), narrowed with
// saturation and interleaved: row r's two bytes in bytes 2r and 2r + 1.
inline __m128i ColumnPair(__m128i c, __m128i next) {
  const __m128i bytes = _mm_packus_epi16(c, next);
  return _mm_unpacklo_epi8(bytes, _mm_unpackhi_epi64(bytes, bytes));
}

// A vertical edge: rows -6..+5 of each of the 8 rows are transposed as bytes
// into one column per register, filtered, and the changed columns transposed
// back.
template <int Limit>
[[gnu::always_inline]] inline void FilterVertLines(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong,
                                                   int32_t outer) {
  // Row r: pixels -6..+5 in bytes 0..11.
  __m128i x[8];
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = At(edge, pitch, r);
    x[r] = _mm_unpacklo_epi64(Load8(row - 6), Load4(row + 2));
  }
  // Bytes of row pairs, then 16-bit groups of four rows, then 32-bit groups
  // of eight: each result holds two columns of eight rows.
  const __m128i a0 = _mm_unpacklo_epi8(x[0], x[1]), a1 = _mm_unpackhi_epi8(x[0], x[1]);
  const __m128i a2 = _mm_unpacklo_epi8(x[2], x[3]), a3 = _mm_unpackhi_epi8(x[2], x[3]);
  const __m128i a4 = _mm_unpacklo_epi8(x[4], x[5]), a5 = _mm_unpackhi_epi8(x[4], x[5]);
  const __m128i a6 = _mm_unpacklo_epi8(x[6], x[7]), a7 = _mm_unpackhi_epi8(x[6], x[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2), b2 = _mm_unpacklo_epi16(a1, a3);
  const __m128i b3 = _mm_unpacklo_epi16(a4, a6), b4 = _mm_unpackhi_epi16(a4, a6), b5 = _mm_unpacklo_epi16(a5, a7);
  const __m128i pairs[6] = {_mm_unpacklo_epi32(b0, b3), _mm_unpackhi_epi32(b0, b3), _mm_unpacklo_epi32(b1, b4),
                            _mm_unpackhi_epi32(b1, b4), _mm_unpacklo_epi32(b2, b5), _mm_unpackhi_epi32(b2, b5)};
  EdgeLines e;
  for (int i = 0; i < 6; ++i) {
    e.v[2 * i] = Widen(pairs[i]);
    e.v[2 * i + 1] = _mm_unpackhi_epi8(pairs[i], _mm_setzero_si128());
  }

  if (!FilterEdgeLines<Limit>(e, s, noStrong, outer)) return;

  if (Limit == 6 && outer != 0) {
    // Columns -4..+3 back into rows.
    const __m128i t0 = ColumnPair(e.v[2], e.v[3]), t1 = ColumnPair(e.v[4], e.v[5]);
    const __m128i t2 = ColumnPair(e.v[6], e.v[7]), t3 = ColumnPair(e.v[8], e.v[9]);
    const __m128i left03 = _mm_unpacklo_epi16(t0, t1), left47 = _mm_unpackhi_epi16(t0, t1);
    const __m128i right03 = _mm_unpacklo_epi16(t2, t3), right47 = _mm_unpackhi_epi16(t2, t3);
    const __m128i rows[4] = {_mm_unpacklo_epi32(left03, right03), _mm_unpackhi_epi32(left03, right03),
                             _mm_unpacklo_epi32(left47, right47), _mm_unpackhi_epi32(left47, right47)};
    for (int i = 0; i < 4; ++i) {
      Store8(At(edge, pitch, 2 * i) - 4, rows[i]);
      _mm_storeh_pd(reinterpret_cast<double*>(At(edge, pitch, 2 * i + 1) - 4), _mm_castsi128_pd(rows[i]));
    }
  } else {
    // Columns -2..+1.
    const __m128i t1 = ColumnPair(e.v[4], e.v[5]), t2 = ColumnPair(e.v[6], e.v[7]);
    __m128i rows03 = _mm_unpacklo_epi16(t1, t2), rows47 = _mm_unpackhi_epi16(t1, t2);
    for (int r = 0; r < 4; ++r) {
      Store4(At(edge, pitch, r) - 2, rows03);
      Store4(At(edge, pitch, r + 4) - 2, rows47);
      rows03 = _mm_srli_si128(rows03, 4);
      rows47 = _mm_srli_si128(rows47, 4);
    }
  }
}

template <int Limit>
[[gnu::always_inline]] inline void FilterHorizLines(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong,
                                                    int32_t outer) {
  EdgeLines e;
  for (int i = 0; i < 12; ++i) e.v[i] = Widen(Load8(At(edge, pitch, i - 6)));
  if (!FilterEdgeLines<Limit>(e, s, noStrong, outer)) return;
  // Rows the rule can change: -1..0 from strength 12, -2..+1 below it, and
  // -3..+2 when the strong filter may reach the outer pixels.
  if (Limit == 6 && outer != 0) {
    for (int r = -3; r < 3; ++r) Store8(At(edge, pitch, r), Narrow(e.v[6 + r]));
  } else if (Limit == 6) {
    for (int r = -2; r < 2; ++r) Store8(At(edge, pitch, r), Narrow(e.v[6 + r]));
  } else {
    for (int r = -1; r < 1; ++r) Store8(At(edge, pitch, r), Narrow(e.v[6 + r]));
  }
}

}  // namespace

// Each strength class gets its own copy of the rule, with the flat-run loops
// unrolled and the lines held in registers throughout.
void SSE2_FilterVert(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                     int32_t outer) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  static_assert(RunLimit(11) == 6 && RunLimit(12) == 5 && RunLimit(13) == 5 && RunLimit(14) == 4 &&
                RunLimit(15) == 4);
  if (s < 12) {
    FilterVertLines<6>(edge, pitch, s, noStrong, outer);
  } else if (s < 14) {
    FilterVertLines<5>(edge, pitch, s, noStrong, outer);
  } else {
    FilterVertLines<4>(edge, pitch, s, noStrong, outer);
  }
}

void SSE2_FilterHoriz(uint8_t* edge, int32_t pitch, int32_t strength, int32_t noStrong, int32_t /*unused*/,
                      int32_t outer) {
  const int32_t s = zorl::ClampDeblockStrength(strength);
  if (s < 12) {
    FilterHorizLines<6>(edge, pitch, s, noStrong, outer);
  } else if (s < 14) {
    FilterHorizLines<5>(edge, pitch, s, noStrong, outer);
  } else {
    FilterHorizLines<4>(edge, pitch, s, noStrong, outer);
  }
}

void SSE2_FilterDemosquito(const uint8_t* window, int32_t threshold, uint8_t* block, int32_t pitch) {
  // Window row r with its ten pixels in bytes 0..9: sixteen-byte loads from
  // each row's start stay inside the window's 100 bytes up to row 8, and row
  // 9 comes from byte 84 shifted down. Every loaded byte is a window pixel
  // and together the loads cover all of them, so the extremes can be taken
  // over whole registers.
  __m128i rows[10];
#pragma GCC unroll 10
  for (int r = 0; r < 9; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 10 * r));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 84));
  rows[9] = _mm_srli_si128(tail, 6);
  __m128i mx = tail, mn = tail;
#pragma GCC unroll 10
  for (int r = 0; r < 9; ++r) {
    mx = _mm_max_epu8(mx, rows[r]);
    mn = _mm_min_epu8(mn, rows[r]);
  }
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 2));
  mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 1));
  const int32_t top = _mm_cvtsi128_si32(mx) & 0xFF, bottom = _mm_cvtsi128_si32(mn) & 0xFF;
  if (top - bottom < threshold) return;

  // Per window row, in bytes 0..7: whether the pixel and its two right
  // neighbours are all high, and whether any of them is.
  const __m128i vmid = _mm_set1_epi8(static_cast<char>((top + bottom + 1) >> 1));
  __m128i all[10], any[10];
#pragma GCC unroll 10
  for (int r = 0; r < 10; ++r) {
    const __m128i h = _mm_cmpeq_epi8(_mm_max_epu8(rows[r], vmid), rows[r]);
    const __m128i h1 = _mm_srli_si128(h, 1), h2 = _mm_srli_si128(h, 2);
    all[r] = _mm_and_si128(_mm_and_si128(h, h1), h2);
    any[r] = _mm_or_si128(_mm_or_si128(h, h1), h2);
  }
  __m128i uniform[8];
  __m128i some = _mm_setzero_si128();
#pragma GCC unroll 10
  for (int y = 0; y < 8; ++y) {
    const __m128i allHigh = _mm_and_si128(_mm_and_si128(all[y], all[y + 1]), all[y + 2]);
    const __m128i anyHigh = _mm_or_si128(_mm_or_si128(any[y], any[y + 1]), any[y + 2]);
    uniform[y] = _mm_or_si128(allHigh, _mm_cmpeq_epi8(anyHigh, _mm_setzero_si128()));
    some = _mm_or_si128(some, uniform[y]);
  }
  if ((_mm_movemask_epi8(some) & 0xFF) == 0) return;

  // The 3x3 weights 1 2 1 / 2 4 2 / 1 2 1 are the product of 1 2 1 across
  // and down: each window row's 1 2 1 sum serves three output rows.
  __m128i centre[10], across[10];
#pragma GCC unroll 10
  for (int r = 0; r < 10; ++r) {
    centre[r] = Widen(_mm_srli_si128(rows[r], 1));
    across[r] = _mm_add_epi16(_mm_add_epi16(Widen(rows[r]), Widen(_mm_srli_si128(rows[r], 2))),
                              _mm_slli_epi16(centre[r], 1));
  }

  // The change is limited to a quarter of the threshold; beyond 256 the
  // limit no longer binds, and below -256 every filtered pixel becomes 0,
  // as with the full value.
  int32_t reach = threshold >> 2;
  reach = reach < -256 ? -256 : (reach > 256 ? 256 : reach);
  const __m128i vreach = _mm_set1_epi16(static_cast<int16_t>(reach));
  const __m128i seven = _mm_set1_epi16(7);

// Every row is computed and blended: a branch on its mask would be
  // mispredicted about as often as taken.
#pragma GCC unroll 10
  for (int y = 0; y < 8; ++y) {
    const __m128i c = centre[y + 1];
    __m128i f = _mm_add_epi16(_mm_add_epi16(across[y], across[y + 2]), _mm_slli_epi16(across[y + 1], 1));
    f = _mm_srai_epi16(_mm_add_epi16(f, seven), 4);
    f = _mm_max_epi16(f, _mm_sub_epi16(c, vreach));
    f = _mm_min_epi16(f, _mm_add_epi16(c, vreach));

    uint8_t* row = At(block, pitch, y);
    Store8(row, Blend(uniform[y], Narrow(f), Load8(row)));
  }
}

void SSE2_FilterDemosquitoInPlace(uint8_t* block, int32_t threshold, int32_t pitch) {
  alignas(16) uint8_t window[112];
  SSE2_Get10x10Block(window, block, pitch);
  SSE2_FilterDemosquito(window, threshold, block, pitch);
}
