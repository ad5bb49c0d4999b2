// SSE2 forms of the scaling UYVY input converters (the whole-picture forms
// SSE2_UYVYToYUV420S and SSE2_UYVYToYUV422S are declared with their slots).
//
// The row-pair and line forms split the source with the SSE2 line
// converters and shrink every line with the kernel of the ratio kernel
// choice (ChooseRatioKernel): fixed-phase kernels for 3/4, 2/3, 5/8 and 1/2,
// the SSE2 cubic spline (which interpolates at every width) otherwise.
//
// The ratio-class forms (_Ex) shrink with the sample-picking kernels when
// (dstW x 256) / srcW is one of their classes and hand every other picture
// to the portable whole-picture form, cut to the destination's height. A
// kernel's whole blocks go to scratch and only the samples inside the row
// reach the planes: samples of a row beyond the kernel's last whole block
// keep their previous contents, as do rows below the converted ones.
//
// Like the portable forms they read no byte past a source line or the last
// source line, write nothing past the planes, and take any width.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

void SSE2_UYVYToYUV420S_2Lines_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW,
                                  int32_t dstW, int32_t lineOffset);
void SSE2_UYVYToYUV422S_Line_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t dstW);

// The 4:2:0 form: narrow sources (up to 720) two lines at a time with the
// chroma mean; wide ones line by line, the chroma of the second line alone.
UYVYToYUV420S_fnt SSE2_UYVYToYUV420S_Ex;
UYVYToYUV422S_fnt SSE2_UYVYToYUV422S_Ex;
