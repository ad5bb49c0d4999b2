// Block-edge deblocking kernels.
//
// The edge filters smooth the pixels beside an 8x8 block edge of a
// reconstructed plane; the mosquito filter smooths the flat parts inside a
// block against ringing. Decoder and encoder both run them on reference
// pictures, so every output byte is part of the format.
//
// The slot kernels (C_FilterVert, C_FilterHoriz, C_FilterDemosquito) are
// declared in Lib/common/kernel_slots.h. This header adds the tables they read and
// the library operations that sit beside them without a slot.
#pragma once

#include <cstdint>

// Activity limit beta of strength s is BETA_TABLE[2 * s].
extern const int32_t BETA_TABLE[32];
// Clip limit of class r (0..2) at strength s is CLIP_TBL[32 * r + 2 * s];
// three rows of 32 followed by 12 zero bytes.
extern const uint8_t CLIP_TBL[108];

// Step scale of each quantiser index (Lib/common/quant.h), which also
// scales the mosquito filter's threshold.
extern const int32_t t_QS[16];

namespace zorl {

// Highest strength index the tables define. Strengths outside 0..15 (the
// encoder's "zeroed block" index 16, or anything a caller computes) are
// clamped to the table before use.
inline constexpr int32_t kMaxDeblockStrength = 15;

inline int32_t ClampDeblockStrength(int32_t s) {
  return s < 0 ? 0 : (s > kMaxDeblockStrength ? kMaxDeblockStrength : s);
}

// Mosquito-filter threshold of quantiser index (strength) q: half the
// quantiser step scale of the index, q clamped to 0..15. Inline: the
// deblocking schedule asks for it once a block, and a call there costs the
// spills around it besides the lookup.
inline int32_t MosquitoThreshold(int32_t q) { return t_QS[ClampDeblockStrength(q)] >> 1; }

// A 10x10 window (stride 10) fetched around a block at the border of its
// plane holds pixels that do not belong to the picture in its ring. Each flag
// replaces one side of the ring by the nearest block line, in the order left
// column, top row, right column, bottom row (so the corners come from the
// block's own corner pixels).
inline void ReplicateWindowRing(uint8_t* window, bool left, bool top, bool right, bool bottom) {
  if (left)
    for (int r = 0; r < 10; ++r) window[r * 10] = window[r * 10 + 1];
  if (top)
    for (int c = 0; c < 10; ++c) window[c] = window[10 + c];
  if (right)
    for (int r = 0; r < 10; ++r) window[r * 10 + 9] = window[r * 10 + 8];
  if (bottom)
    for (int c = 0; c < 10; ++c) window[90 + c] = window[80 + c];
}

}  // namespace zorl

// Fixed [1 14 1] smoothing of the two pixels beside a vertical edge, for the
// 8 rows starting at `edge` (the first pixel right of the edge).
void FilterVertA(uint8_t* edge, int32_t pitch);
// The same across a horizontal edge, for the 8 columns starting at `edge`
// (the first pixel below the edge).
void FilterHorizA(uint8_t* edge, int32_t pitch);

// Mosquito filtering of one 8x8 block of a plane with bw x bh blocks: fetches
// the block's 10x10 window, replicates the ring where the block touches the
// plane's border and filters with the threshold of quantiser index q.
void Filter10x10(uint8_t* block, int32_t pitch, int32_t q, int32_t bx, int32_t by, int32_t bw, int32_t bh);

// General edge filter with separate clip classes (0..2) for the q side (at and
// after `edge`) and the p side (before it). direction != 0: the edge runs
// horizontally and the 8 lines are columns; 0: it runs vertically and the
// lines are rows. Returns at once when both classes and `force` are 0.
void C_EdgeLoop(uint8_t* edge, int32_t strength, int32_t noStrong, int32_t qClass, int32_t pClass, int32_t force,
                int32_t direction, int32_t pitch, int32_t outer);
