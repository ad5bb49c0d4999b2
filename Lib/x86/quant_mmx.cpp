// MMX and SSE forms of the quantiser: four 16-bit lanes at a time. Plain
// MMX has only the signed high multiply, so the unsigned high half of a
// product by a reciprocal or level of 32,768 or more takes the other
// factor added back. Every form ends with _mm_empty.
#include "Lib/x86/quant_mmx.h"

#include <xmmintrin.h>

#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_placeholder.h"

namespace {

inline __m64 Load(const void* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store(void* p, __m64 v) { std::memcpy(p, &v, 8); }

// The unsigned high half of a x b, for a below 32,768.
inline __m64 MulHiU(__m64 a, __m64 b) {
  return _mm_add_pi16(_mm_mulhi_pi16(a, b), _mm_and_si64(_mm_srai_pi16(b, 15), a));
}

// The rule on four lanes: m = |v|; q = (8 m R + 32767) >> 16; q (sign in
// bit 15) is kept when (L q + 3) >> 3 lies within m >> 1 of m.
template <bool kSse>
inline __m64 QuantLanes(__m64 v, __m64 recips, __m64 levels) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 sign = _mm_srai_pi16(v, 15);
  const __m64 m = _mm_sub_pi16(_mm_xor_si64(v, sign), sign);
  const __m64 g = _mm_slli_pi16(m, 3);
  const __m64 hi = kSse ? _mm_mulhi_pu16(g, recips) : MulHiU(g, recips);
  const __m64 lo = _mm_mullo_pi16(g, recips);
  const __m64 bias = _mm_set1_pi16(static_cast<int16_t>(0x8000));
  const __m64 q = _mm_sub_pi16(hi, _mm_cmpgt_pi16(_mm_xor_si64(lo, bias), zero));
  const __m64 plo = _mm_mullo_pi16(levels, q);
  const __m64 phi = kSse ? _mm_mulhi_pu16(levels, q) : MulHiU(q, levels);
  const __m64 three = _mm_set1_pi32(3);
  const __m64 back0 = _mm_srai_pi32(_mm_add_pi32(_mm_unpacklo_pi16(plo, phi), three), 3);
  const __m64 back1 = _mm_srai_pi32(_mm_add_pi32(_mm_unpackhi_pi16(plo, phi), three), 3);
  const __m64 e = _mm_sub_pi16(m, _mm_packs_pi32(back0, back1));
  const __m64 es = _mm_srai_pi16(e, 15);
  const __m64 err = _mm_sub_pi16(_mm_xor_si64(e, es), es);
  const __m64 reject = _mm_cmpgt_pi16(err, _mm_srai_pi16(m, 1));
  return _mm_andnot_si64(reject, _mm_or_si64(q, _mm_and_si64(sign, bias)));
}

template <bool kSse>
int32_t QuantBlock(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  if constexpr (kSse) {
    _mm_prefetch(reinterpret_cast<const char*>(coeffs) + 128, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(levels) + 128, _MM_HINT_NTA);
  }
  __m64 any = _mm_setzero_si64();
  for (int k = 0; k < 16; ++k) {
    __m64 out = QuantLanes<kSse>(Load(coeffs + 4 * k), Load(recips + 4 * k), Load(steps + 4 * k));
    // Position 0 is the DC, left to the caller.
    if (k == 0) out = _mm_and_si64(out, _mm_set_pi16(-1, -1, -1, 0));
    if (k == 0 && !kSse) {
      int16_t lanes[4];
      Store(lanes, out);
      std::memcpy(levels + 1, lanes + 1, 6);
    } else {
      Store(levels + 4 * k, out);
    }
    any = _mm_or_si64(any, out);
  }
  const int32_t flag = _mm_cvtsi64_si32(_mm_or_si64(any, _mm_srli_si64(any, 32))) != 0;
  _mm_empty();
  return flag;
}

}  // namespace

int32_t SSE_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  return QuantBlock<true>(coeffs, levels, steps, recips);
}

int32_t MMX_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  return QuantBlock<false>(coeffs, levels, steps, recips);
}

void MMX_ApplyZeroMap(const int16_t* levels, int16_t* classMap) {
  for (int k = 0; k < 16; ++k) Store(classMap + 4 * k, _mm_or_si64(Load(classMap + 4 * k), Load(levels + 4 * k)));
  _mm_empty();
}

#if defined(ZORL_DECODER_ONLY)
// The decoder-only builds have no visual thresholds.
void MMX_FilterHVS_dct2(const _CodecInstanceStruct*, int16_t*) { ZorlKernelMissing("MMX_FilterHVS_dct2"); }
#else
// |8 v| with the shift wrapping and the absolute value saturating, so the
// test equals the portable one for |v| up to 4095.
void MMX_FilterHVS_dct2(const _CodecInstanceStruct* inst, int16_t* coeffs) {
  const int16_t* thresholds = inst->VisualThresholds;
  for (int k = 0; k < 16; ++k) {
    const __m64 v = Load(coeffs + 4 * k);
    const __m64 x = _mm_slli_pi16(v, 3);
    const __m64 sign = _mm_srai_pi16(x, 15);
    const __m64 magnitude = _mm_subs_pi16(_mm_xor_si64(x, sign), sign);
    __m64 clear = _mm_cmpgt_pi16(Load(thresholds + 4 * k), magnitude);
    if (k == 0) clear = _mm_and_si64(clear, _mm_set_pi16(-1, -1, -1, 0));
    Store(coeffs + 4 * k, _mm_andnot_si64(clear, v));
  }
  _mm_empty();
}
#endif

__m64 MMX_QuantLine(__m64 coeffs, __m64 recips, __m64 levels) {
  const __m64 sign = _mm_srai_pi16(coeffs, 15);
  const __m64 g = _mm_slli_pi16(_mm_sub_pi16(_mm_xor_si64(coeffs, sign), sign), 3);
  // 8 |v| against half the level, both as unsigned 16-bit values.
  const __m64 bias = _mm_set1_pi16(static_cast<int16_t>(0x8000));
  const __m64 above = _mm_cmpgt_pi16(_mm_xor_si64(g, bias), _mm_xor_si64(_mm_srli_pi16(levels, 1), bias));
  if (_mm_cvtsi64_si32(_mm_or_si64(above, _mm_srli_si64(above, 32))) == 0) return _mm_setzero_si64();
  return QuantLanes<false>(coeffs, recips, levels);
}

__m128i SSE2_QuantLine(__m128i coeffs, __m128i recips, __m128i levels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sign = _mm_srai_epi16(coeffs, 15);
  const __m128i m = _mm_sub_epi16(_mm_xor_si128(coeffs, sign), sign);
  const __m128i g = _mm_slli_epi16(m, 3);
  const __m128i hi = _mm_mulhi_epu16(g, recips), lo = _mm_mullo_epi16(g, recips);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i q = _mm_sub_epi16(hi, _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), zero));
  const __m128i plo = _mm_mullo_epi16(levels, q), phi = _mm_mulhi_epu16(levels, q);
  const __m128i three = _mm_set1_epi32(3);
  const __m128i back0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(plo, phi), three), 3);
  const __m128i back1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(plo, phi), three), 3);
  const __m128i e = _mm_sub_epi16(m, _mm_packs_epi32(back0, back1));
  const __m128i err = _mm_max_epi16(e, _mm_sub_epi16(zero, e));
  const __m128i reject = _mm_cmpgt_epi16(err, _mm_srai_epi16(m, 1));
  return _mm_andnot_si128(reject, _mm_or_si128(q, _mm_and_si128(sign, bias)));
}
