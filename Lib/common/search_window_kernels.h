// Reference windows for an exhaustive 8x8 block search.
//
// A lag window is an edge-extended vertical strip of the reference plane that
// follows the search from one block column to the next. The strip is `rows`
// lines of a plane `width` samples wide (pitch = width, a multiple of 8,
// width / 8 block columns), addressed by its first line's column 0.
//
// Narrow window: lines of 32 bytes, rows + 24 lines. For block column c,
// window line 12 + r, column k holds strip sample (r, 8c + k - 12); lines 0 to
// 11 repeat line 12, lines rows + 12 to rows + 23 repeat line rows + 11, and
// plane columns beyond either side repeat the edge column. The block's own
// columns are window columns 12 to 19. The first-column kernel reads 20
// samples of every line, so the plane is at least 20 wide; rows is a multiple
// of 8.
//
// Wide window: lines of 56 bytes, the same with 24 in place of 12 (margins of
// 24 lines and columns, the block at columns 24 to 31); the first-column
// kernel reads 32 samples of every line. The wide next-column kernel writes
// only the new right-hand columns 48 to 55 (and the repeated lines): the
// caller moves the window 8 bytes further on in its buffer for each block
// column, so the columns already there fall into place; that buffer holds
// (rows + 48) x 56 + 8 x (width / 8) bytes.
//
// The kernels of the slots FillVerticalLag, NextVerticalLag,
// FillVerticalLag56x56, NextVerticalLag56x56, Get8x8From56x56BlockNew and
// GetInterpolated17x17 are declared in Lib/common/kernel_slots.h.
#pragma once

#include <cstdint>

// Copies the 8x8 block at line y, column x of a narrow (32-byte) window into
// a 64-byte block of stride 8.
void C_Get8x8From32x32BlockNew(int32_t x, uint8_t* block, const uint8_t* window, int32_t y);
