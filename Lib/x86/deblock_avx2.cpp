// AVX2 form of the mosquito filter: the SSE2 form's classing and 1-2-1
// smoothing with window rows r and r + 4 in the two 128-bit halves of one
// register, so the eight output rows take four steps instead of eight.
//
// Built with AVX2 enabled (per-file -mavx2); it includes no header with
// inline code, so no copy of a shared function built here can stand in for
// the baseline one. Every shift, shuffle, widening and narrowing works
// within each 128-bit half, so a row never mixes with its partner.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/deblock_avx2.h"

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void StoreHigh8(uint8_t* p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v)); }
inline __m256i Pair(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
inline uint8_t* At(uint8_t* block, int32_t pitch, int y) { return block + static_cast<ptrdiff_t>(y) * pitch; }

// Byte shuffles of a window row pair, alike in both 128-bit halves. The
// 1 2 1 sum across, p[x] + 2 p[x + 1] + p[x + 2], is one multiply-add of
// the byte pairs (p[x], p[x + 1]) by (1, 2) plus p[x + 2] in words; the
// centre pixel p[x + 1] is a shuffle to words of its own.
struct RowShuffles {
  __m256i pairs, centre, right, oneTwo;
  // Whole 256-bit constants, so that the compiler reloads them when it runs
  // short of registers instead of spilling them.
  RowShuffles()
      : pairs(_mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                               0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8)),
        centre(_mm256_setr_epi8(1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1,  //
                                1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1)),
        right(_mm256_setr_epi8(2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1,  //
                               2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1)),
        oneTwo(_mm256_set1_epi16(0x0201)) {}
  // Pixels 1..8 of row pair p, and their 1 2 1 sums across, in words. The
  // sums reach 1020 at most, far from the multiply-add's saturation.
  __m256i Centre(__m256i p) const { return _mm256_shuffle_epi8(p, centre); }
  __m256i Across(__m256i p) const {
    return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(p, pairs), oneTwo),
                            _mm256_shuffle_epi8(p, right));
  }
};

