// The chroma half-pel fetches' SSE2 pieces, shared by the single-plane
// forms and the U and V pair forms: loads of 4-byte rows and the rounding
// away from 128 in 16-bit lanes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorl::chroma_sse2 {

[[gnu::always_inline]] inline int32_t Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The four rows of 4 bytes at p, p + pitch, ... in one vector.
[[gnu::always_inline]] inline __m128i Rows(const uint8_t* p, int32_t pitch) {
  return _mm_setr_epi32(Load4(p), Load4(p + pitch), Load4(p + 2 * static_cast<ptrdiff_t>(pitch)),
                        Load4(p + 3 * static_cast<ptrdiff_t>(pitch)));
}

// 128 + sign(t) x ((|t| + n / 2) >> log2 n), t = sum - 128 n, per lane: a
// mean of n samples whose halves round away from 128. For n = 2 and 4 that
// is (sum + n / 2 - 1 + [sum >= 128 n]) >> log2 n: a sum at or above 128 n
// rounds its half up, one below rounds it down (checked for every sum).
template <int kLog2N>
[[gnu::always_inline]] inline __m128i RoundFrom128(__m128i sum) {
  static_assert(kLog2N == 1 || kLog2N == 2, "two or four samples");
  constexpr int n = 1 << kLog2N;
  const __m128i high = _mm_cmpgt_epi16(sum, _mm_set1_epi16(128 * n - 1));  // -1 where sum >= 128 n
  __m128i biased = _mm_sub_epi16(sum, high);
  if constexpr (n / 2 - 1 != 0) biased = _mm_add_epi16(biased, _mm_set1_epi16(n / 2 - 1));
  return _mm_srli_epi16(biased, kLog2N);
}

// Each row's 4 bytes straight from the register, none through memory.
[[gnu::always_inline]] inline void StoreBytes(__m128i rows, uint8_t* dst, int32_t pitch) {
  const int32_t r0 = _mm_cvtsi128_si32(rows), r1 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 4));
  const int32_t r2 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 8)), r3 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 12));
  std::memcpy(dst, &r0, 4);
  std::memcpy(dst + pitch, &r1, 4);
  std::memcpy(dst + 2 * static_cast<ptrdiff_t>(pitch), &r2, 4);
  std::memcpy(dst + 3 * static_cast<ptrdiff_t>(pitch), &r3, 4);
}
[[gnu::always_inline]] inline void Store(__m128i lo, __m128i hi, uint8_t* dst, int32_t pitch) {
  StoreBytes(_mm_packus_epi16(lo, hi), dst, pitch);
}

// Eight rows of 8 samples, one row per vector: the sum of the samples at
// p, and with kX at p - 1, with kY on the line above as well.
template <bool kX, bool kY>
[[gnu::always_inline]] inline void Rows8(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  constexpr int kLog2N = (kX ? 1 : 0) + (kY ? 1 : 0);
  const __m128i z = _mm_setzero_si128();
  auto load = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
  };
  // The line above is the previous line's own sum (its x pair with kX).
  auto line = [&](const uint8_t* p) { return kX ? _mm_add_epi16(load(p - 1), load(p)) : load(p); };
  __m128i above = kY ? line(src - srcPitch) : z;
  // Straight-line: a rolled loop spends a counter, a branch and register
  // copies of the carried line on each row.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i self = line(src + static_cast<ptrdiff_t>(r) * srcPitch);
    const __m128i sum = kY ? _mm_add_epi16(above, self) : self;
    const __m128i out = RoundFrom128<kLog2N>(sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(r) * dstPitch), _mm_packus_epi16(out, out));
    above = self;
  }
}

// The mean of two samples per byte lane, its half rounded away from 128: up
// when a + b >= 256, down below. pavgb rounds every half up, so an odd sum at
// or below 255 (b <= 255 - a, the complement of a) takes one off.
[[gnu::always_inline]] inline __m128i MeanOfTwoFrom128(__m128i a, __m128i b) {
  const __m128i notA = _mm_xor_si128(a, _mm_set1_epi8(-1));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(b, notA), b);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(low, odd));
}

// Eight rows of 8 samples, two rows per vector in byte lanes: the mean of
// the samples at p - 1 and p.
[[gnu::always_inline]] inline void Rows8X(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  auto two = [&](const uint8_t* p) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(p + srcPitch)));
  };
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(r) * srcPitch;
    const __m128i out = MeanOfTwoFrom128(two(p - 1), two(p));
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
    _mm_storeh_pd(reinterpret_cast<double*>(d + dstPitch), _mm_castsi128_pd(out));
  }
}

template <int kLog2N>
[[gnu::always_inline]] inline void Mean(const __m128i* v, int count, uint8_t* dst, int32_t dstPitch) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = z, hi = z;
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) {
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v[i], z));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v[i], z));
  }
  Store(RoundFrom128<kLog2N>(lo), RoundFrom128<kLog2N>(hi), dst, dstPitch);
}


}  // namespace zorl::chroma_sse2
