// AVX2 form of the frame-or-field measures of a luma block pair: each block
// is four registers of two lines, and the differences go straight into the
// sums of squares instead of through two blocks of differences.
//
// The differences wrap to 16 bits and their squares add up modulo 2^32, as
// the portable kernels' do: a multiply-add's pair of squares may wrap its
// 32-bit lane, but a sum modulo 2^32 is the same in any grouping.
//
// Built with AVX2 enabled (per-file -mavx2); the only header with inline
// code it includes is the AVX2 helpers', so no copy of a shared function
// built here can stand in for the baseline one.
#include <immintrin.h>

#include <cstdint>

#include "Lib/x86/avx2_lanes.h"
#include "Lib/x86/field_line_energies_avx2.h"

namespace {

using zorl::avx2::SumLanes32;

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i Squares(__m256i d) { return _mm256_madd_epi16(d, d); }

// One block's two sums: lines 0, 1, 4, 5 less the lines two below them, and
// each even line less the line below it.
inline void BlockSums(const int16_t* block, __m256i* two_apart, __m256i* adjacent) {
  const __m256i l01 = Load(block), l23 = Load(block + 16), l45 = Load(block + 32), l67 = Load(block + 48);
  *two_apart = _mm256_add_epi32(*two_apart, _mm256_add_epi32(Squares(_mm256_sub_epi16(l01, l23)),
                                                             Squares(_mm256_sub_epi16(l45, l67))));
  const __m256i even03 = _mm256_permute2x128_si256(l01, l23, 0x20), odd03 = _mm256_permute2x128_si256(l01, l23, 0x31);
  const __m256i even47 = _mm256_permute2x128_si256(l45, l67, 0x20), odd47 = _mm256_permute2x128_si256(l45, l67, 0x31);
  *adjacent = _mm256_add_epi32(*adjacent, _mm256_add_epi32(Squares(_mm256_sub_epi16(even03, odd03)),
                                                           Squares(_mm256_sub_epi16(even47, odd47))));
}

}  // namespace

void AVX2_FieldLineEnergies(const int16_t* upper, const int16_t* lower, int32_t* two_apart, int32_t* adjacent) {
  __m256i apart = _mm256_setzero_si256(), next = _mm256_setzero_si256();
  BlockSums(upper, &apart, &next);
  BlockSums(lower, &apart, &next);
  *two_apart = SumLanes32(apart);
  *adjacent = SumLanes32(next);
}
