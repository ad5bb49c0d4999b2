/*
 * Fetches 4x4 blocks from the U and V planes in one call by running a single-plane kernel on each.
 * The public functions differ only in the kernel they hand to BothPlanes, and no state is kept
 * between calls.
 */
#include "Lib/common/chroma_pair_kernels.h"

#include <cstddef>
#include <cstring>

#include "Lib/common/kernel_slots.h"

namespace {

using SingleFetch = void(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);

// The kernel is a template argument, so it is fixed at compile time for each public function. U is
// finished before V starts, with the same two pitches for both.
template <SingleFetch* kFetch>
void BothPlanes(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int32_t srcPitch,
                int32_t dstPitch) {
  kFetch(srcU, dstU, srcPitch, dstPitch);
  kFetch(srcV, dstV, srcPitch, dstPitch);
}

// Each row as one 4-byte word: source and destination are different
// pictures, never overlapping.
void CopyRows4x4(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < 4; ++r) {
    uint32_t w;
    // Copying through memcpy allows rows at any address, where a direct 32-bit load would need
    // alignment.
    std::memcpy(&w, src + static_cast<ptrdiff_t>(r) * srcPitch, sizeof w);
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * dstPitch, &w, sizeof w);
  }
}

}  // namespace

void C_GetChromaPair4x4_x(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int32_t srcPitch,
                          int32_t dstPitch) {
  BothPlanes<C_GetInter4x4_x>(srcU, srcV, dstU, dstV, srcPitch, dstPitch);
}
void C_GetChromaPair4x4_y(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int32_t srcPitch,
                          int32_t dstPitch) {
  BothPlanes<C_GetInter4x4_y>(srcU, srcV, dstU, dstV, srcPitch, dstPitch);
}
void C_GetChromaPair4x4_x_y(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                            int32_t srcPitch, int32_t dstPitch) {
  BothPlanes<C_GetInter4x4_x_y>(srcU, srcV, dstU, dstV, srcPitch, dstPitch);
}
void C_CopyChromaPair4x4(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV, int32_t srcPitch,
                         int32_t dstPitch) {
  // The whole-sample case needs no interpolation, so it uses the local row copy.
  BothPlanes<CopyRows4x4>(srcU, srcV, dstU, dstV, srcPitch, dstPitch);
}

