// Smoothing of prediction seams and the prediction of a single 8x8 block.
//
// Where two neighbouring blocks are predicted with clearly different vectors
// the prediction shows a seam. The seam kernels are the slots mFilterVertL
// (luma, vertical seam), mFilterVertC and mFilterHorC (chroma, vertical and
// horizontal seams) in Lib/common/kernel_slots.h. Each runs a recursive
// (1, 2, 1) / 4 smoother across the seam that takes every pixel from the one
// it has just written, which drags the left (upper) side into the right
// (lower) side.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// The chroma seams of one block's U and V at once: mFilterVertC (mFilterHorC)
// on u, then on v. The tables seamVertC_UV and seamHorC_UV of
// Lib/common/cpu_dispatch.h hold these or their SSE2 forms.
void C_mFilterVertC_UV(uint8_t* u, uint8_t* v, int32_t pitch);
void C_mFilterHorC_UV(uint8_t* u, uint8_t* v, int32_t pitch);

// Builds the prediction of the 8x8 luma block at block column bx, row by and
// of its chroma (4x4, or 4 wide and 8 high in 4:2:2) the way the whole-frame
// prediction does, seams included, into destY + lumaOffset (pitch Width) and
// destU / destV + chromaOffset (pitch Width / 2). rec is the block's record
// inside the instance's MotionRecords, whose left and upper neighbours it
// consults. Returns 1 when the record leaves its luma or chroma to
// overlapped compensation, else 0.
int32_t Constr1_OutBlock(_CodecInstanceStruct* inst, int32_t bx, int32_t by, uint8_t* destY, uint8_t* destU,
                         uint8_t* destV, int32_t lumaOffset, int32_t chromaOffset, BlockMotionRecord* rec);
