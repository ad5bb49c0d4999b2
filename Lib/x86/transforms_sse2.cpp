// SSE2 forms of the 8x8 transforms.
//
// Forward: the column step runs on all eight columns at once (one register
// per row, one column per 16-bit lane) with wrapping adds and high-half
// products; the row step folds each row into sums and differences and forms
// the four even and four odd coefficients with four pair-wise multiply-adds
// on the row's weights.
//
// Inverse: the optional anti-Gibbs weighting, the row step (eight pair-wise
// multiply-adds per row, rounding, shift by 11, saturating pack) and the
// column step on all columns at once with saturating adds. The portable
// kernels wrap where these saturate, so each block first proves that nothing
// saturates (a bound on the row results, ColumnsFit16; failing that, a
// column step that checks its own sums); a block that proves neither, which
// no picture gives, takes the portable transform.
//
// Rows are loaded before anything is stored, so every kernel may work in
// place. Moves are unaligned-tolerant; callers hand 16-byte aligned blocks.
#include <emmintrin.h>

#include <cstdint>

#include "Lib/x86/transforms_sse2.h"

#include "Lib/common/idct.h"

// Weights of one row group by their magnitudes: C4 for frequencies 0 and 4,
// Cm for the products k * (2n + 1) that are m or 16 - m modulo 16.
#define ZORL_SSE2_P_TAB(C4, C1, C2, C3, C5, C6, C7)                                \
  {C4, C1, C4, C3, C4, C5, C4, C7, C2, C3, C6, -C7, -C6, -C1, -C2, -C5,             \
   C4, C5, -C4, -C1, -C4, C7, C4, C3, C6, C7, -C2, -C5, C2, C3, -C6, -C1}
#define ZORL_SSE2_M_TAB(C4, C1, C2, C3, C5, C6, C7)                                \
  {C4, -C7, C4, -C5, C4, -C3, C4, -C1, -C2, C5, -C6, C1, C6, C7, C2, -C3,           \
   C4, -C3, -C4, -C7, -C4, C1, C4, -C5, -C6, C1, C2, -C3, -C2, C5, C6, -C7}
#define ZORL_SSE2_FRW_ROW(C4, C1, C2, C3, C5, C6, C7)                              \
  C4, C4, C2, -C6, C4, -C4, C6, C2, C4, C4, C6, -C2, -C4, C4, -C2, -C6,             \
  C1, C5, C3, -C1, C5, C7, C7, C3, C3, C7, -C7, -C5, -C1, C3, -C5, -C1

#define ZORL_GROUP_0 16384, 22725, 21407, 19266, 12873, 8867, 4520
#define ZORL_GROUP_1 22725, 31521, 29692, 26722, 17855, 12299, 6270
#define ZORL_GROUP_2 21407, 29692, 27969, 25172, 16819, 11585, 5906
#define ZORL_GROUP_3 19266, 26722, 25172, 22654, 15137, 10426, 5315
#define ZORL_EXPAND(macro, args) macro(args)

alignas(16) const int16_t sse2_p_tab_i_04_s[32] = ZORL_EXPAND(ZORL_SSE2_P_TAB, ZORL_GROUP_0);
alignas(16) const int16_t sse2_m_tab_i_04_s[32] = ZORL_EXPAND(ZORL_SSE2_M_TAB, ZORL_GROUP_0);
alignas(16) const int16_t sse2_p_tab_i_17_s[32] = ZORL_EXPAND(ZORL_SSE2_P_TAB, ZORL_GROUP_1);
alignas(16) const int16_t sse2_m_tab_i_17_s[32] = ZORL_EXPAND(ZORL_SSE2_M_TAB, ZORL_GROUP_1);
alignas(16) const int16_t sse2_p_tab_i_26_s[32] = ZORL_EXPAND(ZORL_SSE2_P_TAB, ZORL_GROUP_2);
alignas(16) const int16_t sse2_m_tab_i_26_s[32] = ZORL_EXPAND(ZORL_SSE2_M_TAB, ZORL_GROUP_2);
alignas(16) const int16_t sse2_p_tab_i_35_s[32] = ZORL_EXPAND(ZORL_SSE2_P_TAB, ZORL_GROUP_3);
alignas(16) const int16_t sse2_m_tab_i_35_s[32] = ZORL_EXPAND(ZORL_SSE2_M_TAB, ZORL_GROUP_3);

