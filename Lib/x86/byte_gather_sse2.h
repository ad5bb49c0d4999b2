// Constant byte gathers in straight-line SSE2.
//
// Sixteen output bytes taken from a window of 32 source bytes at strictly
// increasing places known at compile time (out[j] = window[rel[j]]). With
// no byte shuffle before SSSE3, the gather is built from the distinct
// distances d = rel[j] - j: for each, the window shifted down by d bytes
// (two byte shifts and an or) masked to the outputs that take it. Every
// plan is a constant, so the whole gather compiles to shifts, ands and ors
// with constant masks; a plan that takes every second byte is a pack.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <utility>

namespace zorl::x86 {

struct GatherPlan {
  int32_t base = 0;     // window start, relative to the pointer given
  bool evens = false;   // rel[j] == 2j: one pack of the even bytes
  bool used[17] = {};
  alignas(16) uint8_t mask[17][16] = {};
};

// idx[j]: the source place of output j, strictly increasing, spanning at
// most 32 bytes.
constexpr GatherPlan MakeGatherPlan(const std::array<int32_t, 16>& idx) {
  GatherPlan p;
  p.base = idx[0];
  p.evens = true;
  for (int j = 0; j < 16; ++j) {
    const int32_t rel = idx[j] - p.base;
    if (j > 0 && idx[j] <= idx[j - 1]) throw "gather places must increase";
    if (rel > 31) throw "gather window wider than 32 bytes";
    const int32_t d = rel - j;
    p.used[d] = true;
    p.mask[d][j] = 0xFF;
    if (rel != 2 * j) p.evens = false;
  }
  return p;
}

template <int D>
inline __m128i ShiftedWindow(__m128i lo, __m128i hi) {
  if constexpr (D == 0) {
    return lo;
  } else if constexpr (D == 16) {
    return hi;
  } else {
    return _mm_or_si128(_mm_srli_si128(lo, D), _mm_slli_si128(hi, 16 - D));
  }
}

template <const auto& Plans, int Q, int D>
inline void GatherStep(__m128i& acc, __m128i lo, __m128i hi) {
  if constexpr (Plans[Q].used[D]) {
    acc = _mm_or_si128(acc, _mm_and_si128(ShiftedWindow<D>(lo, hi),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(Plans[Q].mask[D]))));
  }
}

template <const auto& Plans, int Q, int... D>
inline __m128i GatherImpl(const uint8_t* s, std::integer_sequence<int, D...>) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + Plans[Q].base));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + Plans[Q].base + 16));
  if constexpr (Plans[Q].evens) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(lo, low), _mm_and_si128(hi, low));
  } else {
    __m128i acc = _mm_setzero_si128();
    (GatherStep<Plans, Q, D>(acc, lo, hi), ...);
    return acc;
  }
}

// Plans[Q] applied at s: reads s + base .. s + base + 31.
template <const auto& Plans, int Q>
inline __m128i Gather(const uint8_t* s) {
  return GatherImpl<Plans, Q>(s, std::make_integer_sequence<int, 17>{});
}

}  // namespace zorl::x86
