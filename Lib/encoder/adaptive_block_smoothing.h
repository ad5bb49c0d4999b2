// Variance-adaptive 3x3 smoothing of 8-bit planes and 16-bit blocks.
//
// A region's variance picks a record of a weight table (see
// Lib/common/smoothing_weight_table.h); below the table's limit every sample
// of the region becomes the weighted sum of itself, its four direct and its
// four diagonal neighbours. Scratch belongs to each call, so any number of
// calls may run at once on different planes; a table may be shared once
// built.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/smoothing_weight_table.h"

// Smooths a plane of rows x width samples (stride width) in place, 4x4 block
// by 4x4 block, every block measured and filtered from the samples as they
// were before the call. Rows and columns past the last whole band of four or
// block of four stay as they are; a plane of fewer than 3 rows is unchanged.
// The limit is capped at the table's size.
void ByBlock24DispSmoothCnannel(uint8_t* plane, int32_t rows, int32_t width, std::span<const SmoothWeightRecord> table,
                                int32_t limit);

// The stand-alone picture prefilter: its own luma and chroma tables, built
// by InitPrefilterSmooth24Msk (strength 0 or less: that plane is not
// smoothed). Its tables are process-wide: build them before filtering, never
// while a filter call runs.
void InitPrefilterSmooth24Msk(int32_t strengthY, int32_t strengthUV);
// Y of width x height, U and V of width/2 x height/2, each smoothed in place.
void PrefilterSmooth24Msk(uint8_t* Y, uint8_t* U, uint8_t* V, int32_t width, int32_t height);
void ReleasePrefilterSmooth24Msk();

// Smooths the four 4x4 quarters of an 8x8 block of 16-bit values in place,
// sparing samples on strong edges. Limit 0 leaves the block as it is.
void Smooth4x4Block8x8_Ex(int16_t* block, std::span<const SmoothWeightRecord> table, int32_t limit);
// Bytes of the weight table Smooth4x4Block8x8_Ex expects.
int32_t GetMemSizeSmooth4x4Block8x8_Ex();

// Nearest integer, halves away from zero.
int32_t Round(float x);