// Rows 0 to 7 use the groups 0, 1, 2, 3, 0, 3, 2, 1.
alignas(16) const int16_t xTAB_frw_L1234567[256] = {
    ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_0), ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_1),
    ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_2), ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_3),
    ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_0), ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_3),
    ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_2), ZORL_EXPAND(ZORL_SSE2_FRW_ROW, ZORL_GROUP_1),
};

#undef ZORL_EXPAND
#undef ZORL_GROUP_0
#undef ZORL_GROUP_1
#undef ZORL_GROUP_2
#undef ZORL_GROUP_3
#undef ZORL_SSE2_FRW_ROW
#undef ZORL_SSE2_M_TAB
#undef ZORL_SSE2_P_TAB

alignas(16) const uint16_t SSE2_ANTI_GIBBS[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,
};

namespace {

// Rounding terms of the inverse rows. Row 0's 65536 is 32 in every result
// of the row, which rounds the column step's final shift by 6.
constexpr int32_t xrounder_0 = 65536;
constexpr int32_t xrounder_1 = 3597;
constexpr int32_t xrounder_2 = 2260;
constexpr int32_t xrounder_3 = 1203;
constexpr int32_t xrounder_4 = 0;
constexpr int32_t xrounder_5 = 120;
constexpr int32_t xrounder_6 = 512;
constexpr int32_t xrounder_7 = 512;

// Multipliers in units of 1/65536: tan(pi/16), tan(2pi/16), tan(3pi/16) - 1
// (completed by adding the operand once) and cos(pi/4)/2 (the inverse
// doubles the product).
constexpr int16_t xtg_1_16 = 13036;
constexpr int16_t xtg_2_16 = 27146;
constexpr int16_t xtg_3_16 = -21746;
constexpr int16_t oxcos_4_16 = 23170;
constexpr int16_t s_tg_H_H6 = 13036;
constexpr int16_t s_tg_2_H6 = 27146;
constexpr int16_t s_tg_3_H6 = -21746;
constexpr int16_t s_ocos_4_H6 = 23170;
constexpr int16_t s_one_corr = 1;
constexpr int32_t s_RND_ROW = 1 << 19;

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- forward ----

void ForwardColumns(__m128i x[8]) {
  const __m128i one = _mm_set1_epi16(s_one_corr);
  const __m128i tg1 = _mm_set1_epi16(s_tg_H_H6);
  const __m128i tg2 = _mm_set1_epi16(s_tg_2_H6);
  const __m128i tg3 = _mm_set1_epi16(s_tg_3_H6);
  const __m128i cos4 = _mm_set1_epi16(s_ocos_4_H6);

  const __m128i t0 = _mm_slli_epi16(_mm_add_epi16(x[0], x[7]), 3);
  const __m128i t7 = _mm_slli_epi16(_mm_sub_epi16(x[0], x[7]), 3);
  const __m128i t1 = _mm_slli_epi16(_mm_add_epi16(x[1], x[6]), 3);
  const __m128i t2 = _mm_slli_epi16(_mm_add_epi16(x[2], x[5]), 3);
  const __m128i t3 = _mm_slli_epi16(_mm_add_epi16(x[3], x[4]), 3);
  const __m128i t4 = _mm_slli_epi16(_mm_sub_epi16(x[3], x[4]), 3);
  const __m128i t5 = _mm_slli_epi16(_mm_sub_epi16(x[1], x[6]), 4);
  const __m128i t6 = _mm_slli_epi16(_mm_sub_epi16(x[2], x[5]), 4);

  // The set bit offsets the downward truncation of the high-half product.
  const __m128i tp65 = _mm_or_si128(_mm_mulhi_epi16(_mm_add_epi16(t5, t6), cos4), one);
  const __m128i tm65 = _mm_mulhi_epi16(_mm_sub_epi16(t5, t6), cos4);

  const __m128i tp03 = _mm_add_epi16(t0, t3), tm03 = _mm_sub_epi16(t0, t3);
  const __m128i tp12 = _mm_add_epi16(t1, t2), tm12 = _mm_sub_epi16(t1, t2);
  const __m128i tp765 = _mm_add_epi16(t7, tp65), tm765 = _mm_sub_epi16(t7, tp65);
  const __m128i tp465 = _mm_add_epi16(t4, tm65), tm465 = _mm_sub_epi16(t4, tm65);

  x[0] = _mm_add_epi16(tp03, tp12);
  x[4] = _mm_sub_epi16(tp03, tp12);
  x[2] = _mm_or_si128(_mm_add_epi16(tm03, _mm_mulhi_epi16(tm12, tg2)), one);
  x[6] = _mm_or_si128(_mm_sub_epi16(_mm_mulhi_epi16(tm03, tg2), tm12), one);
  x[1] = _mm_or_si128(_mm_add_epi16(tp765, _mm_mulhi_epi16(tp465, tg1)), one);
  x[7] = _mm_sub_epi16(_mm_mulhi_epi16(tp765, tg1), tp465);
  x[3] = _mm_sub_epi16(tm765, _mm_add_epi16(tm465, _mm_mulhi_epi16(tm465, tg3)));
  x[5] = _mm_add_epi16(_mm_mulhi_epi16(tm765, tg3), _mm_add_epi16(tm465, tm765));
}

__m128i ForwardRow(__m128i z, const int16_t* w) {
  // s(n) = z(n) + z(7 - n), d(n) = z(n) - z(7 - n), n = 0..3.
  __m128i rev = _mm_shufflehi_epi16(z, _MM_SHUFFLE(0, 1, 2, 3));
  rev = _mm_unpackhi_epi64(rev, rev);
  const __m128i s = _mm_add_epi16(z, rev);
  const __m128i d = _mm_sub_epi16(z, rev);
  // s0 s2 s1 s3 d0 d2 d1 d3: one 32-bit pair per multiply-add operand.
  __m128i sd = _mm_unpacklo_epi64(s, d);
  sd = _mm_shufflelo_epi16(sd, _MM_SHUFFLE(3, 1, 2, 0));
  sd = _mm_shufflehi_epi16(sd, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i s02 = _mm_shuffle_epi32(sd, 0x00), s13 = _mm_shuffle_epi32(sd, 0x55);
  const __m128i d02 = _mm_shuffle_epi32(sd, 0xAA), d13 = _mm_shuffle_epi32(sd, 0xFF);

  const __m128i rnd = _mm_set1_epi32(s_RND_ROW);
  __m128i even = _mm_add_epi32(_mm_madd_epi16(s02, Load(w)), _mm_madd_epi16(s13, Load(w + 8)));
  __m128i odd = _mm_add_epi32(_mm_madd_epi16(d02, Load(w + 16)), _mm_madd_epi16(d13, Load(w + 24)));
  even = _mm_srai_epi32(_mm_add_epi32(even, rnd), 20);
  odd = _mm_srai_epi32(_mm_add_epi32(odd, rnd), 20);
  // Every result lies in -2048..2047, so the pack never saturates.
  return _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
}

// ---- inverse ----

struct RowWeights {
  const int16_t* p;
  const int16_t* m;
  int32_t rounder;
};
const RowWeights kInverseRows[8] = {
    {sse2_p_tab_i_04_s, sse2_m_tab_i_04_s, xrounder_0}, {sse2_p_tab_i_17_s, sse2_m_tab_i_17_s, xrounder_1},
    {sse2_p_tab_i_26_s, sse2_m_tab_i_26_s, xrounder_2}, {sse2_p_tab_i_35_s, sse2_m_tab_i_35_s, xrounder_3},
    {sse2_p_tab_i_04_s, sse2_m_tab_i_04_s, xrounder_4}, {sse2_p_tab_i_35_s, sse2_m_tab_i_35_s, xrounder_5},
    {sse2_p_tab_i_26_s, sse2_m_tab_i_26_s, xrounder_6}, {sse2_p_tab_i_17_s, sse2_m_tab_i_17_s, xrounder_7},
};

// The inverse steps are inlined into each kernel, so that a whole block is
// one function with no call per row.
#define ZORL_INLINE inline __attribute__((always_inline))

ZORL_INLINE __m128i InverseRow(__m128i x, const RowWeights& r) {
  const __m128i x01 = _mm_shuffle_epi32(x, 0x00), x23 = _mm_shuffle_epi32(x, 0x55);
  const __m128i x45 = _mm_shuffle_epi32(x, 0xAA), x67 = _mm_shuffle_epi32(x, 0xFF);
  const __m128i rnd = _mm_set1_epi32(r.rounder);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(x01, Load(r.p)), _mm_madd_epi16(x23, Load(r.p + 8)));
  lo = _mm_add_epi32(lo, _mm_add_epi32(_mm_madd_epi16(x45, Load(r.p + 16)), _mm_madd_epi16(x67, Load(r.p + 24))));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(x01, Load(r.m)), _mm_madd_epi16(x23, Load(r.m + 8)));
  hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_madd_epi16(x45, Load(r.m + 16)), _mm_madd_epi16(x67, Load(r.m + 24))));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, rnd), 11);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, rnd), 11);
  return _mm_packs_epi32(lo, hi);
}

