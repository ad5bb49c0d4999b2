// Block-edge deblocking post filters for decoded 8x8 blocks.
//
// Both work in place on a 10x10 bordered block (stride 10, the 8x8 block in
// rows and columns 1 to 8): the ring holds the neighbouring blocks' edge
// pixels and is only read; the block's pixels next to each of its four edges
// change. Their thresholds are fixed, no quantiser enters them.
//
// Lines are taken in pairs: columns (1, 2), (3, 4), (5, 6), (7, 8) across the
// top and then the bottom edge, then rows (1, 2) ... (7, 8) across the left
// and then the right edge, each pair seeing what the earlier pairs left. A
// line's second difference at the edge is d = ring + p2 - 2 p1, p1 being the
// pixel next to the ring and p2 the one after it.
//
// C_Block10x10Deblocking4 and C_Block10x10Deblocking are the portable kernels
// of the slots Block10x10Deblocking4 and Block10x10Deblocking
// (Lib/common/kernel_slots.h).
#pragma once

#include <cstdint>

// Amounts added to (or taken from) the first three pixels from the edge by
// C_Block10x10Deblocking4, indexed by min(|d|, 30).
extern const uint8_t Padd1[32];
extern const uint8_t Padd2[32];
extern const uint8_t Padd3[32];

// Second form of C_Block10x10Deblocking with the same results: it forms
// ring + 2 p1 + p2 directly.
void __C_Block10x10Deblocking(uint8_t* block);
