// Each plane's 16 samples in one vector as in the single-plane forms, the
// two planes' work side by side in one call. A mean of two samples runs in
// byte lanes, a mean of four in 16-bit lanes.
#include "Lib/x86/chroma_pair_sse2.h"

#include "Lib/x86/chroma_rows_sse2.h"

using zorl::chroma_sse2::Mean;
using zorl::chroma_sse2::MeanOfTwoFrom128;
using zorl::chroma_sse2::Rows;
using zorl::chroma_sse2::StoreBytes;

void SSE2_GetChromaPair4x4_x(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                             int32_t srcPitch, int32_t dstPitch) {
  StoreBytes(MeanOfTwoFrom128(Rows(srcU - 1, srcPitch), Rows(srcU, srcPitch)), dstU, dstPitch);
  StoreBytes(MeanOfTwoFrom128(Rows(srcV - 1, srcPitch), Rows(srcV, srcPitch)), dstV, dstPitch);
}

void SSE2_GetChromaPair4x4_y(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                             int32_t srcPitch, int32_t dstPitch) {
  StoreBytes(MeanOfTwoFrom128(Rows(srcU - srcPitch, srcPitch), Rows(srcU, srcPitch)), dstU, dstPitch);
  StoreBytes(MeanOfTwoFrom128(Rows(srcV - srcPitch, srcPitch), Rows(srcV, srcPitch)), dstV, dstPitch);
}

void SSE2_GetChromaPair4x4_x_y(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                               int32_t srcPitch, int32_t dstPitch) {
  const uint8_t* upU = srcU - srcPitch;
  const uint8_t* upV = srcV - srcPitch;
  const __m128i u[4] = {Rows(upU - 1, srcPitch), Rows(upU, srcPitch), Rows(srcU - 1, srcPitch),
                        Rows(srcU, srcPitch)};
  const __m128i v[4] = {Rows(upV - 1, srcPitch), Rows(upV, srcPitch), Rows(srcV - 1, srcPitch),
                        Rows(srcV, srcPitch)};
  Mean<2>(u, 4, dstU, dstPitch);
  Mean<2>(v, 4, dstV, dstPitch);
}