// Whether the column step below may run in 16-bit lanes on the row results
// x, and the weighting before them (if any) was exact: `weight_overflow`
// holds in its sign bits the lanes whose doubled coefficient left 16 bits.
// The portable kernels form every column sum at full width, so the fast path
// must prove, column by column, that no 16-bit operation saturates.
//
// Why the bound suffices. With E = |x0| + |x2| + |x4| + |x6| and
// O = |x1| + |x3| + |x5| + |x7| of one column, and H(v, k) = floor(v k / 65536)
// at most |v k| / 65536 + 1 in magnitude (|k| / 65536 is 0.199, 0.415,
// 0.332 and 0.354 for tg1, tg2, tg3 and cos4):
//   tp17, tm17, both partial sums of tp35 and tm35         <= O + 1
//   b0, t1, t2, b3 (each input enters at most once)         <= O + 2
//   t1 + t2 = 1.2 x1 - 0.8 x7 - 0.33 x3 - 1.67 x5 + err,
//   t1 - t2 likewise                                        <= 1.67 O + 4
//   b1, b2 = 2 H(t1 +- t2, cos4)                            <= 1.18 O + 5
//   tp26, tm26                                              <= |x2| + |x6| + 1
//   tp04, tm04, a0..a3                                      <= E + 1
//   the final sums a +- b                                   <= E + 1.18 O + 6
// E + O + floor(O / 4) <= 32760 and 2 O <= 32760 keep every one of them
// within 16 bits, so the saturating operations are the full-width ones and
// the final shift sees the portable sums. A row result the row step
// saturated is +-32767 or -32768 and fails the bound, as does every lane
// whose sums the saturating additions here cut (they only grow).
template <int kRows>
ZORL_INLINE bool ColumnsFit16(const __m128i x[8], __m128i weight_overflow) {
  const __m128i zero = _mm_setzero_si128();
  if (kRows == 1) {
    // Rows 1 to 7 are the zero rows' 1, 1, 0, ...: E = |x0| + 1 and O = 1.
    const __m128i a0 = _mm_max_epi16(x[0], _mm_subs_epi16(zero, x[0]));
    const __m128i over = _mm_cmpgt_epi16(a0, _mm_set1_epi16(32758));
    return (_mm_movemask_epi8(_mm_or_si128(over, weight_overflow)) & 0xAAAA) == 0;
  }
  __m128i a[8];
  // |-32768| comes out as 32767, which fails the bound all the same.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) a[r] = _mm_max_epi16(x[r], _mm_subs_epi16(zero, x[r]));
  const __m128i even = _mm_adds_epi16(_mm_adds_epi16(a[0], a[2]), _mm_adds_epi16(a[4], a[6]));
  const __m128i odd = _mm_adds_epi16(_mm_adds_epi16(a[1], a[3]), _mm_adds_epi16(a[5], a[7]));
  const __m128i sums = _mm_adds_epi16(_mm_adds_epi16(even, odd), _mm_srli_epi16(odd, 2));
  const __m128i bound = _mm_max_epi16(sums, _mm_adds_epi16(odd, odd));
  const __m128i over = _mm_cmpgt_epi16(bound, _mm_set1_epi16(32760));
  // One sign bit per 16-bit lane: the odd bytes' top bits.
  return (_mm_movemask_epi8(_mm_or_si128(over, weight_overflow)) & 0xAAAA) == 0;
}

