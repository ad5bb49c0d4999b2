// The cubic step of cubic_step.h on eight 16-bit lanes (SSE2).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zorl::output::sse2 {

// Weight pairs as madd takes them: (w1, w2) in every 32-bit lane, and
// (w3, 0). Only the low 16 bits of each weight count.
struct Weights {
  __m128i w12, w30;
};
inline Weights MakeWeights(int32_t w1, int32_t w2, int32_t w3) {
  const int32_t p12 = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w2)) << 16) |
                                           static_cast<uint16_t>(w1));
  return {_mm_set1_epi32(p12), _mm_set1_epi32(static_cast<uint16_t>(w3))};
}

inline __m128i RoundShift15(__m128i s) {
  const __m128i m = _mm_srai_epi32(s, 31);
  const __m128i mag = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(s, m), m), _mm_set1_epi32(16384)), 15);
  return _mm_sub_epi32(_mm_xor_si128(mag, m), m);
}

// b + round(s / 32768) for 8 samples given as 16-bit lanes, with 16-bit
// saturation (the caller packs to bytes, which clamps to 0..255).
inline __m128i CubicStep8(__m128i a, __m128i b, __m128i c, __m128i d, const Weights& w) {
  const __m128i d0 = _mm_sub_epi16(b, a), d1 = _mm_sub_epi16(c, b), d2 = _mm_sub_epi16(d, c);
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d0, d1), w.w12),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(d2, z), w.w30));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d0, d1), w.w12),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(d2, z), w.w30));
  return _mm_adds_epi16(b, _mm_packs_epi32(RoundShift15(lo), RoundShift15(hi)));
}

// 16 bytes of four rows into 16 output bytes.
inline __m128i CubicStep16(__m128i a, __m128i b, __m128i c, __m128i d, const Weights& w) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = CubicStep8(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                                _mm_unpacklo_epi8(d, z), w);
  const __m128i hi = CubicStep8(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z),
                                _mm_unpackhi_epi8(d, z), w);
  return _mm_packus_epi16(lo, hi);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace zorl::output::sse2
