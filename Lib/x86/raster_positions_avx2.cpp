// Built with AVX2 enabled (per-file -mavx2); it includes no header with
// inline code, so no copy of a shared function built here can stand in for
// the baseline one.
#include "Lib/x86/raster_positions_avx2.h"

#include <immintrin.h>

namespace {

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The words of a and b (16 each) as bytes, all ones where the word is 0
// (no magnitude) and 0 elsewhere, in the order of a then b. The byte pack
// works within each 128-bit half, so its 64-bit quarters come out as a0 b0
// a1 b1 and are put back in order.
inline uint32_t ZeroBits(__m256i a, __m256i b) {
  const __m256i magnitude = _mm256_set1_epi16(0x7FFF);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i za = _mm256_cmpeq_epi16(_mm256_and_si256(a, magnitude), zero);
  const __m256i zb = _mm256_cmpeq_epi16(_mm256_and_si256(b, magnitude), zero);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(za, zb), _MM_SHUFFLE(3, 1, 2, 0));
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

}  // namespace

uint64_t AVX2_NonZeroRasterPositions(const int16_t* levels) {
  const uint64_t low = ZeroBits(Load(levels), Load(levels + 16));
  const uint64_t high = ZeroBits(Load(levels + 32), Load(levels + 48));
  return ~(low | high << 32);
}