// The filter of one block from its ten window rows (pixels in bytes 0..9
// of rows[r]; bytes 10..15 are whatever the row's load brought). mx and mn
// start the extremes with registers the caller loaded; kMaskedExtremes
// leaves bytes 10..15 out of them, which must then be zero in every row.
// With kBlockInWindow the block is the window's inner 8x8, so its
// unfiltered pixels need no second read and the limits work on bytes.
//
// Written to (nearly) stay within the sixteen registers: each stage walks
// the row pairs in order and keeps only the two previous rows' partial
// results, so nothing but the six pairs and the two output masks lives
// across stages.
template <bool kMaskedExtremes, bool kBlockInWindow>
[[gnu::always_inline]] inline void Mosquito(const __m128i rows[10], __m256i mx, __m256i mn, int32_t threshold,
                                            uint8_t* block, int32_t pitch) {
  // pairs[k] holds rows k and k + 4.
  __m256i pairs[6];
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) pairs[k] = Pair(rows[k], rows[k + 4]);
  // A tree, so that the extremes wait on three steps instead of five.
  mx = _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(mx, pairs[0]), _mm256_max_epu8(pairs[1], pairs[2])),
                       _mm256_max_epu8(pairs[3], pairs[4]));
  mn = _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(mn, pairs[0]), _mm256_min_epu8(pairs[1], pairs[2])),
                       _mm256_min_epu8(pairs[3], pairs[4]));
  // The maximum and 255 - the minimum side by side, eight bytes each in
  // both halves, then the halves and the eight bytes halved three times
  // down to byte 0 and byte 8. Shifts bring in zeros, which cannot raise a
  // maximum. With kMaskedExtremes bytes 10..15 are not window pixels but
  // zeros (the loads leave them so): a zero cannot raise the maximum, and
  // the inversion of the minimum clears them instead of turning them to 255.
  const __m256i inverted = kMaskedExtremes
                               ? _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0,  //
                                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0)
                               : _mm256_set1_epi8(-1);
  const __m256i nmn = _mm256_andnot_si256(mn, inverted);
  const __m256i both = _mm256_max_epu8(_mm256_unpacklo_epi64(mx, nmn), _mm256_unpackhi_epi64(mx, nmn));
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i ends = _mm_max_epu8(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
  ends = _mm_max_epu8(ends, _mm_shuffle_epi32(ends, 0xB1));
  ends = _mm_max_epu8(ends, _mm_srli_epi32(ends, 16));
  ends = _mm_max_epu8(ends, _mm_srli_epi16(ends, 8));
  const int32_t top = _mm_cvtsi128_si32(ends) & 0xFF, bottom = 255 - _mm_extract_epi8(ends, 8);
  if (top - bottom < threshold) return;

  // The mid-range (top + bottom + 1) >> 1 is the rounded average, taken
  // in the register so that the classing need not wait for the scalars.
  const __m256i vmid = _mm256_broadcastb_epi8(_mm_avg_epu8(ends, _mm_xor_si128(_mm_srli_si128(ends, 8), ones)));

  // kept[y / 2] (bytes 0..7: output rows y and y + 4; bytes 8..15: rows
  // y + 1 and y + 5, for even y): the pixel's 3x3 neighbourhood holds one
  // class only, so the pixel may change. A pixel is high when it is at
  // least the mid-range; its mask byte is -1 then, and the neighbourhood's
  // sum of masks is 0 or -9 exactly when it is all low or all high. Two
  // rows' sums share one register for the comparisons.
  __m256i kept[2];
  __m256i high[6];
  __m256i sum[2];
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    high[k] = _mm256_cmpeq_epi8(_mm256_max_epu8(pairs[k], vmid), pairs[k]);
    if (k < 2) continue;
    // Down first (rows k - 2..k), then across.
    const __m256i down = _mm256_add_epi8(_mm256_add_epi8(high[k - 2], high[k - 1]), high[k]);
    sum[k & 1] = _mm256_add_epi8(_mm256_add_epi8(down, _mm256_srli_si256(down, 1)), _mm256_srli_si256(down, 2));
    if ((k & 1) == 0) continue;
    const __m256i both = _mm256_unpacklo_epi64(sum[0], sum[1]);
    kept[(k - 3) / 2] = _mm256_or_si256(_mm256_cmpeq_epi8(both, _mm256_setzero_si256()),
                                        _mm256_cmpeq_epi8(both, _mm256_set1_epi8(-9)));
  }
  // Nothing changes when every inner pixel is mixed.
  const __m256i anyKept = _mm256_or_si256(kept[0], kept[1]);
  if (_mm256_testz_si256(anyKept, anyKept)) return;

  // The 3x3 weights 1 2 1 / 2 4 2 / 1 2 1 as 1 2 1 across, then down. The
  // change is limited to a quarter of the threshold, clamped as in the SSE2
  // form: beyond +-256 the limit acts as the full value would.
  int32_t reach = threshold >> 2;
  reach = reach < -256 ? -256 : (reach > 256 ? 256 : reach);
  const __m256i vreach = _mm256_set1_epi16(static_cast<int16_t>(reach));
  // The same limit's size on bytes for the in-place form, at most 255.
  const __m256i vreach8 = _mm256_set1_epi8(static_cast<char>(reach < 0 ? (reach < -255 ? 255 : -reach)
                                                                         : (reach > 255 ? 255 : reach)));
  const __m256i seven = _mm256_set1_epi16(7);
  const RowShuffles shuffles;

  // f[y] for output rows y and y + 4: the sums across of window rows y,
  // y + 1 and y + 2 weighted 1 2 1, taken as two sums of neighbouring
  // rows, each shared by two outputs: f[0] = S0 + S1, f[1] = S1 + S2,
  // f[2] = S2 + S3, f[3] = S3 + S4, so the rounding 7 rides on S1 and S3.
  __m256i a = shuffles.Across(pairs[1]);
  __m256i s = _mm256_add_epi16(shuffles.Across(pairs[0]), a);
  __m256i previous = s;  // f of row y - 1 when y is odd
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    const __m256i next = shuffles.Across(pairs[y + 2]);
    __m256i t = _mm256_add_epi16(a, next);
    if ((y & 1) == 0) t = _mm256_add_epi16(t, seven);
    __m256i f = _mm256_srai_epi16(_mm256_add_epi16(s, t), 4);
    s = t;
    a = next;
    if constexpr (kBlockInWindow) {
      if ((y & 1) == 0) {
        previous = f;
        continue;
      }
      // Two outputs to a register: rows y - 1 and y in the low half, y + 3
      // and y + 4 in the high one, the layout of kept[y / 2]. The smoothed
      // values lie within 0..255, so the limits are taken on bytes: a bound
      // that saturates at 0 or 255 lies beyond every smoothed value and acts
      // as the unsaturated one would. A mixed pixel gets the limit 0, so it
      // keeps its value. With a negative reach the upper bound lies below
      // the lower one and wins: the pixel becomes own + reach, at least 0.
      const __m256i smooth = _mm256_packus_epi16(previous, f);
      const __m256i own =
          _mm256_unpacklo_epi64(_mm256_srli_si256(pairs[y], 1), _mm256_srli_si256(pairs[y + 1], 1));
      const __m256i limit = _mm256_and_si256(vreach8, kept[y / 2]);
      const __m256i low = _mm256_subs_epu8(own, limit), high8 = _mm256_adds_epu8(own, limit);
      const __m256i out = reach < 0 ? low : _mm256_min_epu8(_mm256_max_epu8(smooth, low), high8);
      const __m128i upper = _mm256_castsi256_si128(out), lower = _mm256_extracti128_si256(out, 1);
      Store8(At(block, pitch, y - 1), upper);
      StoreHigh8(At(block, pitch, y), upper);
      Store8(At(block, pitch, y + 3), lower);
      StoreHigh8(At(block, pitch, y + 4), lower);
    } else {
      const __m256i c = shuffles.Centre(pairs[y + 1]);
      f = _mm256_max_epi16(f, _mm256_sub_epi16(c, vreach));
      f = _mm256_min_epi16(f, _mm256_add_epi16(c, vreach));
      uint8_t* upper = At(block, pitch, y);
      uint8_t* lower = At(block, pitch, y + 4);
      const __m256i old = Pair(Load8(upper), Load8(lower));
      const __m256i mask = (y & 1) == 0 ? kept[y / 2] : _mm256_unpackhi_epi64(kept[y / 2], kept[y / 2]);
      const __m256i out = _mm256_blendv_epi8(old, _mm256_packus_epi16(f, f), mask);
      Store8(upper, _mm256_castsi256_si128(out));
      Store8(lower, _mm256_extracti128_si256(out, 1));
    }
  }
}

}  // namespace

