// AVX2 forms of three of the encoder's matching errors (the full-pel 16x16
// and 16x8 ones and the half-x 16x16 one) and of the averaged-pair error
// (GetInterpolatedError): the ones that measured faster than their SSE2
// forms; the errors of two predictions of one phase in a pass, for a
// macroblock (16x16) and for one of its fields (16x8), and the four of a
// diamond's round (two such pairs sharing each block row); and the
// averaged-pair error of a held prediction with one fetched in a phase, for
// one prediction or two of one phase in a pass. The half-y and two-way
// half-pel phases of the single errors gained nothing from the wider registers (the row pairs cost a lane crossing per pair) and keep
// their SSE2 forms.
//
// The only file built with AVX2 enabled (per-file -mavx2): it includes no
// header with inline code, so no copy of a shared function built here can
// stand in for the baseline one. The dispatch installs these forms only on
// a processor that reports AVX2 and whose system saves the YMM registers.
//
// Two block rows share one 256-bit register, row r in the low half and row
// r + 1 in the high half. Each form reads exactly the portable kernel's
// footprint (columns -1..15 for the half-x phase) with 16-byte loads of the
// reference and current rows, so it asks nothing of their alignment or
// strides. VPSADBW gives four partial sums of at most 8 x 255 per row pair;
// eight pairs stay far below 2^31.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/motion16_avx2.h"

namespace {
namespace avx2 {

inline const uint8_t* RowAt(const uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline int32_t Total(__m256i acc) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

// The matching error over Rows rows, the reference averaged with the column
// to its left for HX.
// Rows at p and p + pitch from column `col` on.
inline __m256i PairAt(const uint8_t* p, std::ptrdiff_t pitch, int col) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p + col)), Load16(p + pitch + col), 1);
}

// The line at p, averaged with the column to its left for HX.
template <bool HX>
inline __m128i LineAt(const uint8_t* p) {
  const __m128i v = Load16(p);
  if constexpr (HX) return _mm_avg_epu8(Load16(p - 1), v);
  return v;
}

// lo in the low half, hi in the high half.
inline __m256i Halves(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// Rows at p and p + pitch, each averaged with the column to its left for HX.
template <bool HX>
inline __m256i LinesAt(const uint8_t* p, std::ptrdiff_t pitch) {
  const __m256i v = PairAt(p, pitch, 0);
  if constexpr (HX) return _mm256_avg_epu8(PairAt(p, pitch, -1), v);
  return v;
}

// The single-prediction forms walk their rows with pointers that step two
// rows at a time: with the rows found as multiples of the pitch, the
// compiler spent about as many address instructions as vector ones.
template <bool HX, int Rows>
inline int32_t Match(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  const std::ptrdiff_t rp = refPitch, cp = curPitch;
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int r = 0; r < Rows; r += 2) {
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(LinesAt<HX>(ref, rp), PairAt(cur, cp, 0)));
    ref += 2 * rp;
    cur += 2 * cp;
  }
  return Total(acc);
}

// Rows r of two areas, A in the low half and B in the high half, from
// column `col` on.
inline __m256i Both(const uint8_t* a, const uint8_t* b, int32_t pitch, int r, int col) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(RowAt(a, pitch, r) + col)),
                                 Load16(RowAt(b, pitch, r) + col), 1);
}

// Row r of the two predictions of one phase, each row averaged with the
// column to its left for HX; the row above is the caller's (HY).
template <bool HX>
inline __m256i BothRow(const uint8_t* a, const uint8_t* b, int32_t pitch, int r) {
  const __m256i v = Both(a, b, pitch, r, 0);
  if constexpr (HX) return _mm256_avg_epu8(Both(a, b, pitch, r, -1), v);
  return v;
}

// Row after row of two predictions of one phase, A in the low half and B
// in the high half, each row averaged with the column to its left for HX.
// The vertical phases keep the row above (its horizontal average for HX)
// from the previous step, as the portable kernel averages row r - 1 with
// row r.
template <bool HX, bool HY>
class PhaseRows {
 public:
  PhaseRows(const uint8_t* a, const uint8_t* b, int32_t pitch) : a_(a), b_(b), pitch_(pitch) {
    if constexpr (HY) above_ = BothRow<HX>(a, b, pitch, -1);
  }
  [[gnu::always_inline]] __m256i Row(int r) {
    const __m256i v = BothRow<HX>(a_, b_, pitch_, r);
    if constexpr (!HY) return v;
    const __m256i out = _mm256_avg_epu8(above_, v);
    above_ = v;
    return out;
  }

 private:
  const uint8_t* a_;
  const uint8_t* b_;
  int32_t pitch_;
  __m256i above_;
};

