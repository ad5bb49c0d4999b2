// Fixed-ratio line scalers, SSE2.
//
// Every kernel works in super blocks: a whole number of its pattern's
// periods that fills whole 16-byte vectors of outputs. Within a super block
// everything is straight-line SSE2 from constant plans: the picks and the
// spline taps are constant byte gathers, the means byte averages, and the
// spline weights constant multiply-add operands. A super block whose reads
// would leave the line (the first one of a kernel that looks one sample
// back, the last ones) runs on a staged copy with the line's first and last
// samples repeated outward, and stores through a staged copy when fewer
// outputs are left than it makes.
#include "Lib/x86/fixed_ratio_scalers_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Lib/x86/byte_gather_sse2.h"
#include "Lib/x86/cubic_spline_sse2.h"

namespace {

using zorl::x86::Gather;
using zorl::x86::GatherPlan;
using zorl::x86::MakeGatherPlan;

// Runs K over the line: src holds n samples (a read outside them takes the
// nearest one), `outputs` samples are written to dst.
template <typename K>
void RunSuperBlocks(const uint8_t* src, int32_t n, uint8_t* dst, int32_t outputs) {
  constexpr int32_t kPad = 16;
  static_assert(-K::kReadLo <= kPad);
  for (int32_t start = 0, done = 0; done < outputs; start += K::kIn, done += K::kOut) {
    const int32_t left = outputs - done;
    if (start + K::kReadLo >= 0 && start + K::kReadHi <= n && left >= K::kOut) {
      K::Block(src + start, dst + done);
      continue;
    }
    alignas(16) uint8_t stage[kPad + K::kReadHi];
    alignas(16) uint8_t out[K::kOut];
    // stage[kPad + i] = src[clamp(start + i, 0, n - 1)] for i in [kReadLo, kReadHi).
    const int32_t from = std::clamp(K::kReadLo, -start, K::kReadHi);
    const int32_t to = std::clamp(n - start, from, K::kReadHi);
    std::memset(stage + kPad + K::kReadLo, src[0], static_cast<size_t>(from - K::kReadLo));
    std::memcpy(stage + kPad + from, src + start + from, static_cast<size_t>(to - from));
    std::memset(stage + kPad + to, src[n - 1], static_cast<size_t>(K::kReadHi - to));
    if (left >= K::kOut) {
      K::Block(stage + kPad, dst + done);
    } else {
      K::Block(stage + kPad, out);
      std::memcpy(dst + done, out, static_cast<size_t>(left));
    }
  }
}

template <typename Plans>
constexpr int32_t MinBase(const Plans& plans) {
  int32_t lo = plans[0].base;
  for (const GatherPlan& p : plans) lo = std::min(lo, p.base);
  return lo;
}
template <typename Plans>
constexpr int32_t MaxEnd(const Plans& plans) {
  int32_t hi = 0;
  for (const GatherPlan& p : plans) hi = std::max(hi, p.base + 32);
  return hi;
}

// ---------------------------------------------------------------------------
// Fixed-phase cubic spline.

struct Phase {
  int32_t offset;  // base sample p = group x m + offset
  int16_t a, b, c;
};

struct FixedRatio {
  int32_t group;    // source samples per period
  int32_t outputs;  // outputs per period
  int32_t vectors;  // 16-output vectors per super block (periods fill them)
  Phase phase[5];
};

// The stored weights of each phase (some one unit off the truncated
// formula; they are the requirement).
constexpr FixedRatio k34 = {4, 3, 3, {{0, 1870, 4449, -860}, {1, 2457, 16384, -2457}, {2, 859, 28318, -1871}}};
constexpr FixedRatio k23 = {3, 2, 1, {{0, 2354, 7168, -1331}, {1, 1331, 25600, -2354}}};
constexpr FixedRatio k58 = {8,
                            5,
                            5,
                            {{0, 2522, 8913, -1605},
                             {1, 491, 30277, -1278},
                             {3, 2457, 16384, -2457},
                             {5, 1277, 2490, -491},
                             {6, 1605, 23855, -2523}}};
constexpr FixedRatio k12 = {2, 1, 1, {{0, 2457, 16384, -2457}}};

template <const FixedRatio& R>
struct Spline {
  static constexpr int32_t kOut = 16 * R.vectors;
  static constexpr int32_t kIn = kOut / R.outputs * R.group;
  static_assert(kOut % R.outputs == 0);

  static constexpr const Phase& PhaseOf(int32_t x) { return R.phase[x % R.outputs]; }
  static constexpr int32_t Base(int32_t x) { return R.group * (x / R.outputs) + PhaseOf(x).offset; }

  // The place of s0 for every output; s-1, s1 and s2 take the same plan one
  // sample further back or on.
  static constexpr auto MakePlans() {
    std::array<GatherPlan, R.vectors> plans{};
    for (int q = 0; q < R.vectors; ++q) {
      std::array<int32_t, 16> idx{};
      for (int j = 0; j < 16; ++j) idx[j] = Base(16 * q + j);
      plans[q] = MakeGatherPlan(idx);
    }
    return plans;
  }
  static constexpr auto kPlans = MakePlans();
  static constexpr int32_t kReadLo = MinBase(kPlans) - 1;
  static constexpr int32_t kReadHi = MaxEnd(kPlans) + 2;

