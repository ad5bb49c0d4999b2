// Block-level post-filter drivers, for use after decoding: ring smoothing and
// seam smoothing of one 8x8 block, refresh-gated deblocking, and the
// bookkeeping for skipped blocks.
//
// Block arguments as in the in-loop deblocking: `d` is the BlockDescriptor of
// block (x, y) of a plane with `bpr` blocks per row and `rows` block rows,
// `pixel` its top-left pixel; the plane's pitch is 8 * bpr.
#pragma once

#include <cstdint>

#include "Lib/common/block_descriptor.h"

struct _CodecInstanceStruct;

// Spiral smoothing of block (x, y); nothing in the first block row or
// column. A chroma block first has its four 4x4 quadrants smoothed (top-left,
// top-right, bottom-left, bottom-right, each seeing what the earlier ones
// wrote), then the whole block. The one-pixel ring beyond the plane's right
// edge, and beyond its bottom edge when rows gives the plane's block rows,
// repeats the edge pixels, so the last block column and row read nothing
// outside the plane.
void FilterBlockA_New_plus_Spiral(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x,
                                  int32_t y);
// Smooths the block's left seam (slot mFilterVertL; chroma also 4 pixels to
// the right) and its top seam (slot mFilterHorC over columns 0-3 and 4-7;
// chroma also at row 4; in field order on the block's own field lines).
// `rows` plays no part.
void FilterBlockA_New_plus(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x,
                           int32_t y);
// FilterBlockA on block (x, y) when the instance's refresh map allows it.
void FilterBlockA_New(const _CodecInstanceStruct* inst, const BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                      int32_t rows, int32_t x, int32_t y);
// Marks block (x, y) as skipped (not coded, quantiser 0, frame order where
// its neighbours allow) and deblocks the blocks whose neighbours are now all
// known: upper-left, upper in the last column, left in the last row, itself
// in the bottom-right corner.
void FilterNearSkipped(BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y);
// The same marking, then the refresh-gated schedule FilterBlock_New.
void FilterNearSkipped_New(const _CodecInstanceStruct* inst, BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                           int32_t rows, int32_t x, int32_t y);
