// Post filters on single blocks, for use after decoding: a limited 3x3
// smoothing of a 10x10 block window, and the spiral filters, which smooth an
// n x n block ring by ring with the 3x3 kernel
//   k(x) = (4 x + 2 (left + right + above + below) + the 4 diagonals) >> 4
// applied in place, so every step sees the values already written.
//
// Spiral work areas hold each pixel as an unsigned 32-bit 8.24 value
// (pixel << 24); a filtered pixel is the top byte of its value.
#pragma once

#include <cstdint>

// Smooths the inner 8x8 of a 10x10 window (stride 10) in place:
// v = (sum of the 8 neighbours + 56 c + 31) >> 6, kept within c - limit ..
// c + limit and 0..255. Neighbours are read from the unfiltered window.
void ExtPostfilter(uint8_t* window, int32_t limit);

// One ring of side `side` whose top-left value is at `ring`: top row left to
// right, right column down, bottom row right to left, left column up (each
// side's run starts on the corner the previous run ended on). The ring's
// outer neighbours are read, so the area must extend one value around it.
void Spiral_Filter_One_Turn(uint32_t* ring, int32_t side, int32_t stride);
// Ring passes inward: side, side - 2, ... while the side is at least limit,
// each ring one value further in.
void Spiral_Filter_Down(uint32_t* ring, int32_t side, int32_t limit, int32_t stride);
// Ring passes outward: side, side + 2, ... while the side is at most limit,
// each ring one value further out.
void Spiral_Filter_Up(uint32_t* ring, int32_t side, int32_t limit, int32_t stride);

// Ring smoothing of the n x n block at `block` (n from 2 to 8): the block and
// its one-pixel ring are read, rings n, n - 2, ... 2 run inward, the central
// 2x2 runs once more, rings 4 .. n run outward, and the block is written
// back. Outside 2..8 the block is unchanged.
void Spiral_Filter(uint8_t* block, int32_t pitch, int32_t n);
