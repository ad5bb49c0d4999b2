// Overlapped-block blending: the blend of five predictions of one 8x8 luma
// block (or 4x4 chroma block) made with the block's own vector and with the
// vectors of its four neighbours, and the fetches that make them.
//
// The blending kernels are the slots Block8x8_OBMC and Block4x4_OBMC
// (Lib/common/kernel_slots.h). They build the vertical neighbour prediction in the
// above buffer (its lower half replaced by the below block's) and the
// horizontal one in the left buffer (its right half replaced by the right
// block's), so those two buffers are scratch for the caller.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// Luma weights of the own (_H0), vertical-neighbour (_H1) and
// horizontal-neighbour (_H2) predictions, row-major 8x8: the weighting
// matrices of H.263 advanced prediction. At every position they sum to 8.
extern const int32_t _H0[64];
extern const int32_t _H1[64];
extern const int32_t _H2[64];

namespace zorl {

// Chroma weights, row-major 4x4, in the same roles; they sum to 8 as well.
extern const int32_t kObmcChromaOwn[16];
extern const int32_t kObmcChromaVertical[16];
extern const int32_t kObmcChromaHorizontal[16];

}  // namespace zorl

// Motion vectors below are half-pel counts biased by 4096 (4096 = no
// motion). A component v is split into a whole-pixel offset
// (v >> 1) - 2048 + (v & 1) and a half-pel flag v & 1, the half-pel position
// being taken from the right-hand or lower pixel of its pair.

// One 8x8 motion-compensated fetch from a luma plane of pitch Width; block x
// and y are in pixels.
void CookBlock8x8(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                  int32_t x, int32_t y, int32_t dstPitch);
// One 4x4 fetch from a chroma plane of pitch Width / 2; vectors are chroma
// vectors in the same biased half-pel form, positions in chroma pixels. The
// two differ only in the plane their callers pass.
void CookBlock4x4U(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                   int32_t x, int32_t y, int32_t dstPitch);
void CookBlock4x4V(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                   int32_t x, int32_t y, int32_t dstPitch);
// Fetches the own, above, below, left and right predictions of the luma
// block at (x, y) into the instance's ObmcBlocks 0..4 and blends them into
// out (8x8, stride 8). vectors holds the five (x, y) pairs in that order.
void CookBlockOBMC(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* plane, const int32_t vectors[10],
                   int32_t x, int32_t y);
