// Pieces shared by the frame prediction builders (frame_prediction.cpp,
// obmc_compensation.cpp, pseudo_vector_fill.cpp and their kin); not an
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

struct _CodecInstanceStruct;
struct BlockMotionRecord;

namespace zorl::pred {

// Whole-pixel part of a biased half-pel component: an odd component reads
// from the pixel right of (below) its half-pel position.
[[gnu::always_inline]] inline int32_t WholeOffset(int32_t v) { return (v >> 1) + (v & 1) - 2048; }
// Kernel table entry of a vector: 0 both halves, 1 vertical, 2 horizontal,
// 3 whole pixels.
[[gnu::always_inline]] inline int TableEntry(int32_t x, int32_t y) { return 3 - 2 * (y & 1) - (x & 1); }
// Chroma component of a luma component: half the displacement, rounded
// towards minus infinity, bias kept.
[[gnu::always_inline]] inline int32_t ChromaComponent(int32_t v) { return (v >> 1) + 2048; }

// The five chroma vectors of an overlapped blend from its five luma vectors.
inline void ChromaVectors(const int32_t luma[10], int32_t chroma[10]) {
  for (int k = 0; k < 10; ++k) chroma[k] = ChromaComponent(luma[k]);
}
[[gnu::always_inline]] inline int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

using BlockKernel = GetInter8x8_x_y_fn;  // the 8x8, 8x4 and 4x4 tables share one kernel type

// One fetch through a kernel table: the block at (x, y) of a plane whose
// lines are `pitch` apart, displaced by (vx, vy); the kernel steps `srcPitch`
// between the lines it reads.
[[gnu::always_inline]] inline void FetchBlock(const BlockKernel* table, const uint8_t* plane, int32_t pitch,
                                              int32_t srcPitch, int32_t vx, int32_t vy, int32_t x, int32_t y,
                                              uint8_t* dst, int32_t dstPitch) {
  const intptr_t row = static_cast<intptr_t>(y) + WholeOffset(vy);
  const intptr_t col = static_cast<intptr_t>(x) + WholeOffset(vx);
  table[TableEntry(vx, vy)](plane + row * pitch + col, dst, srcPitch, dstPitch);
}

// Where one block's prediction goes. A null luma (chroma) pointer leaves that
// plane group out. chroma422: the chroma block is 4 wide and 8 high, made
// of an upper and a lower 4x4 half.
struct BlockTarget {
  uint8_t* y = nullptr;
  int32_t yPitch = 0;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int32_t cPitch = 0;
  bool chroma422 = false;
};

enum : int { kLumaLeft = 1, kChromaLeft = 2 };

// Predicts block (bx, by) with record rec (its neighbours are taken from the
// instance's records) into target, with the fills, reference choices, field
// halves, two-reference averages and seam smoothing of the whole-frame
// builder. Returns kLumaLeft / kChromaLeft for the parts that the record
// leaves to the overlapped-block pass; 0 for a pseudo-vector block.
int BuildBlock(const _CodecInstanceStruct* inst, int32_t bx, int32_t by, const BlockMotionRecord& rec,
               const BlockTarget& target);

// The five vectors (own, above, below, left, right; x, y pairs) that the
// overlapped-block pass blends for block (bx, by).
void ObmcNeighbourVectors(const _CodecInstanceStruct* inst, int32_t bx, int32_t by, int32_t out[10]);

}  // namespace zorl::pred
