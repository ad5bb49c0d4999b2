// Encoder-side block measures that the frame coders do not call: choosing
// the blocks of a plane that differ most from a second plane, the size
// estimate of a quantised block, and the quantisation error of a block.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Most blocks Select_Blocks chooses outside the refreshed macroblocks.
constexpr int32_t kSelectBlocksCap = 6000;

// Fills FullMotionMap, read as signed 32-bit values, with one value per 8x8
// block of the examined plane (luma, or chroma when chroma_flag is set) in
// raster order: the block's squared difference between plane_a and plane_b
// when the block is chosen (the largest differences, at most the cap) or
// belongs to a refreshed macroblock and passes the threshold, else 0. A
// candidate list of block numbers follows the values.
void Select_Blocks(_CodecInstanceStruct* inst, int32_t reserved, int32_t chroma_flag, const uint8_t* plane_a,
                   const uint8_t* plane_b);

// (13n + 13) >> 1 for n non-zero levels among positions 1..63.
int32_t CountBitsBlock(const int16_t* levels);

// Sum of squares of the difference between block b's reconstruction from
// QuantizedBlocks (its QuantIndex, Plane and Intra) and its ResidualBlocks
// entry.
int32_t GetQuantErr(_CodecInstanceStruct* inst, int32_t b);