  // Multiply-add operands per four outputs: (a, b) against (d0, d1) and
  // (c, 0) against (d2, 0).
  struct Weights {
    alignas(16) int16_t ab[R.vectors][4][8];
    alignas(16) int16_t cz[R.vectors][4][8];
  };
  static constexpr Weights MakeWeights() {
    Weights w{};
    for (int q = 0; q < R.vectors; ++q) {
      for (int j = 0; j < 16; ++j) {
        const Phase& ph = PhaseOf(16 * q + j);
        w.ab[q][j / 4][2 * (j % 4)] = ph.a;
        w.ab[q][j / 4][2 * (j % 4) + 1] = ph.b;
        w.cz[q][j / 4][2 * (j % 4)] = ph.c;
      }
    }
    return w;
  }
  static constexpr Weights kWeights = MakeWeights();

  static __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

  // delta = S / 32,768 rounded half away from zero.
  static __m128i Delta(__m128i S) {
    const __m128i sign = _mm_srai_epi32(S, 31);
    const __m128i mag = _mm_sub_epi32(_mm_xor_si128(S, sign), sign);
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(mag, _mm_set1_epi32(16384)), 15);
    return _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
  }

  // Eight outputs from the 16-bit taps (d0, d1, d2 and s0) of quads k, k + 1.
  template <int Q>
  static __m128i Half(int k, __m128i d0, __m128i d1, __m128i d2, __m128i s0) {
    const __m128i z = _mm_setzero_si128();
    const __m128i S0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d0, d1), Load(kWeights.ab[Q][k])),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(d2, z), Load(kWeights.cz[Q][k])));
    const __m128i S1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d0, d1), Load(kWeights.ab[Q][k + 1])),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(d2, z), Load(kWeights.cz[Q][k + 1])));
    return _mm_adds_epi16(s0, _mm_packs_epi32(Delta(S0), Delta(S1)));
  }

  template <int Q>
  static void Vector(const uint8_t* s, uint8_t* d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i bm1 = Gather<kPlans, Q>(s - 1), b0 = Gather<kPlans, Q>(s);
    const __m128i b1 = Gather<kPlans, Q>(s + 1), b2 = Gather<kPlans, Q>(s + 2);
    __m128i w[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i m1 = h ? _mm_unpackhi_epi8(bm1, z) : _mm_unpacklo_epi8(bm1, z);
      const __m128i s0 = h ? _mm_unpackhi_epi8(b0, z) : _mm_unpacklo_epi8(b0, z);
      const __m128i s1 = h ? _mm_unpackhi_epi8(b1, z) : _mm_unpacklo_epi8(b1, z);
      const __m128i s2 = h ? _mm_unpackhi_epi8(b2, z) : _mm_unpacklo_epi8(b2, z);
      w[h] = Half<Q>(2 * h, _mm_sub_epi16(s0, m1), _mm_sub_epi16(s1, s0), _mm_sub_epi16(s2, s1), s0);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * Q), _mm_packus_epi16(w[0], w[1]));
  }

  template <int... Q>
  static void BlockImpl(const uint8_t* s, uint8_t* d, std::integer_sequence<int, Q...>) {
    (Vector<Q>(s, d), ...);
  }
  static void Block(const uint8_t* s, uint8_t* d) { BlockImpl(s, d, std::make_integer_sequence<int, R.vectors>{}); }
};

template <const FixedRatio& R>
void FixedPhase(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  if (dstW <= 0 || srcW <= 0) return;
  RunSuperBlocks<Spline<R>>(src, srcW, dst, dstW);
}

// ---------------------------------------------------------------------------
// Sample picking.

// One output of a pattern: the rounded mean of the samples at first and
// second (equal for a plain pick), as offsets from the group's first sample.
struct Pick {
  int8_t first, second;
};

struct Pattern {
  int32_t group;     // source samples per group
  int32_t picks;     // outputs per group
  int32_t blockIn;   // source samples per block
  int32_t blockOut;  // outputs per block
  int32_t roundUp;   // remainder that still counts as a block
  int32_t vectors;   // 16-output vectors per super block
  Pick pick[11];
};

constexpr Pattern kPick12 = {2, 1, 32, 16, 32, 1, {{0, 0}}};
constexpr Pattern kLin12 = {2, 1, 32, 16, 32, 1, {{-1, 0}}};
constexpr Pattern kPick23 = {3, 2, 48, 32, 24, 2, {{0, 0}, {1, 1}}};
constexpr Pattern kLin23 = {3, 2, 48, 32, 24, 2, {{-1, 0}, {1, 1}}};
constexpr Pattern kPick34 = {4, 3, 64, 48, 64, 3, {{0, 0}, {1, 1}, {3, 3}}};
constexpr Pattern kLin34 = {4, 3, 64, 48, 64, 3, {{-1, 0}, {1, 1}, {2, 2}}};
constexpr Pattern kChess34 = {4, 3, 64, 48, 64, 3, {{0, 0}, {2, 2}, {3, 3}}};
constexpr Pattern kPick1115 = {
    15,
    11,
    120,
    88,
    60,
    11,
    {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {10, 10}, {11, 11}, {12, 12}, {14, 14}}};
