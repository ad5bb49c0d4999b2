// Cubic-spline line scaling eight outputs at a time: the per-output sums of
// source differences are gathered first, then weighted, rounded and clamped
// in 16-bit lanes.
#include "Lib/x86/cubic_spline_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int32_t kLanes = 8;

std::size_t Padded(int32_t n) { return (static_cast<std::size_t>(n) + kLanes - 1) / kLanes * kLanes; }

void Narrow(const std::vector<int32_t>& from, std::vector<int16_t>& to, std::size_t n) {
  to.assign(Padded(static_cast<int32_t>(n)), 0);
  for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<int16_t>(from[i]);
}

void Prepare(CubicSplineTablesSSE2& t, int32_t dstW, int32_t srcW) {
  const int32_t oldSrc = t.wide.Src_Wo;
  const int32_t oldDst = t.wide.Dst_Wo;
  PrepareCubicSplineTables(t.wide, dstW, srcW);
  if (t.wide.Src_Wo == oldSrc && t.wide.Dst_Wo == oldDst) return;
  if (t.wide.Dst_Wo <= 0) return;
  const std::size_t n = static_cast<std::size_t>(t.wide.Dst_Wo);
  Narrow(t.wide.K1, t.uK1, n);
  Narrow(t.wide.K2, t.uK2, n);
  Narrow(t.wide.K3, t.uK3, n);
}

// D[k] = src[k] - src[k - 1], D[0] = 0, and two zeros after the line, which
// repeat the edge samples as the portable form does.
void Differences(int16_t* D, const uint8_t* src, int32_t srcW) {
  const __m128i zero = _mm_setzero_si128();
  D[0] = 0;
  int32_t k = 1;
  for (; k + 16 <= srcW; k += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k - 1));
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(cur, zero), _mm_unpacklo_epi8(prev, zero));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(cur, zero), _mm_unpackhi_epi8(prev, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D + k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D + k + 8), hi);
  }
  for (; k < srcW; ++k) D[k] = static_cast<int16_t>(src[k] - src[k - 1]);
  D[srcW] = 0;
  D[srcW + 1] = 0;
}

// sign(S) x ((|S| + 16,384) >> 15) in each 32-bit lane.
__m128i RoundedDelta(__m128i S) {
  const __m128i sign = _mm_srai_epi32(S, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(S, sign), sign);
  const __m128i scaled = _mm_srai_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(16384)), 15);
  return _mm_sub_epi32(_mm_xor_si128(scaled, sign), sign);
}

// Eight outputs from position x of the workspace and weights.
__m128i EightOutputs(const CubicSplineTablesSSE2& t, std::size_t x) {
  auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i k1 = load(t.uK1.data() + x), k2 = load(t.uK2.data() + x), k3 = load(t.uK3.data() + x);
  const __m128i m1 = load(t.m1.data() + x), m2 = load(t.m2.data() + x), m3 = load(t.m3.data() + x);
  const __m128i zero = _mm_setzero_si128();
  // K1 m1 + K2 m2 from one multiply-add of interleaved pairs, K3 m3 from
  // pairs with zero.
  const __m128i sLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(k1, k2), _mm_unpacklo_epi16(m1, m2)),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(k3, zero), _mm_unpacklo_epi16(m3, zero)));
  const __m128i sHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(k1, k2), _mm_unpackhi_epi16(m1, m2)),
                                    _mm_madd_epi16(_mm_unpackhi_epi16(k3, zero), _mm_unpackhi_epi16(m3, zero)));
  const __m128i delta = _mm_packs_epi32(RoundedDelta(sLo), RoundedDelta(sHi));
  const __m128i base = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.base.data() + x)), zero);
  return _mm_packus_epi16(_mm_adds_epi16(base, delta), zero);
}

}  // namespace

void ScaleLineCubicSplineSSE2(CubicSplineTablesSSE2& t, uint8_t* dst, const uint8_t* src, int32_t dstW,
                              int32_t srcW) {
  Prepare(t, dstW, srcW);
  if (dstW <= 0 || srcW <= 0) return;
  const std::size_t outputs = Padded(dstW);
  if (t.diff.size() < static_cast<std::size_t>(srcW) + 2) t.diff.resize(static_cast<std::size_t>(srcW) + 2);
  // Outputs past dstW in the last group are computed and dropped; their
  // inputs are zeros.
  for (auto* v : {&t.m1, &t.m2, &t.m3}) {
    if (v->size() < outputs) v->resize(outputs);
    std::fill(v->begin() + dstW, v->begin() + static_cast<std::ptrdiff_t>(outputs), int16_t{0});
  }
  if (t.base.size() < outputs) t.base.resize(outputs);
  std::fill(t.base.begin() + dstW, t.base.begin() + static_cast<std::ptrdiff_t>(outputs), uint8_t{0});

  int16_t* D = t.diff.data();
  Differences(D, src, srcW);
  const int32_t* index = t.wide.Src_Index.data();
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t p = index[x];
    t.base[x] = src[p];
    const int32_t a = D[p], b = D[p + 1], c = D[p + 2];
    t.m1[x] = static_cast<int16_t>(7 * a + 10 * b - 2 * c);
    t.m2[x] = static_cast<int16_t>(-4 * a + 5 * b - c);
    t.m3[x] = static_cast<int16_t>(a - 2 * b + c);
  }

  const std::size_t full = static_cast<std::size_t>(dstW) / kLanes * kLanes;
  std::size_t x = 0;
  for (; x < full; x += kLanes) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), EightOutputs(t, x));
  if (x < static_cast<std::size_t>(dstW)) {
    // The last partial group goes through a scratch, so just dstW bytes are
    // written.
    alignas(16) uint8_t scratch[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch), EightOutputs(t, x));
    std::memcpy(dst + x, scratch, static_cast<std::size_t>(dstW) - x);
  }
}

void Super_Scale_Down_Line_XX_CubicSpline_INTEL(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  thread_local CubicSplineTablesSSE2 tables;
  ScaleLineCubicSplineSSE2(tables, dst, src, dstW, srcW);
}