// The two sums of a two-prediction accumulator, low half first.
inline void Split(__m256i acc, int32_t* errors) {
  const __m128i lo = _mm256_castsi256_si128(acc), hi = _mm256_extracti128_si256(acc, 1);
  errors[0] = _mm_cvtsi128_si32(_mm_add_epi32(lo, _mm_srli_si128(lo, 8)));
  errors[1] = _mm_cvtsi128_si32(_mm_add_epi32(hi, _mm_srli_si128(hi, 8)));
}

// The errors of two predictions of one phase against one contiguous block:
// each block row, loaded once into both halves, meets the row of A in the
// low half and of B in the high half. With a held contiguous prediction
// (kHeld), each of its rows, loaded once into both halves, is averaged with
// the two predictions' rows before the block row meets them.
template <bool HX, bool HY, int Rows = 16, bool kHeld = false>
inline void PairMatch(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int32_t pitch, int32_t* errors,
                      const uint8_t* held = nullptr) {
  __m256i acc = _mm256_setzero_si256();
  PhaseRows<HX, HY> rows(a, b, pitch);
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r) {
    __m256i v = rows.Row(r);
    if constexpr (kHeld) v = _mm256_avg_epu8(_mm256_broadcastsi128_si256(Load16(held + 16 * r)), v);
    const __m256i c = _mm256_broadcastsi128_si256(Load16(cur + 16 * r));
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(v, c));
  }
  Split(acc, errors);
}

// The four errors of a diamond's round: the left and right points in one
// phase (AX, AY), the upper and lower ones in another (DX, DY), each block
// row loaded once for all four; with a held contiguous prediction (kHeld),
// each of its rows, loaded once, averaged with the four predictions' rows.
template <bool AX, bool AY, bool DX, bool DY, int Rows, bool kHeld = false>
inline void CrossMatch(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down,
                       const uint8_t* cur, int32_t pitch, int32_t* errors, const uint8_t* held = nullptr) {
  __m256i across = _mm256_setzero_si256(), vertical = _mm256_setzero_si256();
  PhaseRows<AX, AY> a(left, right, pitch);
  PhaseRows<DX, DY> d(up, down, pitch);
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r) {
    const __m256i c = _mm256_broadcastsi128_si256(Load16(cur + 16 * r));
    __m256i va = a.Row(r), vd = d.Row(r);
    if constexpr (kHeld) {
      const __m256i h = _mm256_broadcastsi128_si256(Load16(held + 16 * r));
      va = _mm256_avg_epu8(h, va);
      vd = _mm256_avg_epu8(h, vd);
    }
    across = _mm256_add_epi32(across, _mm256_sad_epu8(va, c));
    vertical = _mm256_add_epi32(vertical, _mm256_sad_epu8(vd, c));
    // Row by row: summed as a tree, the 32 row sums outnumber the
    // registers and went through the stack.
    asm("" : "+x"(across), "+x"(vertical));
  }
  Split(across, errors);
  Split(vertical, errors + 2);
}

// The error of the rounded average of a held contiguous prediction and the
// prediction of one phase at ref, two rows at a time; the vertical phases
// average each pair of lines with the pair one row up, as the portable
// kernel averages row r - 1 with row r.
template <bool HX, bool HY>
inline int32_t HeldMatch(const uint8_t* ref, int32_t pitch, const uint8_t* held, const uint8_t* cur) {
  const std::ptrdiff_t rp = pitch;
  __m256i acc = _mm256_setzero_si256();
  // The vertical phases read each line once, the pair above a row pair
  // built from the line kept from the step before and the pair's first.
  __m128i last = _mm_setzero_si128();
  if constexpr (HY) last = LineAt<HX>(ref - rp);
#pragma GCC unroll 8
  for (int r = 0; r < 16; r += 2) {
    __m256i v;
    if constexpr (HY) {
      const __m128i first = LineAt<HX>(ref), second = LineAt<HX>(ref + rp);
      v = _mm256_avg_epu8(Halves(last, first), Halves(first, second));
      last = second;
    } else {
      v = LinesAt<HX>(ref, rp);
    }
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(held + 16 * r));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 16 * r));
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(_mm256_avg_epu8(h, v), c));
    ref += 2 * rp;
  }
  return Total(acc);
}

}  // namespace avx2
}  // namespace

int32_t AVX2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return avx2::Match<true, 16>(ref, cur, refPitch, curPitch);
}
int32_t AVX2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return avx2::Match<false, 16>(ref, cur, refPitch, curPitch);
}
int32_t AVX2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return avx2::Match<false, 8>(ref, cur, refPitch, curPitch);
}

// The three blocks are contiguous 16x16 blocks (pitch 16): one 32-byte load
// holds two rows of each.
int32_t AVX2_GetInterpolatedError(const uint8_t* src, const uint8_t* p1, const uint8_t* p2) {
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    auto load = [&](const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k)); };
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(load(src), _mm256_avg_epu8(load(p1), load(p2))));
  }
  return avx2::Total(acc);
}

