// AVX2 form of the quantiser: the SSE2 forms' arithmetic on two block rows
// per 256-bit register, so a block is four steps instead of eight.
//
// Built with AVX2 enabled (per-file -mavx2); it includes no header with
// inline code, so no copy of a shared function built here can stand in for
// the baseline one. The dispatch installs it only on a processor that
// reports AVX2 and whose system saves the YMM registers.
//
// The 16-to-32-bit widening and the narrowing back work within each 128-bit
// half (unpack low and high, then pack), so every lane ends where it began.
#include <immintrin.h>

#include <cstdint>

#include "Lib/x86/quant_avx2.h"

namespace {

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// m = |v|; q = (8 m R + 32767) >> 16; the level q (sign in bit 15) is kept
// when its reconstruction (L q + 3) >> 3 lies within m >> 1 of m, exactly as
// the SSE2 rows do it.
inline __m256i QuantRows(__m256i v, __m256i steps, __m256i recips) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  // |v| as the SSE2 rows form it ((v ^ s) - s, -32768 staying 0x8000); the
  // sign bit of v is that of the level word.
  const __m256i m = _mm256_abs_epi16(v);
  const __m256i g = _mm256_slli_epi16(m, 3);
  const __m256i hi = _mm256_mulhi_epu16(g, recips), lo = _mm256_mullo_epi16(g, recips);
  const __m256i q = _mm256_sub_epi16(hi, _mm256_cmpgt_epi16(_mm256_xor_si256(lo, bias), zero));

  const __m256i plo = _mm256_mullo_epi16(steps, q), phi = _mm256_mulhi_epu16(steps, q);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i back0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(plo, phi), three), 3);
  const __m256i back1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(plo, phi), three), 3);
  const __m256i back = _mm256_packs_epi32(back0, back1);
  // |m - back| as max(e, -e) gives it, -32768 again staying 0x8000.
  const __m256i err = _mm256_abs_epi16(_mm256_sub_epi16(m, back));
  const __m256i reject = _mm256_cmpgt_epi16(err, _mm256_srai_epi16(m, 1));
  const __m256i word = _mm256_or_si256(q, _mm256_and_si256(v, bias));
  return _mm256_andnot_si256(reject, word);
}

}  // namespace

int32_t AVX2_QuantData(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  // Position 0 is the DC, left to the callers: its lane is cleared.
  const __m256i acLanes = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
  __m256i any = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    __m256i out = QuantRows(Load(coeffs + 8 * r), Load(steps + 8 * r), Load(recips + 8 * r));
    if (r == 0) out = _mm256_and_si256(out, acLanes);
    Store(levels + 8 * r, out);
    any = _mm256_or_si256(any, out);
  }
  return _mm256_testz_si256(any, any) ? 0 : 1;
}

int32_t AVX2_QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                              int16_t* class_map) {
  // Written out rather than looped: as a loop the compiler kept the four
  // row pairs on the stack until the map was merged.
  const __m256i acLanes = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
  const __m256i out0 = _mm256_and_si256(QuantRows(Load(coeffs), Load(steps), Load(recips)), acLanes);
  const __m256i out1 = QuantRows(Load(coeffs + 16), Load(steps + 16), Load(recips + 16));
  const __m256i out2 = QuantRows(Load(coeffs + 32), Load(steps + 32), Load(recips + 32));
  const __m256i out3 = QuantRows(Load(coeffs + 48), Load(steps + 48), Load(recips + 48));
  Store(levels, out0);
  Store(levels + 16, out1);
  Store(levels + 32, out2);
  Store(levels + 48, out3);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(out0, out1), _mm256_or_si256(out2, out3));
  // A block without an AC level leaves the map as it is (most blocks at
  // low rates), so the map is read only for the others.
  if (_mm256_testz_si256(any, any)) return 0;
  Store(class_map, _mm256_or_si256(Load(class_map), out0));
  Store(class_map + 16, _mm256_or_si256(Load(class_map + 16), out1));
  Store(class_map + 32, _mm256_or_si256(Load(class_map + 32), out2));
  Store(class_map + 48, _mm256_or_si256(Load(class_map + 48), out3));
  return 1;
}

// The raster position of each scan position (the codec's scan table),
// declared here rather than through its header, which this file must not
// include (see the top).
extern const int32_t (&iZigZag)[64];

namespace {

// Byte shuffles that put the 64 per-position flags in scan order. The
// flags come packed from words to bytes two registers at a time, so raster
// position p stands in register p >> 5, half (p >> 3) & 1, byte
// (p & 7) + 8 ((p >> 4) & 1); each of the four halves, repeated in both
// halves of a register, gives the bytes of the scan positions it holds to
// each half of the scan (32 positions a register), and 0 elsewhere.
struct ScanShuffles {
  alignas(32) uint8_t mask[2][4][32];
  ScanShuffles() {
    for (int h = 0; h < 2; ++h) {
      for (int s = 0; s < 4; ++s) {
        for (int j = 0; j < 32; ++j) {
          const int p = iZigZag[32 * h + j];
          const int source = 2 * (p >> 5) + ((p >> 3) & 1);
          mask[h][s][j] = source == s ? static_cast<uint8_t>((p & 7) + 8 * ((p >> 4) & 1)) : 0x80;
        }
      }
    }
  }
};

}  // namespace

uint64_t AVX2_NonZeroScanPositions(const int16_t* levels) {
  static const ScanShuffles shuffles;
  const __m256i magnitude = _mm256_set1_epi16(0x7FFF);
  const __m256i zero = _mm256_setzero_si256();
  __m256i isZero[4];
  for (int k = 0; k < 4; ++k) {
    isZero[k] = _mm256_cmpeq_epi16(_mm256_and_si256(Load(levels + 16 * k), magnitude), zero);
  }
  const __m256i packed[2] = {_mm256_packs_epi16(isZero[0], isZero[1]), _mm256_packs_epi16(isZero[2], isZero[3])};
  const __m256i halves[4] = {_mm256_permute2x128_si256(packed[0], packed[0], 0x00),
                             _mm256_permute2x128_si256(packed[0], packed[0], 0x11),
                             _mm256_permute2x128_si256(packed[1], packed[1], 0x00),
                             _mm256_permute2x128_si256(packed[1], packed[1], 0x11)};
  uint64_t zeros = 0;
  for (int h = 0; h < 2; ++h) {
    __m256i scan = _mm256_shuffle_epi8(halves[0], Load(shuffles.mask[h][0]));
    for (int s = 1; s < 4; ++s) scan = _mm256_or_si256(scan, _mm256_shuffle_epi8(halves[s], Load(shuffles.mask[h][s])));
    zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(scan))) << (32 * h);
  }
  return ~zeros;
}
