// Two progressive pictures of 720 lines (1280 or 960 wide) into one
// interlaced 1920x1080 frame: the first picture makes the field on the even
// lines, the second the field on the odd lines. Each field is a vertical
// reduction of four lines to three followed by a horizontal enlargement of
// 2 to 3 (1280) or 1 to 2 (960), with fixed four-tap weight triples.
//
// The portable forms take any width, pitch and alignment; the SSE2 forms
// give the same bytes and read and write nothing outside the rows given.
// The names without prefix dispatch as the vertical scalers do.
#pragma once

#include <cstdint>

namespace zorl::output {

// A fixed weight triple in units of 1/32768.
struct WeightTriple {
  int16_t w1, w2, w3;
};
inline constexpr WeightTriple kTriple1_6{1870, 4449, -860};
inline constexpr WeightTriple kTriple1_2{2457, 16384, -2457};
inline constexpr WeightTriple kTriple5_6{859, 28318, -1871};
inline constexpr WeightTriple kTriple1_4{2354, 7168, -1331};
inline constexpr WeightTriple kTriple3_4{1331, 25600, -2354};

using Scale720RowsFn = void(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* s0, const uint8_t* s1,
                            const uint8_t* s2, const uint8_t* s3, const uint8_t* s4, const uint8_t* s5,
                            int32_t width);
using ScaleUpLineFn = void(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);

}  // namespace zorl::output

// The whole frame. Chroma planes are half as wide as luma, with as many
// lines (is422 nonzero) or half as many. Planes are stored without gaps.
// A source width other than 1280 and 960, or a height of 0 or less, writes
// nothing. Field rows that would land at or below the destination height
// (luma dstH, chroma dstH or dstH / 2) are not written.
void Scale_x720_To_1920x1080(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstW, int32_t dstH,
                             const uint8_t* aY, const uint8_t* aU, const uint8_t* aV, const uint8_t* bY,
                             const uint8_t* bU, const uint8_t* bV, int32_t srcW, int32_t srcH, int32_t is422);

// Three field rows from six source rows (i - 1, i, i + 1, i + 2, i + 3,
// i + 4, the caller limiting them to the plane): the 1/6, 1/2 and 5/6
// positions of the four-to-three reduction.
zorl::output::Scale720RowsFn Super_Scale_x720_x1080;
zorl::output::Scale720RowsFn C_Super_Scale_x720_x1080;
zorl::output::Scale720RowsFn SSE2_Super_Scale_x720_x1080;

// 2 to 3: destination pixel m (q = m / 3) takes base 2q with the 1/6 triple
// (m mod 3 = 0), base 2q with the 5/6 triple (1), base 2q + 1 with the 1/2
// triple (2); taps base - 1 .. base + 2, limited to the row. Writes dstW.
zorl::output::ScaleUpLineFn Super_Scale_Up_Line_32;
zorl::output::ScaleUpLineFn C_Super_Scale_Up_Line_32;
zorl::output::ScaleUpLineFn SSE2_Super_Scale_Up_Line_32;

// 1 to 2: pixel 2r from base r with the 1/4 triple, 2r + 1 with the 3/4
// triple; same taps and edge rule. Writes dstW.
zorl::output::ScaleUpLineFn Super_Scale_Up_Line_21;
zorl::output::ScaleUpLineFn C_Super_Scale_Up_Line_21;
zorl::output::ScaleUpLineFn SSE2_Super_Scale_Up_Line_21;
