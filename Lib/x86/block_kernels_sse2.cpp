// SSE2 forms of the block kernels: 8x8 and 8x4 half-pel fetches and their
// averaging, transfers between planes and 16-bit blocks, residual formation
// and addition, the deblocking window fetch, the line copy of the reference
// borders, the field reordering and differencing of the residual analysis,
// and the mean adjustment of the frame search.
//
// Every form touches exactly the bytes its portable twin touches: plane rows
// are read and written with 8-byte moves, so a block at the very end of a
// buffer never reads a byte beyond its last pixel. Arguments documented as
// aligned (contiguous blocks and 16-bit blocks) use aligned 16-byte moves.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lib/x86/block_kernels_sse2.h"

namespace {

inline const uint8_t* Row(const uint8_t* p, int32_t pitch, int r) { return p + static_cast<std::ptrdiff_t>(pitch) * r; }
inline uint8_t* Row(uint8_t* p, int32_t pitch, int r) { return p + static_cast<std::ptrdiff_t>(pitch) * r; }

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void StoreA(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

template <int kRows>
void CopyRows(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < kRows; ++r) Store8(Row(dst, dstPitch, r), Load8(Row(src, srcPitch, r)));
}

// Half-pel left: the rounded-up mean of each pixel and its left neighbour.
template <int kRows>
void HalfX(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < kRows; ++r) {
    const uint8_t* s = Row(src, srcPitch, r);
    Store8(Row(dst, dstPitch, r), _mm_avg_epu8(Load8(s - 1), Load8(s)));
  }
}

// Half-pel up: each row averaged with the one above; every row is loaded once.
template <int kRows>
void HalfY(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  __m128i above = Load8(Row(src, srcPitch, -1));
  for (int r = 0; r < kRows; ++r) {
    const __m128i row = Load8(Row(src, srcPitch, r));
    Store8(Row(dst, dstPitch, r), _mm_avg_epu8(above, row));
    above = row;
  }
}

// Both halves: the horizontal means of the row above and of the row itself,
// averaged again (two rounded-up means, never a four-sample mean).
template <int kRows>
void HalfXY(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  const uint8_t* u = Row(src, srcPitch, -1);
  __m128i above = _mm_avg_epu8(Load8(u - 1), Load8(u));
  for (int r = 0; r < kRows; ++r) {
    const uint8_t* s = Row(src, srcPitch, r);
    const __m128i row = _mm_avg_epu8(Load8(s - 1), Load8(s));
    Store8(Row(dst, dstPitch, r), _mm_avg_epu8(above, row));
    above = row;
  }
}

// Two rows of a plane in one register: row r in the low half, row r + 1 in
// the high half (8-byte loads, so nothing past either row is read).
inline __m128i Load8x2(const uint8_t* p, int32_t pitch, int r) {
  const __m128i lo = Load8(Row(p, pitch, r));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(Row(p, pitch, r + 1))));
}

// Rows r and r + 1 of an 8x8 prediction, as the fetches above build them:
// kind 0 copies, 1 takes the half-pel left, 2 the half-pel up, 3 both.
// Reads exactly the bytes the fetch of the same kind reads.
template <int kKind>
inline __attribute__((always_inline)) __m128i PredictPair(const uint8_t* src, int32_t pitch, int r) {
  if (kKind == 0) return Load8x2(src, pitch, r);
  if (kKind == 1) return _mm_avg_epu8(Load8x2(src - 1, pitch, r), Load8x2(src, pitch, r));
  if (kKind == 2) return _mm_avg_epu8(Load8x2(src, pitch, r - 1), Load8x2(src, pitch, r));
  const __m128i above = _mm_avg_epu8(Load8x2(src - 1, pitch, r - 1), Load8x2(src, pitch, r - 1));
  const __m128i row = _mm_avg_epu8(Load8x2(src - 1, pitch, r), Load8x2(src, pitch, r));
  return _mm_avg_epu8(above, row);
}

// Sum of absolute differences of the prediction and the block, two rows per
// psadbw; the prediction is never stored. Unrolled, so that every row stays
// in a register.
template <int kKind, bool kContiguous>
inline __attribute__((always_inline)) int32_t PredictionErrorRows(const uint8_t* src, const uint8_t* block,
                                                                  int32_t srcPitch, int32_t blockPitch) {
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    // A contiguous block (the searches' case) gives two rows per load.
    const __m128i cur = kContiguous ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r))
                                    : Load8x2(block, blockPitch, r);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(PredictPair<kKind>(src, srcPitch, r), cur));
  }
  return _mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8)));
}

