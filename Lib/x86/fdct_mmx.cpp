// The column step runs in two halves of four columns (one 64-bit vector per
// row); the row step pairs the row's sums and differences with four
// weights per multiply-add. Every function ends with _mm_empty.
#include "Lib/x86/fdct_mmx.h"

#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "Lib/common/fdct.h"

// The portable forward kernel keeps the same 256 weights in this order.
const int16_t* const TAB_frw_L1234567 = tab_frw_01234567;

namespace {

// The high-half multiply reads a factor as a fraction of 65536. For kTg3 the wanted factor 43790
// exceeds a signed 16-bit lane, so it is held less 65536, and each product with it needs its
// operand added back.
constexpr int16_t kTg1 = 13036, kTg2 = 27146, kTg3 = -21746, kCos4 = 23170;

// The copy through memcpy lets p have any alignment.
inline __m64 Load(const int16_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store(int16_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// Four columns: x[r] holds row r of them.
void Columns(__m64 x[8]) {
  const __m64 one = _mm_set1_pi16(1);
  const __m64 tg1 = _mm_set1_pi16(kTg1), tg2 = _mm_set1_pi16(kTg2), tg3 = _mm_set1_pi16(kTg3);
  const __m64 cos4 = _mm_set1_pi16(kCos4);
  // Sums are taken before the scaling by 8: samples in -256..255 give -512..510, then -4096..4080,
  // well inside 16 bits.
  const __m64 t0 = _mm_slli_pi16(_mm_adds_pi16(x[0], x[7]), 3);
  const __m64 t7 = _mm_slli_pi16(_mm_subs_pi16(x[0], x[7]), 3);
  const __m64 t1 = _mm_slli_pi16(_mm_adds_pi16(x[1], x[6]), 3);
  const __m64 t2 = _mm_slli_pi16(_mm_adds_pi16(x[2], x[5]), 3);
  const __m64 t3 = _mm_slli_pi16(_mm_adds_pi16(x[3], x[4]), 3);
  const __m64 t4 = _mm_slli_pi16(_mm_subs_pi16(x[3], x[4]), 3);
  // Scaled by 16 where the other terms take 8, because kCos4 / 65536 is about 0.354: the product
  // lands at 8 times about 0.707, level with t7 and t4.
  const __m64 t5 = _mm_slli_pi16(_mm_subs_pi16(x[1], x[6]), 4);
  const __m64 t6 = _mm_slli_pi16(_mm_subs_pi16(x[2], x[5]), 4);
  // The high-half multiply rounds down; setting the lowest bit lifts an even result by one and
  // leaves an odd one alone.
  const __m64 tp65 = _mm_or_si64(_mm_mulhi_pi16(_mm_adds_pi16(t5, t6), cos4), one);
  const __m64 tm65 = _mm_mulhi_pi16(_mm_subs_pi16(t5, t6), cos4);
  const __m64 tp03 = _mm_adds_pi16(t0, t3), tm03 = _mm_subs_pi16(t0, t3);
  const __m64 tp12 = _mm_adds_pi16(t1, t2), tm12 = _mm_subs_pi16(t1, t2);
  const __m64 tp765 = _mm_adds_pi16(t7, tp65), tm765 = _mm_subs_pi16(t7, tp65);
  const __m64 tp465 = _mm_adds_pi16(t4, tm65), tm465 = _mm_subs_pi16(t4, tm65);
  x[0] = _mm_adds_pi16(tp03, tp12);
  x[4] = _mm_subs_pi16(tp03, tp12);
  x[2] = _mm_or_si64(_mm_adds_pi16(tm03, _mm_mulhi_pi16(tm12, tg2)), one);
  x[6] = _mm_or_si64(_mm_subs_pi16(_mm_mulhi_pi16(tm03, tg2), tm12), one);
  x[1] = _mm_or_si64(_mm_adds_pi16(tp765, _mm_mulhi_pi16(tp465, tg1)), one);
  x[7] = _mm_subs_pi16(_mm_mulhi_pi16(tp765, tg1), tp465);
  // Adding tm465 back to its product makes up for the 65536 taken off kTg3; the next line does the
  // same for tm765.
  x[3] = _mm_subs_pi16(tm765, _mm_adds_pi16(tm465, _mm_mulhi_pi16(tm465, tg3)));
  x[5] = _mm_adds_pi16(_mm_mulhi_pi16(tm765, tg3), _mm_adds_pi16(tm465, tm765));
}

// (two 32-bit sums + 2^19) >> 20.
inline __m64 Round(__m64 v) { return _mm_srai_pi32(_mm_add_pi32(v, _mm_set1_pi32(1 << 19)), 20); }

// One row (lo: columns 0-3, hi: 4-7) to its eight coefficients.
void Row(__m64 lo, __m64 hi, const int16_t* w, __m64* outLo, __m64* outHi) {
  // Reversing the right half puts column 7 - k beside column k: a row 1 to 8 gives s = 9, 9, 9, 9
  // and d = -7, -5, -3, -1.
  const __m64 rev = _mm_shuffle_pi16(hi, _MM_SHUFFLE(0, 1, 2, 3));
  const __m64 s = _mm_adds_pi16(lo, rev), d = _mm_subs_pi16(lo, rev);
  const __m64 s02 = _mm_shuffle_pi16(s, _MM_SHUFFLE(2, 0, 2, 0)), s13 = _mm_shuffle_pi16(s, _MM_SHUFFLE(3, 1, 3, 1));
  const __m64 d02 = _mm_shuffle_pi16(d, _MM_SHUFFLE(2, 0, 2, 0)), d13 = _mm_shuffle_pi16(d, _MM_SHUFFLE(3, 1, 3, 1));
  // Each multiply-add yields two partial sums, so x02 holds coefficients 0 and 2; the unpacks
  // below interleave them with 1 and 3 before packing with saturation.
  const __m64 x02 = Round(_mm_add_pi32(_mm_madd_pi16(s02, Load(w)), _mm_madd_pi16(s13, Load(w + 4))));
  const __m64 x46 = Round(_mm_add_pi32(_mm_madd_pi16(s02, Load(w + 8)), _mm_madd_pi16(s13, Load(w + 12))));
  const __m64 x13 = Round(_mm_add_pi32(_mm_madd_pi16(d02, Load(w + 16)), _mm_madd_pi16(d13, Load(w + 20))));
  const __m64 x57 = Round(_mm_add_pi32(_mm_madd_pi16(d02, Load(w + 24)), _mm_madd_pi16(d13, Load(w + 28))));
  *outLo = _mm_packs_pi32(_mm_unpacklo_pi32(x02, x13), _mm_unpackhi_pi32(x02, x13));
  *outHi = _mm_packs_pi32(_mm_unpacklo_pi32(x46, x57), _mm_unpackhi_pi32(x46, x57));
}

// The whole block is loaded before the first store, so src and dst may be the same block.
void Transform(const int16_t* src, int16_t* dst) {
  __m64 left[8], right[8];
  for (int r = 0; r < 8; ++r) {
    left[r] = Load(src + 8 * r);
    right[r] = Load(src + 8 * r + 4);
  }
  Columns(left);
  Columns(right);
  for (int r = 0; r < 8; ++r) {
    __m64 lo, hi;
    // Each row has its own 32 weights, so a row must meet the group of its own index.
    Row(left[r], right[r], TAB_frw_L1234567 + 32 * r, &lo, &hi);
    Store(dst + 8 * r, lo);
    Store(dst + 8 * r + 4, hi);
  }
  _mm_empty();
}

}  // namespace

void SSE_IEEE_fdct(const int16_t* samples, int16_t* coeffs) { Transform(samples, coeffs); }

void fdct_mm32_2(int16_t* block) { Transform(block, block); }

// Both halves are computed before either is stored, which makes the in-place step work.
void FDCT_ROW_XMM(int16_t* row, const int16_t* weights) {
  __m64 lo, hi;
  Row(Load(row), Load(row + 4), weights, &lo, &hi);
  Store(row, lo);
  Store(row + 4, hi);
  _mm_empty();
}
