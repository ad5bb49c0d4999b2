// Adaptive smoothing post filter for decoded macroblocks.
//
// Each 4x4 quarter of an 8x8 block is smoothed with a 3x3 kernel whose weights
// follow the quarter's local variance measured against the block's
// quantiser: flat quarters of coarsely quantised blocks are smoothed most,
// detailed quarters are left alone. The blocks are 10x10 bordered blocks
// (stride 10, the 8x8 block in rows and columns 1 to 8), so the kernel reads
// the neighbouring blocks' edge pixels through the ring and never writes it.
//
// The block kernel C_Smooth24BlockMsk is the portable kernel of the slot
// Smooth24BlockMsk (Lib/common/kernel_slots.h).
//
// The weight tables belong to the caller (one PostfilterSmoothTables per
// decoder instance, say), so several instances with different strengths can
// filter at the same time; a table is only read while blocks are filtered.
#pragma once

#include <cstdint>

#include "Lib/common/smoothing_weight_table.h"

struct PostfilterSmoothTables {
  SmoothWeightRecord FilterAdaptiveTableY[kSmoothTableRecords] = {};
  SmoothWeightRecord FilterAdaptiveTableUV[kSmoothTableRecords] = {};
  // Valid records of each table; 0 (the start) turns the filter off.
  int32_t MaxDispY = 0;
  int32_t MaxDispUV = 0;
};

// Builds the luma and then the chroma table from the two strengths (0 to
// 219 give uncut tables; larger strengths are cut at the table's size) and
// stores their counts. A strength of 0 gives a count of 0.
void InitPostfilterSmooth24Msk(PostfilterSmoothTables& tables, int32_t lumaStrength, int32_t chromaStrength);

// Filters the six blocks of a macroblock (four luma blocks, then Cb and Cr)
// through the slot Smooth24BlockMsk, in the order given, each with its own
// quantiser (low 8 bits): luma with the luma table, chroma with the chroma one.
void PostfilterSmooth24Msk(const PostfilterSmoothTables& tables, uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3,
                           uint8_t* cb, uint8_t* cr, int32_t q0, int32_t q1, int32_t q2, int32_t q3, int32_t qCb,
                           int32_t qCr);

// Nothing to free: the tables live in the caller's record.
void ReleasePostfilterSmooth24Msk(PostfilterSmoothTables& tables);