// Where the column step's rows go: stored as 16-bit results, or added to an
// 8x8 area of bytes and clipped as Add8x8Residual adds them (the fused form
// gives the two steps' bytes without storing the results and reading them
// back). Through(fill) hands fill a 16-bit block and then puts it as rows.
struct ToShorts {
  int16_t* out;
  ZORL_INLINE void Row(int r, __m128i v) const { Store(out + 8 * r, v); }
  // Rows that take only three values: top in row 0, middle in rows 3 and 4,
  // plain in the others (see FirstRowColumns).
  ZORL_INLINE void ThreeValueRows(__m128i top, __m128i plain, __m128i middle) const {
    Row(0, top);
    Row(1, plain);
    Row(2, plain);
    Row(3, middle);
    Row(4, middle);
    Row(5, plain);
    Row(6, plain);
    Row(7, plain);
  }
  template <typename Fill>
  ZORL_INLINE void Through(Fill&& fill) const {
    fill(out);
  }
};

struct AddToBytes {
  uint8_t* dst;
  int32_t pitch;
  ZORL_INLINE void Row(int r, __m128i v) const {
    auto* line = reinterpret_cast<__m128i*>(dst + static_cast<std::intptr_t>(r) * pitch);
    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(line), _mm_setzero_si128()), v);
    _mm_storel_epi64(line, _mm_packus_epi16(sum, sum));
  }
  // The same sums on bytes, for values v within -32767..32767, two rows a
  // step: the bytes take the part of v above 0 with an unsigned saturating
  // add, then the part below 0 with an unsigned saturating subtraction. Each
  // part is v or -v limited to 0..255 by the unsigned pack, and one of the
  // two is 0, so the byte is p + v clipped to 0..255 exactly as the 16-bit
  // sum packed: a part that the pack limits to 255 takes p past 255 or 0
  // all the same.
  ZORL_INLINE void ThreeValueRows(__m128i top, __m128i plain, __m128i middle) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i minusPlain = _mm_sub_epi16(zero, plain);
    AddPair(0, 7, _mm_packus_epi16(top, plain), _mm_packus_epi16(_mm_sub_epi16(zero, top), minusPlain));
    const __m128i up = _mm_packus_epi16(plain, plain), down = _mm_packus_epi16(minusPlain, minusPlain);
    AddPair(1, 2, up, down);
    AddPair(5, 6, up, down);
    const __m128i minusMiddle = _mm_sub_epi16(zero, middle);
    AddPair(3, 4, _mm_packus_epi16(middle, middle), _mm_packus_epi16(minusMiddle, minusMiddle));
  }
  // Rows a and b (low and high eight bytes) raised by up and lowered by down.
  ZORL_INLINE void AddPair(int a, int b, __m128i up, __m128i down) const {
    auto* lineA = reinterpret_cast<__m128i*>(dst + static_cast<std::intptr_t>(a) * pitch);
    auto* lineB = reinterpret_cast<double*>(dst + static_cast<std::intptr_t>(b) * pitch);
    const __m128d both = _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(lineA)), lineB);
    const __m128i sum = _mm_subs_epu8(_mm_adds_epu8(_mm_castpd_si128(both), up), down);
    _mm_storel_epi64(lineA, sum);
    _mm_storeh_pd(lineB, _mm_castsi128_pd(sum));
  }
  template <typename Fill>
  ZORL_INLINE void Through(Fill&& fill) const {
    alignas(16) int16_t block[64];
    fill(block);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) Row(r, Load(block + 8 * r));
  }
};

