// Deringing post filters for decoded 8x8 blocks.
//
// Coarse quantisation leaves ripples in the flat parts of a block that also
// holds a strong edge. A block qualifies when its 4x4 quarters differ
// strongly in variance (some flat, some detailed); in a qualifying block the
// flat quarters are smoothed, except at the pixels an edge mask marks, so the
// edge itself stays sharp. All operations work on 10x10 bordered blocks
// (stride 10, the 8x8 block in rows and columns 1 to 8).
//
// C_Smooth24BlockMskDering and C_Block10x10DeringingCombo are the portable
// kernels of the slots Smooth24BlockMskDering and Block10x10DeringingCombo
// (Lib/common/kernel_slots.h). A mask kind of 0 selects the gradient mask,
// any other value the binarisation mask.
//
// The deringing weight tables belong to the caller, as the adaptive
// smoothing filter's do, so instances with different strengths can filter at
// the same time.
#pragma once

#include <cstdint>

#include "Lib/common/smoothing_weight_table.h"

struct DeringingTables {
  SmoothWeightRecord DrFilterAdaptiveTableY[kSmoothTableRecords] = {};
  SmoothWeightRecord DrFilterAdaptiveTableUV[kSmoothTableRecords] = {};
  // Valid records of each table; with 0 the table kernel changes nothing.
  int32_t DrMaxDispY = 0;
  int32_t DrMaxDispUV = 0;
};

// Gradient mask: marks (1) a position whose two gradients to its neighbours
// either exceed 2a, or both exceed a; horizontally over positions 10 to 91
// (writing 0 or 1), then vertically over columns 1 to 8 (setting marks
// only). Positions 0 to 9 that the vertical pass does not mark and 92 to 99
// are not written.
void Block10x10DeringingMakeMask(const uint8_t* block, uint8_t* mask, int32_t a);

// Binarisation mask: with t the middle of the inner pixels' range, marks each
// inner position whose 3x3 neighbourhood holds pixels on both sides of t and
// clears the others. Ring positions are not written.
void Block10x10DeringingMakeMask2(const uint8_t* block, uint8_t* mask);

// Builds the luma and then the chroma deringing table from the two strengths
// and stores their counts.
void InitPostfilterSmooth24MskDering(DeringingTables& tables, int32_t lumaStrength, int32_t chromaStrength);

// Runs the slot Smooth24BlockMskDering over the six blocks of a macroblock
// (four luma, Cb, Cr) with the binarisation mask; luma blocks with the luma
// table, chroma blocks with the chroma table. The quantisers, kept for the
// argument order of PostfilterSmooth24Msk, do not enter the filter.
void PostfilterSmooth24MskDering(const DeringingTables& tables, uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3,
                                 uint8_t* cb, uint8_t* cr, int32_t q0, int32_t q1, int32_t q2, int32_t q3,
                                 int32_t qCb, int32_t qCr);