template <int kKind>
int32_t PredictionError8x8(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  if (blockPitch == 8) return PredictionErrorRows<kKind, true>(src, block, srcPitch, blockPitch);
  return PredictionErrorRows<kKind, false>(src, block, srcPitch, blockPitch);
}

}  // namespace

void SSE2_Copy8x8NA(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  CopyRows<8>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfX<8>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfY<8>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfXY<8>(src, dst, srcPitch, dstPitch);
}

int32_t SSE2_Copy8x8NA_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError8x8<0>(src, block, srcPitch, blockPitch);
}
int32_t SSE2_GetInter8x8_x_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError8x8<1>(src, block, srcPitch, blockPitch);
}
int32_t SSE2_GetInter8x8_y_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError8x8<2>(src, block, srcPitch, blockPitch);
}
int32_t SSE2_GetInter8x8_x_y_E(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch) {
  return PredictionError8x8<3>(src, block, srcPitch, blockPitch);
}

void SSE2_Copy8x4NA(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  CopyRows<4>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x4_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfX<4>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x4_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfY<4>(src, dst, srcPitch, dstPitch);
}
void SSE2_GetInter8x4_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  HalfXY<4>(src, dst, srcPitch, dstPitch);
}

void SSE2_Block8x8Inter(uint8_t* dst, const uint8_t* first, const uint8_t* second, int32_t dstPitch) {
  for (int k = 0; k < 4; ++k) {
    const __m128i two_rows = _mm_avg_epu8(LoadA(first + 16 * k), LoadA(second + 16 * k));
    Store8(Row(dst, dstPitch, 2 * k), two_rows);
    Store8(Row(dst, dstPitch, 2 * k + 1), _mm_srli_si128(two_rows, 8));
  }
}

// Two plane rows of 8 bytes make each 16-byte move into the block, which the
// searches hand over at any alignment.
void SSE2_Get8x8Block(const uint8_t* plane, uint8_t* block, int32_t pitch) {
  for (int k = 0; k < 4; ++k) {
    const __m128i rows = _mm_unpacklo_epi64(Load8(Row(plane, pitch, 2 * k)), Load8(Row(plane, pitch, 2 * k + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * k), rows);
  }
}

void SSE2_Get10x10Block(uint8_t* window, const uint8_t* plane, int32_t pitch) {
  const uint8_t* src = Row(plane, pitch, -1) - 1;
  for (int r = 0; r < 10; ++r) {
    const uint8_t* s = Row(src, pitch, r);
    uint8_t* w = window + 10 * r;
    Store8(w, Load8(s));
    uint16_t tail;
    std::memcpy(&tail, s + 8, sizeof tail);
    std::memcpy(w + 8, &tail, sizeof tail);
  }
}

void SSE2_Get8x8toShort(const uint8_t* plane, int16_t* block, int32_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s = Row(plane, pitch, r);
    _mm_prefetch(reinterpret_cast<const char*>(s), _MM_HINT_T0);
    StoreA(block + 8 * r, _mm_unpacklo_epi8(Load8(s), zero));
  }
}

void SSE2_Get8x8Residual(const int16_t* source, const uint8_t* pred, int16_t* residual, int32_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const uint8_t* p = Row(pred, pitch, r);
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    StoreA(residual + 8 * r, _mm_sub_epi16(LoadA(source + 8 * r), _mm_unpacklo_epi8(Load8(p), zero)));
  }
}

// The pixel and the residual are added with signed saturation, then packed
// with unsigned saturation: every sum of a pixel and any 16-bit residual
// comes out clamped to 0..255.
void SSE2_Add8x8Residual(uint8_t* plane, const int16_t* residual, int32_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    uint8_t* p = Row(plane, pitch, r);
    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(p), zero), LoadA(residual + 8 * r));
    Store8(p, _mm_packus_epi16(sum, sum));
  }
}

// All rows are loaded before any is stored, so overlapping blocks copy as
// the portable twin copies them.
void SSE2_Copy64Short(int16_t* dst, const int16_t* src) {
  __m128i v[8];
  for (int r = 0; r < 8; ++r) v[r] = LoadA(src + 8 * r);
  for (int r = 0; r < 8; ++r) StoreA(dst + 8 * r, v[r]);
}