constexpr Pattern kLin1115 = {
    15,
    11,
    120,
    88,
    60,
    11,
    {{-1, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 5}, {6, 7}, {7, 8}, {9, 9}, {10, 11}, {12, 12}, {13, 13}}};

int32_t Blocks(const Pattern& p, int32_t count) {
  if (count <= 0) return 0;
  return (count + p.blockIn - p.roundUp) / p.blockIn;
}

template <const Pattern& P>
struct Picker {
  static constexpr int32_t kOut = 16 * P.vectors;
  static constexpr int32_t kIn = kOut / P.picks * P.group;
  static_assert(kOut % P.picks == 0);

  static constexpr bool kMeans = [] {
    for (int k = 0; k < P.picks; ++k) {
      if (P.pick[k].first != P.pick[k].second) return true;
    }
    return false;
  }();

  static constexpr auto MakePlans(bool second) {
    std::array<GatherPlan, P.vectors> plans{};
    for (int q = 0; q < P.vectors; ++q) {
      std::array<int32_t, 16> idx{};
      for (int j = 0; j < 16; ++j) {
        const int32_t x = 16 * q + j;
        const Pick& k = P.pick[x % P.picks];
        idx[j] = P.group * (x / P.picks) + (second ? k.second : k.first);
      }
      plans[q] = MakeGatherPlan(idx);
    }
    return plans;
  }
  static constexpr auto kFirst = MakePlans(false);
  static constexpr auto kSecond = MakePlans(true);
  static constexpr int32_t kReadLo = std::min(MinBase(kFirst), MinBase(kSecond));
  static constexpr int32_t kReadHi = std::max(MaxEnd(kFirst), MaxEnd(kSecond));

  template <int Q>
  static void Vector(const uint8_t* s, uint8_t* d) {
    __m128i v = Gather<kFirst, Q>(s);
    if constexpr (kMeans) v = _mm_avg_epu8(v, Gather<kSecond, Q>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * Q), v);
  }
  template <int... Q>
  static void BlockImpl(const uint8_t* s, uint8_t* d, std::integer_sequence<int, Q...>) {
    (Vector<Q>(s, d), ...);
  }
  static void Block(const uint8_t* s, uint8_t* d) { BlockImpl(s, d, std::make_integer_sequence<int, P.vectors>{}); }
};

template <const Pattern& P>
void PickLine(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t outputs = Blocks(P, count) * P.blockOut;
  if (outputs > 0) RunSuperBlocks<Picker<P>>(src, count, dst, outputs);
}

}  // namespace

void SSE2_Super_Scale_Down_Line_34(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase<k34>(dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_23(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase<k23>(dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_58(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase<k58>(dst, src, dstW, srcW);
}
void SSE2_Super_Scale_Down_Line_12(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  FixedPhase<k12>(dst, src, dstW, srcW);
}

void SSE2_ScaleLine_1_2(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kPick12>(src, dst, count); }
void SSE2_ScaleLine_lin_1_2(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kLin12>(src, dst, count); }
void SSE2_ScaleLine_2_3(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kPick23>(src, dst, count); }
void SSE2_ScaleLine_lin_2_3(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kLin23>(src, dst, count); }
void SSE2_ScaleLine_3_4(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kPick34>(src, dst, count); }
void SSE2_ScaleLine_lin_3_4(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kLin34>(src, dst, count); }
void SSE2_ScaleLine_11_15(const uint8_t* src, uint8_t* dst, int32_t count) { PickLine<kPick1115>(src, dst, count); }
void SSE2_ScaleLine_lin_11_15(const uint8_t* src, uint8_t* dst, int32_t count) {
  PickLine<kLin1115>(src, dst, count);
}
// Stores unaligned like every member here; kept apart as the chroma kernel
// of the narrow 11/15 class.
void SSE2_ScaleLine_lin_11_15_ua(const uint8_t* src, uint8_t* dst, int32_t count) {
  PickLine<kLin1115>(src, dst, count);
}

void CHESS_SSE2_ScaleLine_1_2(const uint8_t* src, uint8_t* dst, int32_t count, int32_t offset) {
  PickLine<kPick12>(src + offset, dst, count);
}

void CHESS_SSE2_ScaleLine_2_3(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (count <= 0) return;
  RunSuperBlocks<Picker<kPick23>>(src, count, dst, (count + 95) / 96 * 64);
}

void CHESS_SSE2_ScaleLine_3_4(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t last = std::max(count - 1, 0);
  const int32_t start = (reinterpret_cast<uintptr_t>(src) & 1) ? 2 : 1;
  dst[0] = src[0];
  if (start == 2) dst[1] = src[std::min(1, last)];
  const int32_t left = count - start;
  if (left <= 0) return;
  const int32_t blocks = (left + 63) / 64;
  RunSuperBlocks<Picker<kChess34>>(src + start, left, dst + start, blocks * 48);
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
