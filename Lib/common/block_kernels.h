// Portable block transfer and residual kernels.
//
// Most of them sit behind kernel slots (Lib/common/kernel_slots.h) and are declared
// there; this header adds the helpers that have no slot.
//
// Layouts shared by these kernels:
//  - byte block: 64 bytes, 8 lines of 8, stride 8;
//  - value block: 64 int16_t, 8 lines of 8, stride 8;
//  - 10x10 bordered block: 100 bytes, stride 10; element (r, c) holds the
//    plane sample at line y0 + r - 1, column x0 + c - 1 of the 8x8 block whose
//    top-left sample is (x0, y0). Lines/columns 1..8 are the block, the outer
//    ring are the samples touching it (corners included).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// Same as C_Get10x10Block / C_Put10x10Block, for callers that must not go
// through a slot.
void GetOne10x10(uint8_t* window, const uint8_t* plane, int32_t pitch);
void PutOne10x10(const uint8_t* window, uint8_t* plane, int32_t pitch);

// One line of 8: samples[i] = clamp(samples[i] + residual[i]).
void c_add_res(uint8_t* samples, const int16_t* residual);

// One line of 8: out[i] = a[i] - b[i], modulo 2^16.
void C_SubLine(int16_t* out, const int16_t* a, const int16_t* b);
