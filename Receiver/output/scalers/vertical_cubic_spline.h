// Vertical cubic-spline scalers: resample 8-bit pictures vertically by any
// ratio of two line counts, four source rows per output row.
//
// Every operation works byte column by byte column, so it serves luma,
// chroma and packed 4:2:2 rows alike. A picture is a pointer to its first
// row and a pitch in bytes. Nothing is allocated and no state is kept.
//
// The row worker computes, per byte x,
//   s = w1 (r1 - r0) + w2 (r2 - r1) + w3 (r3 - r2)   (32-bit)
//   out = clamp(r1 + round_half_away(s / 32768), 0, 255)
// with only the low 16 bits of each weight, taken as signed. The clip forms
// then clamp the value between the byte the destination held before and the
// reference byte(s) at x. Reads and writes stay inside the width given.
//
// The names without prefix run the SSE2 form when the processor has SSE2
// (ZORL_CPU_FEATURES can force the portable one); the C_ and SSE2_ twins
// give the same bytes.
#pragma once

#include <cstdint>

#include "Receiver/output/scalers/cubic_spline_weights.h"

namespace zorl::output {

using VerticalLineFn = void(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                            const uint8_t* r3, int32_t width, int32_t w1, int32_t w2, int32_t w3);
using VerticalLineClipFn = void(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                const uint8_t* r3, int32_t width, int32_t w1, int32_t w2, int32_t w3,
                                const uint8_t* ref);
using VerticalLineClip3Fn = void(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                 const uint8_t* r3, int32_t width, int32_t w1, int32_t w2, int32_t w3,
                                 const uint8_t* refA, const uint8_t* refB);

// True when the dispatching names below take the SSE2 forms.
bool ScalersUseSSE2();

// The four source rows and the weights of output row i of the picture-level
// operations (see below).
struct VerticalTaps {
  int32_t rows[4] = {0, 0, 0, 0};
  int32_t remainder = 0;  // p mod dstLines: the fraction is remainder / dstLines
  CubicSplineWeights weights;
};
VerticalTaps VerticalTapsFor(int32_t i, int32_t dstLines, int32_t srcLines, int32_t phase);

}  // namespace zorl::output

// ---- row worker and its clip forms ----
zorl::output::VerticalLineFn Vertical_Super_Scale_Line_XX_CubicSpline;
zorl::output::VerticalLineFn C_Vertical_Super_Scale_Line_XX_CubicSpline;
zorl::output::VerticalLineFn SSE2_Vertical_Super_Scale_Line_XX_CubicSpline;

zorl::output::VerticalLineClipFn Vertical_Super_Scale_Line_XX_CubicSpline_Clip;
zorl::output::VerticalLineClipFn C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip;
zorl::output::VerticalLineClipFn SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip;

zorl::output::VerticalLineClip3Fn Vertical_Super_Scale_Line_XX_CubicSpline_Clip3;
zorl::output::VerticalLineClip3Fn C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3;
zorl::output::VerticalLineClip3Fn SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3;

// ---- picture-level operations ----
// Output row i takes p = phase + i x srcLines, base row d = p / dstLines
// (limited to the source), rows max(d - 1, 0), d, min(d + 1, srcLines - 1),
// min(d + 2, srcLines - 1) and the weights of (p mod dstLines) / dstLines.
// A line count or width of 0 or less writes nothing. Reference rows use the
// destination's pitch.
void Vertical_Super_Scale_XX_CubicSpline(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                         int32_t dstLines, int32_t srcLines, int32_t phase);
void Vertical_Super_Scale_XX_CubicSpline2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t dstPitch,
                                          int32_t srcPitch, int32_t dstLines, int32_t srcLines, int32_t phase);
void Vertical_Super_Scale_XX_CubicSpline_Clip(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                              int32_t dstLines, int32_t srcLines, int32_t phase,
                                              const uint8_t* ref);
void Vertical_Super_Scale_XX_CubicSpline_Clip3(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                               int32_t dstLines, int32_t srcLines, int32_t phase,
                                               const uint8_t* refA, const uint8_t* refB);
