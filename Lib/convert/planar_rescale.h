// Rescaling of planar YUV pictures: every line resampled by the cubic-spline
// line scaler, one source line picked per destination line (no vertical
// filtering).
//
// The frame operations (C_YUV420ToYUV420H, C_YUV422ToYUV422H,
// C_YUV420ToYUV420S, C_YUV422ToYUV422S) are the portable kernels of their
// slots (Lib/common/kernel_slots.h declares them); each keeps its own line
// scaler tables for the call, so rescalings of different sizes may run at
// the same time. Here are the line steps of the unpitched forms.
#pragma once

#include <cstdint>

// Two luma lines (the source line and the one after it, at pitch srcW) and
// one line of each chroma plane (srcW / 2 wide), each to its destination
// (luma pitch dstW).
void C_YUV420ToYUV420S_2Lines_XX(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                                 uint8_t* dstU, uint8_t* dstV, int32_t srcW, int32_t dstW);
// One line of each plane.
void C_YUV422ToYUV422S_Line_XX(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                               uint8_t* dstU, uint8_t* dstV, int32_t srcW, int32_t dstW);
