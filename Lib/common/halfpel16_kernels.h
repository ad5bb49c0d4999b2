// 16x16 and 16x8 half-pel prediction and matching kernels, 16-wide block
// fetches and 4x4 block copies.
//
// The kernels themselves are reached through their slots (Lib/common/kernel_slots.h)
// or through the tables getBlock16x16, getErrBlock16x16 and getErrBlock16x8
// (Lib/common/cpu_dispatch.h), indexed 3 - hx - 2 * hy for the half-pel flags of a
// vector. A half-pel kernel is handed the right-hand (x) or lower (y) pixel of
// each half-pel pair and averages it with its left or upper neighbour, so the
// x kernels read column -1 and the y kernels row -1 of the reference area.
//
// Averages are (a + b + 1) >> 1; the diagonal position averages the two
// horizontal averages of the rows again, never a single four-sample mean, so
// that every form of these kernels gives the same pixels.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

namespace zorl {

// Entry of a half-pel kernel table for the half-pel flags of a vector.
constexpr int HalfPelTableEntry(int hx, int hy) { return 3 - hx - 2 * hy; }

}  // namespace zorl
