// Fixed-ratio line scalers, SSE2.
#include "Lib/x86/fixed_ratio_scalers_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "Lib/x86/cubic_spline_sse2.h"

namespace {

// ---------------------------------------------------------------------------
// Fixed-phase cubic spline.

struct Phase {
  int32_t offset;  // base sample p = group x m + offset
  int16_t a, b, c;
};

struct FixedRatio {
  int32_t group;    // source samples per period
  int32_t outputs;  // outputs per period
  Phase phase[5];
};

// The stored weights of each phase (some one unit off the truncated
// formula; they are the requirement).
constexpr FixedRatio k34 = {4, 3, {{0, 1870, 4449, -860}, {1, 2457, 16384, -2457}, {2, 859, 28318, -1871}}};
constexpr FixedRatio k23 = {3, 2, {{0, 2354, 7168, -1331}, {1, 1331, 25600, -2354}}};
constexpr FixedRatio k58 = {8,
                            5,
                            {{0, 2522, 8913, -1605},
                             {1, 491, 30277, -1278},
                             {3, 2457, 16384, -2457},
                             {5, 1277, 2490, -491},
                             {6, 1605, 23855, -2523}}};
constexpr FixedRatio k12 = {2, 1, {{0, 2457, 16384, -2457}}};

// Eight outputs from x0: gathers the differences and weights, then
// S = a d0 + b d1 + c d2 by multiply-add, delta = S / 32,768 rounded half
// away from zero, out = clamp(s0 + delta).
void EightOutputs(const FixedRatio& r, const uint8_t* src, int32_t srcW, int32_t x0, uint8_t out[8]) {
  alignas(16) int16_t d01[16], d2z[16], ab[16], cz[16], s0v[8];
  const int32_t last = srcW - 1;
  auto at = [&](int32_t k) -> int16_t { return src[std::clamp(k, 0, last)]; };
  for (int j = 0; j < 8; ++j) {
    const int32_t x = x0 + j;
    const Phase& ph = r.phase[x % r.outputs];
    const int32_t p = r.group * (x / r.outputs) + ph.offset;
    const int16_t s0 = at(p), sm1 = at(p - 1), s1 = at(p + 1), s2 = at(p + 2);
    d01[2 * j] = static_cast<int16_t>(s0 - sm1);
    d01[2 * j + 1] = static_cast<int16_t>(s1 - s0);
    d2z[2 * j] = static_cast<int16_t>(s2 - s1);
    d2z[2 * j + 1] = 0;
    ab[2 * j] = ph.a;
    ab[2 * j + 1] = ph.b;
    cz[2 * j] = ph.c;
    cz[2 * j + 1] = 0;
    s0v[j] = s0;
  }
  const __m128i half = _mm_set1_epi32(16384);
  __m128i delta[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i S = _mm_add_epi32(
        _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d01 + 8 * h)),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(ab + 8 * h))),
        _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d2z + 8 * h)),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(cz + 8 * h))));
    const __m128i sign = _mm_srai_epi32(S, 31);
    const __m128i mag = _mm_sub_epi32(_mm_xor_si128(S, sign), sign);
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(mag, half), 15);
    delta[h] = _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
  }
  const __m128i d = _mm_packs_epi32(delta[0], delta[1]);
  const __m128i v = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(s0v)), d);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

void FixedPhase(const FixedRatio& r, uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  if (dstW <= 0 || srcW <= 0) return;
  int32_t x = 0;
  for (; x + 8 <= dstW; x += 8) EightOutputs(r, src, srcW, x, dst + x);
  if (x < dstW) {
    uint8_t tail[8];
    EightOutputs(r, src, srcW, x, tail);
    std::memcpy(dst + x, tail, static_cast<size_t>(dstW - x));
  }
}

// ---------------------------------------------------------------------------
// Sample picking.

// One output of a pattern: the rounded mean of the samples at first and
// second (equal for a plain pick), as offsets from the group's first sample.
struct Pick {
  int8_t first, second;
};

struct Pattern {
  int32_t group;       // source samples per group
  int32_t picks;       // outputs per group
  int32_t blockIn;     // source samples per block
  int32_t blockOut;    // outputs per block
  int32_t roundUp;     // remainder that still counts as a block
  Pick pick[11];
};

constexpr Pattern kPick12 = {2, 1, 32, 16, 32, {{0, 0}}};
constexpr Pattern kLin12 = {2, 1, 32, 16, 32, {{-1, 0}}};
constexpr Pattern kPick23 = {3, 2, 48, 32, 24, {{0, 0}, {1, 1}}};
constexpr Pattern kLin23 = {3, 2, 48, 32, 24, {{-1, 0}, {1, 1}}};
constexpr Pattern kPick34 = {4, 3, 64, 48, 64, {{0, 0}, {1, 1}, {3, 3}}};
constexpr Pattern kLin34 = {4, 3, 64, 48, 64, {{-1, 0}, {1, 1}, {2, 2}}};
constexpr Pattern kPick1115 = {
    15, 11, 120, 88, 60, {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {10, 10}, {11, 11}, {12, 12}, {14, 14}}};
constexpr Pattern kLin1115 = {15, 11, 120, 88, 60, {{-1, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 5}, {6, 7}, {7, 8}, {9, 9},
                                                    {10, 11}, {12, 12}, {13, 13}}};

int32_t Blocks(const Pattern& p, int32_t count) {
  if (count <= 0) return 0;
  return (count + p.blockIn - p.roundUp) / p.blockIn;
}