// The column step. Without kChecked the caller has proved ColumnsFit16(x)
// and the results are stored. With kChecked (blocks that failed that bound:
// dense ones, or values no picture gives) nothing is stored unless the step
// proves itself exact on the block, which it reports.
//
// Why the checked step's proof suffices. Call a value extreme when it is
// 32767 or -32768: every saturated result is extreme. For any 16-bit p and
// q, if neither adds(p, q) nor subs(p, q) is extreme, then p and q are not
// extreme and both sums are exact (one of p + q and p - q has the magnitude
// |p| + |q|). The step is built of such pairs: (x0, x4) -> (tp04, tm04),
// (tp04, tp26) -> (a0, a3), (tm04, tm26) -> (a1, a2), (tp17, tp35) -> (b0, t1),
// (tm17, tm35) -> (t2, b3), (t1, t2) -> their sum and difference, and (a, b)
// -> the final sums. The other operations are tp17, tm17, tp26, tm26 (one
// saturating addition each, so exact when not extreme), the inner sums of
// tp35 and tm35 (x + H(x, tg3) is about 0.67 x and cannot saturate) and
// b1, b2 (2 H(v, cos4) stays below 23171). So when no row result x1, x2, x3,
// x5, x6, x7 (x0 and x4 are covered by their pair), neither of t1 +- t2 and
// no final sum is extreme, every value of the step is the full-width one.
template <bool kChecked, typename Out>
ZORL_INLINE bool InverseColumns(const __m128i x[8], const Out& out) {
  const __m128i tg1 = _mm_set1_epi16(xtg_1_16);
  const __m128i tg2 = _mm_set1_epi16(xtg_2_16);
  const __m128i tg3 = _mm_set1_epi16(xtg_3_16);
  const __m128i cos4 = _mm_set1_epi16(oxcos_4_16);

  const __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(x[7], tg1), x[1]);
  const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], tg1), x[7]);
  const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[5], tg3), x[5]), x[3]);
  const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[3], tg3), x[3]), x[5]);

  const __m128i b0 = _mm_adds_epi16(tp17, tp35);
  const __m128i t1 = _mm_subs_epi16(tp17, tp35);
  const __m128i t2 = _mm_adds_epi16(tm17, tm35);
  const __m128i b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i t12p = _mm_adds_epi16(t1, t2);
  const __m128i t12m = _mm_subs_epi16(t1, t2);
  __m128i b1 = _mm_mulhi_epi16(t12p, cos4);
  b1 = _mm_adds_epi16(b1, b1);
  __m128i b2 = _mm_mulhi_epi16(t12m, cos4);
  b2 = _mm_adds_epi16(b2, b2);

  const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(x[6], tg2), x[2]);
  const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], tg2), x[6]);
  const __m128i tp04 = _mm_adds_epi16(x[0], x[4]);
  const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26);
  const __m128i a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26);
  const __m128i a2 = _mm_subs_epi16(tm04, tm26);

  const __m128i sums[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                           _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                           _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
  if (kChecked) {
    const __m128i checked[16] = {x[1], x[2], x[3], x[5], x[6], x[7], t12p, t12m,
                                 sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7]};
    __m128i hi = checked[0], lo = checked[0];
#pragma GCC unroll 16
    for (int k = 1; k < 16; ++k) {
      hi = _mm_max_epi16(hi, checked[k]);
      lo = _mm_min_epi16(lo, checked[k]);
    }
    const __m128i extreme = _mm_or_si128(_mm_cmpeq_epi16(hi, _mm_set1_epi16(32767)),
                                         _mm_cmpeq_epi16(lo, _mm_set1_epi16(-32768)));
    if (_mm_movemask_epi8(extreme) != 0) return false;
  }
  // Row 0's rounding term already supplied the +32 of this shift.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) out.Row(r, _mm_srai_epi16(sums[r], 6));
  return true;
}