void SSE2_Clear64Short(int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) StoreA(block + 8 * r, zero);
}

void SSE2_MakeProgressive(int16_t* upper, int16_t* lower) {
  __m128i a[8], b[8];
  for (int r = 0; r < 8; ++r) {
    a[r] = LoadA(upper + 8 * r);
    b[r] = LoadA(lower + 8 * r);
  }
  for (int k = 0; k < 4; ++k) {
    StoreA(upper + 8 * k, a[2 * k]);
    StoreA(upper + 8 * (k + 4), b[2 * k]);
    StoreA(lower + 8 * k, a[2 * k + 1]);
    StoreA(lower + 8 * (k + 4), b[2 * k + 1]);
  }
}

void SSE2_InterlaceDiff(int16_t* out, const int16_t* upper, const int16_t* lower) {
  __m128i d[8];
  for (int k = 0; k < 4; ++k) {
    d[2 * k] = _mm_sub_epi16(LoadA(upper + 8 * (2 * k)), LoadA(upper + 8 * (2 * k + 1)));
    d[2 * k + 1] = _mm_sub_epi16(LoadA(lower + 8 * (2 * k)), LoadA(lower + 8 * (2 * k + 1)));
  }
  for (int r = 0; r < 8; ++r) StoreA(out + 8 * r, d[r]);
}

void SSE2_ProgressiveDiff(int16_t* out, const int16_t* upper, const int16_t* lower) {
  __m128i d[8];
  for (int half = 0; half < 2; ++half) {
    // Even rows first (0 - 2, 4 - 6 of each block), then the odd rows.
    d[4 * half + 0] = _mm_sub_epi16(LoadA(upper + 8 * (half + 0)), LoadA(upper + 8 * (half + 2)));
    d[4 * half + 1] = _mm_sub_epi16(LoadA(upper + 8 * (half + 4)), LoadA(upper + 8 * (half + 6)));
    d[4 * half + 2] = _mm_sub_epi16(LoadA(lower + 8 * (half + 0)), LoadA(lower + 8 * (half + 2)));
    d[4 * half + 3] = _mm_sub_epi16(LoadA(lower + 8 * (half + 4)), LoadA(lower + 8 * (half + 6)));
  }
  for (int r = 0; r < 8; ++r) StoreA(out + 8 * r, d[r]);
}

// The 256 differences are summed in 16-bit lanes (32 per lane at most, each
// within -255..255, so no lane overflows), the dc subtracted with byte
// wrap-around. The offset is not returned: no caller reads it.
int32_t SSE2_GetDC_Ajusted16x16(uint8_t* cur, const uint8_t* ref) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int r = 0; r < 16; ++r) {
    const __m128i k = LoadA(cur + 16 * r), p = LoadA(ref + 16 * r);
    acc = _mm_add_epi16(acc, _mm_sub_epi16(_mm_unpacklo_epi8(k, zero), _mm_unpacklo_epi8(p, zero)));
    acc = _mm_add_epi16(acc, _mm_sub_epi16(_mm_unpackhi_epi8(k, zero), _mm_unpackhi_epi8(p, zero)));
  }
  // Widen the eight lane sums to 32 bits (sign-extended) and add them.
  const __m128i sign = _mm_srai_epi16(acc, 15);
  __m128i s32 = _mm_add_epi32(_mm_unpacklo_epi16(acc, sign), _mm_unpackhi_epi16(acc, sign));
  s32 = _mm_add_epi32(s32, _mm_shuffle_epi32(s32, _MM_SHUFFLE(1, 0, 3, 2)));
  s32 = _mm_add_epi32(s32, _mm_shuffle_epi32(s32, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t s = _mm_cvtsi128_si32(s32);
  const int32_t dc = ((s >> 7) + 1) >> 1;
  const __m128i dcv = _mm_set1_epi8(static_cast<char>(dc));
  for (int r = 0; r < 16; ++r) StoreA(cur + 16 * r, _mm_sub_epi8(LoadA(cur + 16 * r), dcv));
  return 0;
}

// The library's memmove: it picks the widest moves the processor has (AVX2
// or AVX-512 where present), and a loop of 16-byte moves, aligned or not,
// ran at half its speed on plane lines (1920 bytes: 33 ns against 15 ns).
// It also leaves overlapping runs exactly as the portable twin does.
void SSE2_Copy_pixels(uint8_t* dst, const uint8_t* src, int32_t count) {
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count));
}
