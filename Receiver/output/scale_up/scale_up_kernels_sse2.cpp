// SSE2 forms of the ratio scale-up's row kernels.
//
// The enlargers make 16 outputs per step from two halves of 8. A half reads
// one or two 8-byte windows of the source, widened to 16-bit lanes, and
// gathers the four taps of each output with in-half word shuffles of the
// window shifted by whole pixels; the weighted differences are summed with
// multiply-adds in 32 bits and rounded as the portable form rounds. Windows
// that would reach outside the source row are built from clamped pixels, so
// nothing past the row is read; the last, partial step is made in a scratch
// row of which only the row's remaining bytes are copied.
#include "Receiver/output/scale_up/scale_up_kernels_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "Receiver/output/scale_up/enlarger_weights.h"

namespace zorl::output {
namespace {

// Eight source pixels from position k, widened; positions outside the row
// read its first or last pixel.
inline __m128i Window(const uint8_t* src, int64_t k, int32_t srcW) {
  __m128i v;
  if (k >= 0 && k + 8 <= srcW) {
    v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k));
  } else {
    alignas(16) uint8_t tmp[16] = {};
    for (int i = 0; i < 8; ++i) tmp[i] = src[std::clamp<int64_t>(k + i, 0, srcW - 1)];
    v = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
  }
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

struct Weights {
  __m128i w12lo, w3lo, w12hi, w3hi;
};

template <int N>
Weights MakeWeights(const EnlargerPhase (&ph)[N], int first) {
  auto p = [&](int i) { return ph[(first + i) % N]; };
  Weights w;
  w.w12lo = _mm_setr_epi16(p(0).w1, p(0).w2, p(1).w1, p(1).w2, p(2).w1, p(2).w2, p(3).w1, p(3).w2);
  w.w3lo = _mm_setr_epi16(p(0).w3, 0, p(1).w3, 0, p(2).w3, 0, p(3).w3, 0);
  w.w12hi = _mm_setr_epi16(p(4).w1, p(4).w2, p(5).w1, p(5).w2, p(6).w1, p(6).w2, p(7).w1, p(7).w2);
  w.w3hi = _mm_setr_epi16(p(4).w3, 0, p(5).w3, 0, p(6).w3, 0, p(7).w3, 0);
  return w;
}

inline __m128i RoundShift15(__m128i s) {
  const __m128i sign = _mm_srai_epi32(s, 31);
  const __m128i mag = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(s, sign), sign), _mm_set1_epi32(16384)), 15);
  return _mm_sub_epi32(_mm_xor_si128(mag, sign), sign);
}

// Eight outputs (16-bit, not yet clamped) from their four taps.
inline __m128i Cubic8(__m128i p0, __m128i p1, __m128i p2, __m128i p3, const Weights& w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d0 = _mm_sub_epi16(p1, p0), d1 = _mm_sub_epi16(p2, p1), d2 = _mm_sub_epi16(p3, p2);
  const __m128i slo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d0, d1), w.w12lo),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(d2, zero), w.w3lo));
  const __m128i shi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d0, d1), w.w12hi),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(d2, zero), w.w3hi));
  return _mm_add_epi16(p1, _mm_packs_epi32(RoundShift15(slo), RoundShift15(shi)));
}

#define SHUF(v, a, b, c, d) _mm_shufflelo_epi16(v, _MM_SHUFFLE(d, c, b, a))
#define SHIFT(v, n) _mm_srli_si128(v, 2 * (n))

// Outputs 8j .. 8j+7 of the 4:3 enlarger: two groups of four, each from the
// window that starts one pixel left of its first base pixel.
inline __m128i Half43(const uint8_t* src, int32_t srcW, int64_t j, const Weights& w) {
  const __m128i a = Window(src, 6 * j - 1, srcW), b = Window(src, 6 * j + 2, srcW);
  const __m128i p0 = _mm_unpacklo_epi64(SHUF(a, 0, 1, 1, 2), SHUF(b, 0, 1, 1, 2));
  const __m128i p1 = _mm_unpacklo_epi64(SHUF(a, 1, 2, 2, 3), SHUF(b, 1, 2, 2, 3));
  const __m128i p2 = _mm_unpacklo_epi64(SHUF(SHIFT(a, 1), 1, 2, 2, 3), SHUF(SHIFT(b, 1), 1, 2, 2, 3));
  const __m128i p3 = _mm_unpacklo_epi64(SHUF(SHIFT(a, 2), 1, 2, 2, 3), SHUF(SHIFT(b, 2), 1, 2, 2, 3));
  return Cubic8(p0, p1, p2, p3, w);
}

// Outputs 8j .. 8j+7 of the 8:5 enlarger: base pixels 5j + 0, 0, 1, 2, 2,
// 3, 4, 4, all inside one window starting at 5j - 1.
inline __m128i Half85(const uint8_t* src, int32_t srcW, int64_t j, const Weights& w) {
  const __m128i v = Window(src, 5 * j - 1, srcW);
  const __m128i p0 = _mm_unpacklo_epi64(SHUF(v, 0, 0, 1, 2), SHUF(SHIFT(v, 2), 0, 1, 2, 2));
  const __m128i p1 = _mm_unpacklo_epi64(SHUF(v, 1, 1, 2, 3), SHUF(SHIFT(v, 3), 0, 1, 2, 2));
  const __m128i p2 = _mm_unpacklo_epi64(SHUF(SHIFT(v, 1), 1, 1, 2, 3), SHUF(SHIFT(v, 4), 0, 1, 2, 2));
  const __m128i p3 = _mm_unpacklo_epi64(SHUF(SHIFT(v, 2), 1, 1, 2, 3), SHUF(SHIFT(v, 5), 0, 1, 2, 2));
  return Cubic8(p0, p1, p2, p3, w);
}

#undef SHUF
#undef SHIFT

template <typename HalfFn>
void Enlarge(HalfFn half, const Weights& w, uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  if (dstW <= 0 || srcW <= 0) return;
  int32_t m = 0;
  for (; m + 16 <= dstW; m += 16) {
    const int64_t j = m / 8;
    const __m128i out = _mm_packus_epi16(half(src, srcW, j, w), half(src, srcW, j + 1, w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + m), out);
  }
  if (m < dstW) {
    const int64_t j = m / 8;
    alignas(16) uint8_t tail[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail),
                    _mm_packus_epi16(half(src, srcW, j, w), half(src, srcW, j + 1, w)));
    std::memcpy(dst + m, tail, static_cast<size_t>(dstW - m));
  }
}

}  // namespace

void SSE2_Super_Scale_Up_Line_43(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  // Both halves of a step start on a group of four, so one weight set serves.
  static const Weights w = MakeWeights(kPhases43, 0);
  Enlarge(Half43, w, dst, src, dstW, srcW);
}

void SSE2_Super_Scale_Up_Line_85(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  static const Weights w = MakeWeights(kPhases85, 0);
  Enlarge(Half85, w, dst, src, dstW, srcW);
}

void SSE2_MergeMedianRow(uint8_t* target, const uint8_t* estimate, const uint8_t* partner, uint8_t* history,
                         int32_t n) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(estimate + x));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partner + x));
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(history + x), q);
    const __m128i med = _mm_max_epu8(_mm_min_epu8(e, q), _mm_min_epu8(_mm_max_epu8(e, q), h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), med);
  }
  if (x < n) C_MergeMedianRow(target + x, estimate + x, partner + x, history + x, n - x);
}

}  // namespace zorl::output