// Each coefficient c but the DC becomes the high half of 2c times its Q15
// weight, i.e. floor(c * w / 32768), exact for c in -16384..16383. The lanes
// where 2c leaves 16 bits (its sign differs from c's) are marked in the sign
// bits of `overflow`.
ZORL_INLINE __m128i WeightRow(__m128i c, int row, __m128i& overflow) {
  const __m128i twice = _mm_add_epi16(c, c);
  overflow = _mm_or_si128(overflow, _mm_xor_si128(twice, c));
  const __m128i w = _mm_mulhi_epi16(twice, Load(reinterpret_cast<const int16_t*>(SSE2_ANTI_GIBBS) + 8 * row));
  if (row != 0) return w;
  return _mm_insert_epi16(w, _mm_extract_epi16(c, 0), 0);
}

// What the row step gives for a row of zeros: its rounding term >> 11, which
// is 1 for rows 1 and 2 and 0 for rows 3 to 7 (row 0 is always computed).
// That is the transform's own rule: a zero row 1 or 2 gives 1 in every
// column, and zero rows 3 to 7 add nothing, so leaving them out is exact.
constexpr int16_t kZeroRowResult[8] = {32, 1, 1, 0, 0, 0, 0, 0};

// The column step of a block whose rows 1 to 7 are rows of zeros (row
// results 1, 1, 0, 0, 0, 0, 0), once ColumnsFit16<1> has proved |x0| <=
// 32758. With those inputs every product of InverseColumns is 0 and its
// sums come to x0 + 2, x0, x0, x0 - 1, x0 - 1, x0, x0, x0, all exact: three
// values, shifted, make the eight output rows.
template <typename Out>
ZORL_INLINE void FirstRowColumns(__m128i x0, const Out& out) {
  const __m128i top = _mm_srai_epi16(_mm_add_epi16(x0, _mm_set1_epi16(2)), 6);
  const __m128i plain = _mm_srai_epi16(x0, 6);
  const __m128i middle = _mm_srai_epi16(_mm_sub_epi16(x0, _mm_set1_epi16(1)), 6);
  out.ThreeValueRows(top, plain, middle);
}

