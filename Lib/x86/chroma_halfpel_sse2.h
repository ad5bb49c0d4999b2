// SSE2 forms of the chroma half-pel fetches; they give the portable kernels'
// bytes: the mean of the two (x, y) or four (x_y) neighbouring samples with
// halves rounded away from 128. The 4x4 forms go into the GetInter4x4 slots;
// the 8x8 forms (a macroblock's chroma with one vector, one row of 8 per
// vector) into the table getChroma8x8.
#pragma once

#include "Lib/common/kernel_slots.h"

GetInter4x4_x_fnt SSE2_GetInter4x4_x;
GetInter4x4_y_fnt SSE2_GetInter4x4_y;
GetInter4x4_x_y_fnt SSE2_GetInter4x4_x_y;
void SSE2_GetInterChroma8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void SSE2_GetInterChroma8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void SSE2_GetInterChroma8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
