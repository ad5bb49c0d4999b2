// The whole-picture post filter: every pixel is blended with a smoothed
// half-resolution copy of the picture by its distance from the centre of its
// block, so block centres keep their value and block corners move half-way
// towards the smoothed picture, hiding block edges.
#pragma once

#include <cstdint>

// The blend of a centre value c and a far value f at pixel (x, y) for blocks
// of mask + 1 pixels: (f o + c (t - o)) / t, where o = dx^2 + dy^2 is the
// squared distance of the pixel from the block's centre lines (dy = half -
// (y & mask) up to half = mask >> 1, else (y & mask) - half - 1; dx alike)
// and t = 4 half^2. Masks below 2 (t = 0) give c.
int32_t Value_from_distance(int32_t x, int32_t y, int32_t c, int32_t f, int32_t mask);

// Smooths the interior of a 16-bit picture of inWidth x inHeight (stride
// inWidth) in place with k(x), then doubles it into output (stride
// 2 inWidth): edge values are replicated into 2x2 pixels, every other value
// c gives four pixels (25 c + d - 5 a - 5 b) >> 4 from its two neighbours a, b
// away from the pixel and the diagonal d between them, clamped to 0..0xffff.
void Expand_Buffer(uint16_t* output, uint16_t* input, int32_t inWidth, int32_t inHeight);

// plane pixel = ((s o + 256 p (t - o)) / t) >> 8 for every pixel, s the
// smoothed value (pixel x 256), p the plane's. Both have stride width.
void Copy_Source_2(const uint16_t* smoothed, uint8_t* plane, int32_t width, int32_t height, int32_t mask);

// The whole filter in place (stride width). The half-resolution and smoothed
// pictures belong to the call. With an odd width or height the last column
// or row keeps its pixels.
void Filter_Total_Buffer(uint8_t* plane, int32_t width, int32_t height, int32_t mask);