// Sixteen outputs at a time: the two operands gathered, one byte average
// (a plain pick averages a sample with itself).
void PickLine(const Pattern& p, const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t outputs = Blocks(p, count) * p.blockOut;
  const int32_t last = count - 1;
  auto at = [&](int32_t k) { return src[std::clamp(k, 0, last)]; };
  alignas(16) uint8_t a[16], b[16];
  for (int32_t x0 = 0; x0 < outputs; x0 += 16) {
    const int32_t n = std::min(16, outputs - x0);
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = x0 + j;
      const int32_t base = p.group * (x / p.picks);
      const Pick& k = p.pick[x % p.picks];
      a[j] = at(base + k.first);
      b[j] = at(base + k.second);
    }
    const __m128i v = _mm_avg_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b)));
    if (n == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x0), v);
    } else {
      alignas(16) uint8_t tmp[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      std::memcpy(dst + x0, tmp, static_cast<size_t>(n));
    }
  }
}

}  // namespace

void SSE2_Super_Scale_Down_Line_34(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase(k34, dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_23(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase(k23, dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_58(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase(k58, dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_12(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase(k12, dst, src, dstW, srcW);
}

void SSE2_ScaleLine_1_2(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kPick12, src, dst, count); }
void SSE2_ScaleLine_lin_1_2(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kLin12, src, dst, count); }
void SSE2_ScaleLine_2_3(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kPick23, src, dst, count); }
void SSE2_ScaleLine_lin_2_3(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kLin23, src, dst, count); }
void SSE2_ScaleLine_3_4(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kPick34, src, dst, count); }
void SSE2_ScaleLine_lin_3_4(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kLin34, src, dst, count); }
void SSE2_ScaleLine_11_15(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine(kPick1115, src, dst, count); }
void SSE2_ScaleLine_lin_11_15(const uint8_t* src, uint8_t* dst, int32_t count) {
  PickLine(kLin1115, src, dst, count);
}
// Stores unaligned like every member here; kept apart as the chroma kernel
// of the narrow 11/15 class.
void SSE2_ScaleLine_lin_11_15_ua(const uint8_t* src, uint8_t* dst, int32_t count) {
  PickLine(kLin1115, src, dst, count);
}

namespace zorl::x86 {

int32_t ScaleLineOutputs(SamplePickScaler* kernel, int32_t count) {
  const Pattern* p = nullptr;
  if (kernel == &SSE2_ScaleLine_1_2 || kernel == &SSE2_ScaleLine_lin_1_2) p = &kPick12;
  if (kernel == &SSE2_ScaleLine_2_3 || kernel == &SSE2_ScaleLine_lin_2_3) p = &kPick23;
  if (kernel == &SSE2_ScaleLine_3_4 || kernel == &SSE2_ScaleLine_lin_3_4) p = &kPick34;
  if (kernel == &SSE2_ScaleLine_11_15 || kernel == &SSE2_ScaleLine_lin_11_15 || kernel == &SSE2_ScaleLine_lin_11_15_ua)
    p = &kPick1115;
  return p != nullptr ? Blocks(*p, count) * p->blockOut : 0;
}

FixedPhaseScaler* ChooseRatioKernel(int32_t srcW, int32_t dstW) {
  if (srcW == 720) return &Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  FixedPhaseScaler* kernel = &Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  const int64_t s = srcW, d = dstW;
  if (3 * s == 4 * d) kernel = &SSE2_Super_Scale_Down_Line_34;
  if (2 * s == 3 * d) kernel = &SSE2_Super_Scale_Down_Line_23;
  if (5 * s == 8 * d) kernel = &SSE2_Super_Scale_Down_Line_58;
  if (s == 2 * d) kernel = &SSE2_Super_Scale_Down_Line_12;
  // Widths of 0 meet every ratio; there is nothing to shrink.
  if (srcW <= 0 || dstW <= 0) kernel = &Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  return kernel;
}

RatioClass ChooseRatioClass(int32_t srcW, int32_t dstW, bool is420) {
  RatioClass r;
  if (srcW <= 0 || dstW <= 0) return r;
  r.cls = static_cast<int32_t>(static_cast<int64_t>(dstW) * 256 / srcW);
  const bool wide = srcW > 720;
  r.nLuma = srcW;
  r.nChroma = srcW / 2;
  switch (r.cls) {
    case 125:
      r.nLuma = 2 * dstW;
      r.nChroma = dstW;
      [[fallthrough]];
    case 128:
      r.luma = r.chroma = wide ? &SSE2_ScaleLine_1_2 : &SSE2_ScaleLine_lin_1_2;
      break;
    case 160:
      if (!is420) break;
      [[fallthrough]];
    case 170:
      r.luma = r.chroma = wide ? &SSE2_ScaleLine_2_3 : &SSE2_ScaleLine_lin_2_3;
      break;
    case 187:
      r.luma = wide ? &SSE2_ScaleLine_11_15 : &SSE2_ScaleLine_lin_11_15;
      r.chroma = wide ? &SSE2_ScaleLine_11_15 : &SSE2_ScaleLine_lin_11_15_ua;
      break;
    case 192:
      r.luma = r.chroma = wide ? &SSE2_ScaleLine_3_4 : &SSE2_ScaleLine_lin_3_4;
      break;
    default:
      break;
  }
  if (r.luma == nullptr) r.nLuma = r.nChroma = 0;
  return r;
}

}  // namespace zorl::x86
