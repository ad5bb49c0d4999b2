// Hierarchical lapped biorthogonal transform (HLBT): a floating-point lapped
// transform of 16-bit lines (lengths a multiple of 8) and, separably, of
// planes, with its inverse, and a lapped noise filter for 8-bit planes built
// on it like the Hadamard filters. No coder path calls them.
//
// Pixels enter the transform domain as 8 * p - 1024 and come back as
// clamp(floor(c / 8) + 128, 0, 255).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Weight of coefficient index u in the noise filter: u + 1.
extern const int16_t HLBTWeigth[8];

// Forward transform of n values in place. scratchA and scratchB hold at least
// n + 4 floats each. A line whose length is not a positive multiple of 8 is
// left as it is.
void hlbtvec_msk(int16_t* line, int32_t n, float* scratchA, float* scratchB);
// Inverse transform in place (scratch of at least n + 8 floats each); forward
// then inverse returns the line within +-1.
void ihlbtvec_msk(int16_t* line, int32_t n, float* scratchA, float* scratchB);

// Maps the pixel plane into the coefficient plane (stride width both) and
// transforms every row, then every column. Rows (columns) whose length is not
// a multiple of 8 are mapped but not transformed, so the inverse still
// returns the pixels. Scratch comes from the instance's pool; without it the
// coefficient plane is left unwritten.
void forward_hlbt_msk(_CodecInstanceStruct* inst, const uint8_t* pixels, int16_t* coefficients, int32_t rows,
                      int32_t width);
// Transforms every column, then every row of the coefficient plane in place
// and writes the pixels.
void inverse_hlbt_msk(_CodecInstanceStruct* inst, int16_t* coefficients, uint8_t* pixels, int32_t rows,
                      int32_t width);

// 8x8 windows around 6x6 cores, each transformed, attenuated by
// 1 / (c^2 + 1) with c = (u + 1)(v + 1) / S / sigma, S = 300 / (2 strength + 1)
// and sigma the window's weighted deviation, transformed back and
// overlap-added with the CrossBorder8x8 taper. In place; stride width.
void FilterCrossBorderHLBT(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                           int32_t strength);