void AVX2_FilterDemosquito(const uint8_t* window, int32_t threshold, uint8_t* block, int32_t pitch) {
  // Window row r (ten pixels in bytes 0..9): sixteen-byte loads from each
  // row's start stay inside the window's 100 bytes up to row 8; row 9 is
  // byte 84's load shifted down. Every loaded byte is a window pixel (the
  // unshifted tail stands for row 9) and together they cover all, so the
  // extremes are taken over whole registers.
  __m128i rows[10];
#pragma GCC unroll 9
  for (int r = 0; r < 9; ++r) rows[r] = Load16(window + 10 * r);
  const __m128i tail = Load16(window + 84);
  rows[9] = _mm_srli_si128(tail, 6);
  const __m256i start = Pair(rows[5], tail);
  Mosquito<false, false>(rows, start, start, threshold, block, pitch);
}

void AVX2_FilterDemosquitoInPlace(uint8_t* block, int32_t threshold, int32_t pitch) {
  // Window row r is plane line r - 1 from column -1, read as its ten bytes
  // and no more: the bytes beside the window may belong to blocks that
  // other rows are writing. All loads come before the first store, so the
  // filter reads the unfiltered block.
  __m128i rows[10];
#pragma GCC unroll 9
  for (int r = 0; r < 9; ++r) {
    const uint8_t* line = At(block, pitch, r - 1) - 1;
    uint16_t last;
    __builtin_memcpy(&last, line + 8, 2);  // <cstring> would bring inline code
    rows[r] = _mm_insert_epi16(Load8(line), last, 4);
  }
  // The last row's last pixel is the first of the block below and right,
  // which the decoder has usually just written: a load that takes it with
  // a pixel of another block waits until that write reaches the cache, so
  // it is read on its own.
  {
    const uint8_t* line = At(block, pitch, 8) - 1;
    rows[9] = _mm_insert_epi8(_mm_insert_epi8(Load8(line), line[8], 8), line[9], 9);
  }
  const __m256i start = Pair(rows[5], rows[9]);
  Mosquito<true, true>(rows, start, start, threshold, block, pitch);
}
