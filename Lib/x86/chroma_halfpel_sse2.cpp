// The 4x4 block's 16 samples go in one vector (a 4-byte load per row per
// neighbour); sums, the distance from 128 n, and the rounding of its
// magnitude run in 16-bit lanes. The 8x8 block's mean of two samples side by
// side runs in byte lanes, two rows per vector.
#include "Lib/x86/chroma_halfpel_sse2.h"

#include "Lib/x86/chroma_rows_sse2.h"

using zorl::chroma_sse2::Mean;
using zorl::chroma_sse2::Rows;
using zorl::chroma_sse2::Rows8;
using zorl::chroma_sse2::Rows8X;

void SSE2_GetInter4x4_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  const __m128i v[2] = {Rows(src - 1, srcPitch), Rows(src, srcPitch)};
  Mean<1>(v, 2, dst, dstPitch);
}

void SSE2_GetInter4x4_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  const __m128i v[2] = {Rows(src - srcPitch, srcPitch), Rows(src, srcPitch)};
  Mean<1>(v, 2, dst, dstPitch);
}

void SSE2_GetInter4x4_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  const uint8_t* up = src - srcPitch;
  const __m128i v[4] = {Rows(up - 1, srcPitch), Rows(up, srcPitch), Rows(src - 1, srcPitch), Rows(src, srcPitch)};
  Mean<2>(v, 4, dst, dstPitch);
}

void SSE2_GetInterChroma8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Rows8X(src, dst, srcPitch, dstPitch);
}

void SSE2_GetInterChroma8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Rows8<false, true>(src, dst, srcPitch, dstPitch);
}

void SSE2_GetInterChroma8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  Rows8<true, true>(src, dst, srcPitch, dstPitch);
}
