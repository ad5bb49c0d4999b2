// Per-block analysis of a frame's residual, run once per frame before any
// coding pass: activity and residual energy of every 8x8 block, the intra
// decision, whether the block needs coding at all, frame or field order of
// vertically adjacent luma blocks, and the forward transform (with the
// perceptual filter) of every coded block into CoefficientBlocks.
#pragma once

#include <cstdint>

#include "Lib/common/block_descriptor.h"

struct _CodecInstanceStruct;

// One plane of a frame as the residual coder sees it.
struct ResidualPlane {
  _CodecInstanceStruct* inst;
  const uint8_t* source;      // the caller's plane
  const uint8_t* prediction;  // motion-compensated prediction; null in I frames
  const uint8_t* analysed;    // the plane the analysis reads (prefiltered copy or source)
  int32_t plane;              // 0 Y, 1 U, 2 V
};

// Analyses block rows first_row .. end_row - 1 of the plane, two rows at a
// time from first_row (keep first_row even). Returns the number of intra
// blocks; adds the luma blocks' Activity to *activity (nothing for chroma).
// Without a prediction every block is intra, whatever the 8x8-vector mode.
// Each analysed luma block's spatial block to transform (residual, or
// source for an intra block, in its final line order) is kept in
// ResidualBlocks for the half-resolution step, when the instance can take
// that step (HalfResEnable on a 4:2:0 frame); otherwise nothing reads it and
// ResidualBlocks is left as it was.
int32_t DCTResidual(const ResidualPlane* plane, int32_t first_row, int32_t end_row, int64_t* activity);

// The analysis steps as single operations.
void Clear_DCT_Block(BlockDescriptor* d, int32_t plane);
uint16_t SetActivity(BlockDescriptor* d, const int16_t* block);
// Intra and coded decision from the descriptor's Energy and Activity and the
// residual block.
void ModeSelect_intra(_CodecInstanceStruct* inst, int32_t reserved, BlockDescriptor* d, const int16_t* residual);
// 1 when an R frame refreshes the macroblock of luma block (col, row).
int32_t RecycleIntra(const _CodecInstanceStruct* inst, int32_t col, int32_t row);
// The perceptual filter of a transformed block, without the refresh gate.
void Block_Filter(const _CodecInstanceStruct* inst, const BlockDescriptor* d, int16_t* coeffs);
// Analyses one block: source at base + src_offset, prediction at
// base + pred_offset, both with the given pitch; source and residual receive
// the working blocks. Returns the block's Intra.
int32_t ProcessBlockIP_Block(_CodecInstanceStruct* inst, int32_t forced_intra, int32_t reserved, BlockDescriptor* d,
                             int32_t plane, const uint8_t* base, int32_t pitch, int32_t pred_offset,
                             int32_t src_offset, int16_t* source, int16_t* residual);

// Size of plane p (0 Y, 1 U, 2 V) of an instance: luma Width x Height,
// chroma by ChromaFormat; 0 x 0 for any other plane index or chroma code.
void ResidualPlaneSize(const _CodecInstanceStruct* inst, int32_t plane, int32_t* width, int32_t* height);
