// Packed 4:2:2 sources (UYVY, and 10-bit CrYCbY) of one size converted into
// planar 4:2:0 or 4:2:2 pictures of another size: each line is rescaled
// horizontally, the height changes by choosing source lines.
//
// Destination planes are stored without gaps: luma line r at Y + r x dstW,
// chroma line k at U (V) + k x (dstW / 2). A 4:2:0 picture of dstH lines
// has (dstH + 1) / 2 chroma lines.
//
// Every operation converts exactly the samples it names: a source line of
// srcW pixels is read for 2 x srcW bytes (UYVY) and never past the last
// source line; a destination line gets dstW luma and dstW / 2 chroma
// samples and nothing beyond the planes is written. A width or height of 0
// or less converts nothing. Scratch lines grow with the source width, so
// any width is taken.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// One row pair, portable: two source lines (the second `lineOffset` bytes
// after the first) into luma rows Y and Y + dstW and one U and one V row.
// The chroma is the rounded mean of the two lines.
void C_UYVYToYUV420S_2Lines_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t dstW,
                               int32_t lineOffset);

// Whole picture through the two-line converter slot and the nearest-sample
// scaler, without vertical scaling: a taller source is cut, a shorter one is
// followed by black lines (luma 0, chroma 128).
UYVYToYUV420S_fnt C_UYVYToYUV420S_Ex;

// One line, portable: the luma and both chroma lines of one source line.
void C_UYVYToYUV422S_Line_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t dstW);

// Whole picture through the one-line converter slot and the nearest-sample
// scaler, cut or filled below as C_UYVYToYUV420S_Ex.
UYVYToYUV422S_fnt C_UYVYToYUV422S_Ex;

namespace zorl::convert {

// The source line of destination line r (4:2:2) when the heights are
// neither equal nor double: the nearest line above, (srcH x r) / dstH.
int32_t NearestSourceLine(int32_t r, int32_t srcH, int32_t dstH);

// The two source lines of 4:2:0 destination row pair i: 2i and 2i + 1 at
// equal heights, 4i and 4i + 2 for a source twice as tall, otherwise the
// nearest line above and the next; never a line past the source.
void SourceLinePair(int32_t i, int32_t srcH, int32_t dstH, int32_t* a, int32_t* b);

}  // namespace zorl::convert