// The whole portable transform of the block, for the blocks the fast path
// cannot prove (only values no picture gives reach it). It reads the rows
// the form reads, so it may run in place.
template <int kRows, bool kWeighted>
__attribute__((noinline, cold)) void PortableInverse(const int16_t* src, int16_t* dst) {
  if (kWeighted) {
    C_IEEE_IDCT_rows(src, dst, kRows);
  } else {
    C_IEEE_IDCT_NoAntiGibbs_rows(src, dst, kRows);
  }
}

// The portable transform put through Out, out of line: its block and the
// row places it needs cost the fast path nothing.
template <int kRows, bool kWeighted, typename Out>
__attribute__((noinline, cold)) void PortableThrough(const int16_t* src, Out out) {
  out.Through([src](int16_t* dst) { PortableInverse<kRows, kWeighted>(src, dst); });
}

// Blocks that fail the bound, out of line: dense ones, which the checked
// column step mostly proves exact, and values no picture gives, which take
// the portable transform (so does any block whose weighting overflowed).
template <int kRows, bool kWeighted, typename Out>
__attribute__((noinline, cold)) void SlowColumns(const __m128i* x, __m128i weight_overflow, const int16_t* src,
                                                 Out out) {
  if ((_mm_movemask_epi8(weight_overflow) & 0xAAAA) != 0 || !InverseColumns<true>(x, out)) {
    out.Through([src](int16_t* dst) { PortableInverse<kRows, kWeighted>(src, dst); });
  }
}

// Row steps on the first kRows rows; the others are taken as rows of zeros,
// whose results are known without the multiplications. Then the column step,
// or the portable transform where the block does not fit the 16-bit lanes.
template <int kRows, bool kWeighted, typename Out>
ZORL_INLINE void Inverse(const int16_t* src, const Out& dst) {
  __m128i x[8];
  __m128i weight_overflow = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
    __m128i c = Load(src + 8 * r);
    if (kWeighted) c = WeightRow(c, r, weight_overflow);
    x[r] = InverseRow(c, kInverseRows[r]);
  }
#pragma GCC unroll 8
  for (int r = kRows; r < 8; ++r) x[r] = _mm_set1_epi16(kZeroRowResult[r]);
  if (ColumnsFit16<kRows>(x, weight_overflow)) [[likely]] {
    if constexpr (kRows == 1) {
      FirstRowColumns(x[0], dst);
    } else {
      InverseColumns<false>(x, dst);
    }
    return;
  }
  SlowColumns<kRows, kWeighted>(x, weight_overflow, src, dst);
}

// A DC alone (the DC is never weighted): row 0's result is DC * 8 + 32 in
// every column, the other rows' those of rows of zeros (1 in rows 1 and 2).
// E is then |row| + 1 and O is 1, so |row| <= 32758 is the whole proof.
template <typename Out>
ZORL_INLINE void InverseDcOnly(const int16_t* src, const Out& dst) {
  const int32_t row = (int32_t{src[0]} * 16384 + xrounder_0) >> 11;
  if (row < -32758 || row > 32758) [[unlikely]] {
    PortableThrough<0, false>(src, dst);
    return;
  }
  FirstRowColumns(_mm_set1_epi16(static_cast<int16_t>(row)), dst);
}

// One row count's transform in a function of its own, so that the choice
// below is a jump to it: the few registers and the stack the small counts
// need are all a call pays for, not what the largest count needs. A DC
// alone is never weighted, so both transforms share its function.
template <int kRows, bool kWeighted, typename Out>
__attribute__((noinline)) void InverseOfRows(const int16_t* src, Out dst) {
  if constexpr (kRows == 0) {
    InverseDcOnly(src, dst);
  } else {
    Inverse<kRows, kWeighted>(src, dst);
  }
}

