// Half-resolution blocks and 2:1 plane resampling.
//
// A macroblock coded at half resolution carries one 8x8 block of samples for
// its 16x16 luma area. The scaled-block operations enlarge each sample to a
// 2x2 footprint (frame order) or to two pixels on two lines of one field
// (field order) and smooth every output pixel causally against the pixels
// already reconstructed to its left and above:
//
//   out(y, x) = clamp((L + U + 30 * C + 16) >> 5)
//
// They read the column left of the area (the byte before each of its rows)
// and the row above it (frame order) or the two rows above (field order);
// the caller guarantees those bytes exist.
//
// The slot kernels C_SubsampleChannel and C_UpsampleChannel are declared in
// Lib/common/kernel_slots.h.
#pragma once

#include <cstdint>

// Writes the 16x16 area at `dst` from 64 samples (row-major). A frame-order
// byte of 1 selects frame order, any other value field order.
//
// In an I frame the picture holds nothing of the frame beside the area but
// what earlier blocks wrote: at the picture's left edge the byte before a row
// ends a line reconstructed later (or a margin line), and above the first
// macroblock row lie margin lines mirrored from an earlier picture. There
// `noLeft` and `noAbove` make each pixel's own sample stand in for the
// neighbour that is missing (L = C on the area's first column, U = C on its
// first line, or first two lines in field order).
void Put8x8ScaledBlock(uint8_t* dst, const int16_t* samples, int32_t pitch, int32_t frameOrder, bool noLeft = false,
                       bool noAbove = false);
// The same with C = the prediction pixel already at the destination plus the
// residual sample (the unclamped sum).
void Add8x8ScaledBlock(uint8_t* dst, const int16_t* residual, int32_t pitch, int32_t frameOrder);

// Kept for outside callers; does nothing and returns 0.
int32_t CheckScaleBlock();

// clamp((30c + a + b + 16) >> 5) and clamp((14c + a + b + 8) >> 4).
int32_t APPR1(int32_t c, int32_t a, int32_t b);
int32_t APPR2(int32_t c, int32_t a, int32_t b);

// Two rows of 16 pixels from one row of 8 samples, frame-order rule.
void Put16x2Line(uint8_t* dst, const int16_t* samples, int32_t pitch);
void Add16x2Line(uint8_t* dst, const int16_t* residual, int32_t pitch);

// Three-plane forms of SubsampleChannel / UpsampleChannel: luma with W x H,
// chroma with W/2 x H/2 (W and H are the full-size luma plane's).
void SubsampleImage(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                    uint8_t* dstV, int32_t width, int32_t height);
void UpsampleImage(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                   uint8_t* dstV, int32_t width, int32_t height);

// Horizontal halving: dst[j] = (src[2j] + src[2j + 1] + 1) >> 1 for
// j < width / 2, on `rows` rows. Returns rows * dstPitch.
int32_t Scale_DLH(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                  int32_t dstPitch);
// Horizontal doubling, the counterpart of Scale_DLH. `width` counts source
// pixels; each output row has 2 * width pixels:
//   out[2k + 1] = src[k], out[2k] = (src[k - 1] + src[k] + 1) >> 1 for k >= 1,
//   out[0] = src[0].
// Rows are produced from their end towards their start, so a row may be
// doubled in place (dst == src). Returns rows * dstPitch.
int32_t Scale_ULH(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                  int32_t dstPitch);
