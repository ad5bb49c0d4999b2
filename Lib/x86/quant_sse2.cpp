// SSE2 forms of the quantiser, the coefficient-map merge and the visual
// threshold filter. A block is eight rows of eight 16-bit values, handled
// without branches.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_placeholder.h"
#include "Lib/x86/quant_sse2.h"

namespace {

inline __m128i LoadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void StoreA(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// Every lane but lane 0: position 0 is the DC, which these kernels leave to
// their callers.
inline __m128i AcLanes() { return _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0); }

// One row of the AC rule: m = |v|; q = (8 m R + 32767) >> 16; the level q
// (with the sign in bit 15) is kept when its reconstruction (L q + 3) >> 3
// lies within m >> 1 of m. 8 m fits 16 bits for m up to 4095; the
// reconstruction is formed in 32 bits and saturated to 16 on the way back,
// which rejects exactly the levels the full value rejects.
inline __m128i QuantRow(__m128i v, __m128i steps, __m128i recips) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sign = _mm_srai_epi16(v, 15);
  const __m128i m = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
  const __m128i g = _mm_slli_epi16(m, 3);
  // (hi:lo + 32767) >> 16 = hi + (lo > 32768).
  const __m128i hi = _mm_mulhi_epu16(g, recips), lo = _mm_mullo_epi16(g, recips);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i q = _mm_sub_epi16(hi, _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), zero));

  const __m128i plo = _mm_mullo_epi16(steps, q), phi = _mm_mulhi_epu16(steps, q);
  const __m128i three = _mm_set1_epi32(3);
  const __m128i back0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(plo, phi), three), 3);
  const __m128i back1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(plo, phi), three), 3);
  const __m128i back = _mm_packs_epi32(back0, back1);
  const __m128i e = _mm_sub_epi16(m, back);
  const __m128i err = _mm_max_epi16(e, _mm_sub_epi16(zero, e));
  // A zero q reconstructs to 0, m away from m: rejected here as well.
  const __m128i reject = _mm_cmpgt_epi16(err, _mm_srai_epi16(m, 1));
  const __m128i word = _mm_or_si128(q, _mm_and_si128(sign, bias));
  return _mm_andnot_si128(reject, word);
}

enum class Prefetch { kCoeffsAndLevels, kCoeffsAndReciprocals };

// Prefetches touch the blocks the encoder quantises next; they never fault,
// whatever lies beyond this block.
template <Prefetch kHints>
int32_t QuantBlock(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  const char* c = reinterpret_cast<const char*>(coeffs);
  _mm_prefetch(c + 128, _MM_HINT_NTA);
  if constexpr (kHints == Prefetch::kCoeffsAndLevels) {
    _mm_prefetch(reinterpret_cast<const char*>(levels) + 128, _MM_HINT_NTA);
  } else {
    _mm_prefetch(reinterpret_cast<const char*>(recips) + 192, _MM_HINT_NTA);
  }
  __m128i any = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i out = QuantRow(LoadA(coeffs + 8 * r), LoadA(steps + 8 * r), LoadA(recips + 8 * r));
    if (r == 0) out = _mm_and_si128(out, AcLanes());
    StoreA(levels + 8 * r, out);
    any = _mm_or_si128(any, out);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF ? 0 : 1;
}

}  // namespace

int32_t SSE2_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  return QuantBlock<Prefetch::kCoeffsAndLevels>(coeffs, levels, steps, recips);
}

int32_t SSE2_AMD_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  return QuantBlock<Prefetch::kCoeffsAndReciprocals>(coeffs, levels, steps, recips);
}

void SSE2_ApplyZeroMap(const int16_t* levels, int16_t* classMap) {
  for (int r = 0; r < 8; ++r) StoreA(classMap + 8 * r, _mm_or_si128(LoadA(classMap + 8 * r), LoadA(levels + 8 * r)));
}

#if defined(ZORL_DECODER_ONLY)
// The decoder-only builds have no visual thresholds and never install this
// form (its slot belongs to the encoder); the catalogue still names it.
void SSE2_FilterHVS_dct2(const _CodecInstanceStruct*, int16_t*) { ZorlKernelMissing("SSE2_FilterHVS_dct2"); }
#else
void SSE2_FilterHVS_dct2(const _CodecInstanceStruct* inst, int16_t* coeffs) {
  const int16_t* thresholds = inst->VisualThresholds;
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i v = LoadA(coeffs + 8 * r);
    // |8 v| saturated to 32767: no threshold exceeds that, so a saturated
    // magnitude is kept exactly as the full one is.
    __m128i x = _mm_adds_epi16(v, v);
    x = _mm_adds_epi16(x, x);
    x = _mm_adds_epi16(x, x);
    const __m128i magnitude = _mm_max_epi16(x, _mm_subs_epi16(zero, x));
    __m128i clear = _mm_cmpgt_epi16(LoadA(thresholds + 8 * r), magnitude);
    if (r == 0) clear = _mm_and_si128(clear, AcLanes());
    StoreA(coeffs + 8 * r, _mm_andnot_si128(clear, v));
  }
}
#endif