template <bool kWeighted, typename Out>
ZORL_INLINE void InverseByRows(const int16_t* src, const Out& dst, int32_t rows) {
  switch (rows) {
    case 0: InverseOfRows<0, false>(src, dst); break;
    case 1: InverseOfRows<1, kWeighted>(src, dst); break;
    case 2: InverseOfRows<2, kWeighted>(src, dst); break;
    case 3: InverseOfRows<3, kWeighted>(src, dst); break;
    case 4: InverseOfRows<4, kWeighted>(src, dst); break;
    case 5: InverseOfRows<5, kWeighted>(src, dst); break;
    case 6: InverseOfRows<6, kWeighted>(src, dst); break;
    case 7: InverseOfRows<7, kWeighted>(src, dst); break;
    default:
      if (rows <= 0) {
        InverseOfRows<0, false>(src, dst);
      } else {
        InverseOfRows<8, kWeighted>(src, dst);
      }
  }
}

#undef ZORL_INLINE

}  // namespace

void SSE2_IEEE_fdct(const int16_t* samples, int16_t* coeffs) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load(samples + 8 * r);
  ForwardColumns(x);
  for (int r = 0; r < 8; ++r) Store(coeffs + 8 * r, ForwardRow(x[r], xTAB_frw_L1234567 + 32 * r));
}

void FDCT_ROW_XMM2(int16_t* row, const int16_t* weights) { Store(row, ForwardRow(Load(row), weights)); }

void SSE2_IEEE_idct(const int16_t* coeffs, int16_t* out) { Inverse<8, true>(coeffs, ToShorts{out}); }

void SSE2_IEEE_idct_short(const int16_t* coeffs, int16_t* out) { Inverse<4, true>(coeffs, ToShorts{out}); }

void SSE2_IEEE_IDCT_NoAntiGibbs(const int16_t* coeffs, int16_t* out) {
  Copy64Short(out, coeffs);
  Inverse<8, false>(out, ToShorts{out});
}

void SSE2_IEEE_idct_rows(const int16_t* coeffs, int16_t* out, int32_t rows) {
  InverseByRows<true>(coeffs, ToShorts{out}, rows);
}

void SSE2_IEEE_IDCT_NoAntiGibbs_rows(const int16_t* coeffs, int16_t* out, int32_t rows) {
  InverseByRows<false>(coeffs, ToShorts{out}, rows);
}

void SSE2_IEEE_idct_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows) {
  InverseByRows<true>(coeffs, AddToBytes{dst, pitch}, rows);
}

void SSE2_IEEE_IDCT_NoAntiGibbs_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows) {
  InverseByRows<false>(coeffs, AddToBytes{dst, pitch}, rows);
}

void idct8x8_sse2_intr(int16_t* block) { Inverse<8, false>(block, ToShorts{block}); }
void idct8x8_sse2_intrT(int16_t* block) { Inverse<8, false>(block, ToShorts{block}); }
void idct8x8_sse2_intr_short(int16_t* block) { Inverse<4, false>(block, ToShorts{block}); }
void idct8x8_sse2_intr_shortT(int16_t* block) { Inverse<4, false>(block, ToShorts{block}); }

namespace {

// The weighting of rows 0 to kRows - 1 into dst; a block with a coefficient
// beyond -16384..16383 is weighted one value at a time, as the portable
// weighting does (its results always fit 16 bits). All rows are loaded
// before anything is stored, so src may be dst.
template <int kRows>
void WeighRows(const int16_t* src, int16_t* dst) {
  __m128i w[kRows];
  __m128i overflow = _mm_setzero_si128();
  for (int r = 0; r < kRows; ++r) w[r] = WeightRow(Load(src + 8 * r), r, overflow);
  if ((_mm_movemask_epi8(overflow) & 0xAAAA) != 0) [[unlikely]] {
    for (int i = 0; i < 8 * kRows; ++i) {
      dst[i] = static_cast<int16_t>((int32_t{src[i]} * int32_t{SSE2_ANTI_GIBBS[i]}) >> 15);
    }
    return;
  }
  for (int r = 0; r < kRows; ++r) Store(dst + 8 * r, w[r]);
}

}  // namespace

void SSE2_ANTI_GIBS(const int16_t* src, int16_t* dst) { WeighRows<8>(src, dst); }

void SSE2_ANTI_GIBS_short(const int16_t* src, int16_t* dst) {
  WeighRows<4>(src, dst);
  for (int r = 4; r < 8; ++r) Store(dst + 8 * r, _mm_setzero_si128());
}

void SSE2_SHORT2BYTE(const int16_t* samples, uint8_t* dst, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    const __m128i v = Load(samples + 8 * r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<intptr_t>(r) * stride), _mm_packus_epi16(v, v));
  }
}