void AVX2_PairCopy16x16NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                            int32_t* errors) {
  avx2::PairMatch<false, false>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x16_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                int32_t* errors) {
  avx2::PairMatch<true, false>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x16_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                int32_t* errors) {
  avx2::PairMatch<false, true>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x16_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                  int32_t* errors) {
  avx2::PairMatch<true, true>(refA, refB, cur, refPitch, errors);
}

void AVX2_PairCopy16x8NA_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                           int32_t* errors) {
  avx2::PairMatch<false, false, 8>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x8_x_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors) {
  avx2::PairMatch<true, false, 8>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x8_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors) {
  avx2::PairMatch<false, true, 8>(refA, refB, cur, refPitch, errors);
}
void AVX2_PairGetInter16x8_x_y_E(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                 int32_t* errors) {
  avx2::PairMatch<true, true, 8>(refA, refB, cur, refPitch, errors);
}

int32_t AVX2_HeldCopy16x16NA_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return avx2::HeldMatch<false, false>(ref, refPitch, held, cur);
}
int32_t AVX2_HeldGetInter16x16_x_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return avx2::HeldMatch<true, false>(ref, refPitch, held, cur);
}
int32_t AVX2_HeldGetInter16x16_y_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return avx2::HeldMatch<false, true>(ref, refPitch, held, cur);
}
int32_t AVX2_HeldGetInter16x16_x_y_E(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur) {
  return avx2::HeldMatch<true, true>(ref, refPitch, held, cur);
}

void AVX2_HeldPairCopy16x16NA_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                const uint8_t* cur, int32_t* errors) {
  avx2::PairMatch<false, false, 16, true>(refA, refB, cur, refPitch, errors, held);
}
void AVX2_HeldPairGetInter16x16_x_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                    const uint8_t* cur, int32_t* errors) {
  avx2::PairMatch<true, false, 16, true>(refA, refB, cur, refPitch, errors, held);
}
void AVX2_HeldPairGetInter16x16_y_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                    const uint8_t* cur, int32_t* errors) {
  avx2::PairMatch<false, true, 16, true>(refA, refB, cur, refPitch, errors, held);
}
void AVX2_HeldPairGetInter16x16_x_y_E(const uint8_t* refA, const uint8_t* refB, int32_t refPitch,
                                      const uint8_t* held, const uint8_t* cur, int32_t* errors) {
  avx2::PairMatch<true, true, 16, true>(refA, refB, cur, refPitch, errors, held);
}

#define ZORL_AVX2_CROSS(name, AX, AY, DX, DY, Rows)                                                           \
  void name(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down, const uint8_t* cur, \
            int32_t refPitch, int32_t* errors) {                                                               \
    avx2::CrossMatch<AX, AY, DX, DY, Rows>(left, right, up, down, cur, refPitch, errors);                      \
  }
ZORL_AVX2_CROSS(AVX2_Cross16x16_N_N_E, false, false, false, false, 16)
ZORL_AVX2_CROSS(AVX2_Cross16x16_X_Y_E, true, false, false, true, 16)
ZORL_AVX2_CROSS(AVX2_Cross16x16_N_XY_E, false, false, true, true, 16)
ZORL_AVX2_CROSS(AVX2_Cross16x16_XY_N_E, true, true, false, false, 16)
ZORL_AVX2_CROSS(AVX2_Cross16x16_Y_X_E, false, true, true, false, 16)
ZORL_AVX2_CROSS(AVX2_Cross16x8_N_N_E, false, false, false, false, 8)
ZORL_AVX2_CROSS(AVX2_Cross16x8_X_Y_E, true, false, false, true, 8)
ZORL_AVX2_CROSS(AVX2_Cross16x8_N_XY_E, false, false, true, true, 8)
ZORL_AVX2_CROSS(AVX2_Cross16x8_XY_N_E, true, true, false, false, 8)
ZORL_AVX2_CROSS(AVX2_Cross16x8_Y_X_E, false, true, true, false, 8)
#undef ZORL_AVX2_CROSS

#define ZORL_AVX2_HELD_CROSS(name, AX, AY, DX, DY)                                                          \
  void name(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down, int32_t refPitch, \
            const uint8_t* held, const uint8_t* cur, int32_t* errors) {                                      \
    avx2::CrossMatch<AX, AY, DX, DY, 16, true>(left, right, up, down, cur, refPitch, errors, held);          \
  }
ZORL_AVX2_HELD_CROSS(AVX2_HeldCross16x16_X_Y_E, true, false, false, true)
ZORL_AVX2_HELD_CROSS(AVX2_HeldCross16x16_N_XY_E, false, false, true, true)
ZORL_AVX2_HELD_CROSS(AVX2_HeldCross16x16_XY_N_E, true, true, false, false)
ZORL_AVX2_HELD_CROSS(AVX2_HeldCross16x16_Y_X_E, false, true, true, false)
#undef ZORL_AVX2_HELD_CROSS
