// AVX2 forms of the 8x8 fetches into 16-bit blocks: two picture rows of
// eight bytes are widened into one 256-bit register, so a block is four
// row pairs fetched, widened and stored instead of eight rows.
//
// The blocks are written and read as 32-byte row pairs at the block's own
// offsets 0, 32, 64 and 96: a residual fetch right after a sample fetch
// then loads exactly what one store wrote, which the store forwarding hands
// over, and the 16-byte row loads of the other block kernels each lie
// within one such store.
//
// Built with AVX2 enabled (per-file -mavx2); the only header with inline
// code it includes is the AVX2 helpers', so no copy of a shared function
// built here can stand in for the baseline one.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Lib/x86/avx2_lanes.h"
#include "Lib/x86/block_kernels_avx2.h"

namespace {

using zorl::avx2::WidenRowPair;

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

void AVX2_Get8x8toShort(const uint8_t* plane, int16_t* block, int32_t pitch) {
  for (int r = 0; r < 8; r += 2) Store(block + 8 * r, WidenRowPair(plane, pitch, r));
}

// Each row pair of the source is loaded before its residual is stored, so
// residual may be source.
void AVX2_Get8x8Residual(const int16_t* source, const uint8_t* pred, int16_t* residual, int32_t pitch) {
  for (int r = 0; r < 8; r += 2) {
    Store(residual + 8 * r, _mm256_sub_epi16(Load(source + 8 * r), WidenRowPair(pred, pitch, r)));
  }
}
