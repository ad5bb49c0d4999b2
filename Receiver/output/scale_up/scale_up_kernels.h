// Row kernels of the ratio scale-up: the 4:3 and 8:5 row enlargers, the
// medians of the motion-adaptive field merge, and the bilinear 2x2
// enlargement of small pictures.
//
// The enlargers interpolate with the four-tap cubic of the output scalers
// (weights in units of 1/32768, the sum rounded half away from zero, added
// to the base pixel and clamped to 0..255) at the fixed positions of their
// ratio, with stored weights. They write exactly dstW pixels, whatever the
// widths, and read only src[0..srcW-1]: a pixel left of the row counts as
// the first one, a pixel right of it as the last. Nothing is written when
// either width is 0 or less.
//
// Each kernel exists as a portable C_ form; the SSE2 forms (in
// scale_up_kernels_sse2.h) give the same bytes. The bare names choose the
// form the processor allows.
#pragma once

#include <cstdint>

namespace zorl::output {

using RowEnlarger = void(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);

// 4 outputs per 3 inputs: output m sits at source position 3m/4 + 3/8.
RowEnlarger C_Super_Scale_Up_Line_43;
// 8 outputs per 5 inputs: output m sits at source position 5m/8 + 5/16.
RowEnlarger C_Super_Scale_Up_Line_85;
void Super_Scale_Up_Line_43(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);
void Super_Scale_Up_Line_85(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);

// One row of the field merge, for x in 0..n-1: the history byte h is
// replaced by partner[x], and target[x] becomes the median of estimate[x],
// partner[x] and h. estimate may be target itself.
using MergeMedianRow = void(uint8_t* target, const uint8_t* estimate, const uint8_t* partner, uint8_t* history,
                            int32_t n);
MergeMedianRow C_MergeMedianRow;
void MergeMedianRowBest(uint8_t* target, const uint8_t* estimate, const uint8_t* partner, uint8_t* history,
                        int32_t n);

// Bilinear 2x2 enlargement of a w x h plane (pitch w) into a 2w x 2h plane
// (pitch 2w). Each source pixel a with its right (b), lower (c) and
// lower-right (d) neighbours, a neighbour outside the plane replaced by the
// last column's or last line's pixel, gives (9a+3b+3c+d+8)>>4 and its
// mirrored forms. Serves luma and, on the chroma sizes, chroma.
void Scale_2x2(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h);

}  // namespace zorl::output
