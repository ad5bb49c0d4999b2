// Fixed-point forward 8x8 DCT of the encoder, and an independent integer
// forward transform kept beside it.
//
// Orthonormal scaling: a flat block of value m gives the DC coefficient 8 * m
// and no AC. Blocks are 64 int16_t values in row-major order; the working
// range of the samples is -256..255 (8-bit samples or differences of two).
// The encoder reaches C_IEEE_FDCT through the slot FDCT (Lib/common/kernel_slots.h).
#pragma once

#include <cstdint>

// Row-pass weights: for each output row r, the 32 weights of r's constant set
// in the order the row pass reads them.
extern const int16_t tab_frw_01234567[256];

// Copies the samples into coeffs and transforms
// them there. samples may be coeffs itself.
void C_IEEE_FDCT(const int16_t* samples, int16_t* coeffs);
// The same transform on one block in place.
void C_IEEE_FDCT_inplace(int16_t* block);

// Row-column transform with 11-bit constants (Loeffler-Ligtenberg-Moschytz
// factorisation). samples may be coeffs itself.
void C_FDCT(const int16_t* samples, int16_t* coeffs);
