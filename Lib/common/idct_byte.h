// Inverse transform of a coefficient block straight into picture bytes.
#pragma once

#include <cstdint>

// Unweighted inverse transform of coeffs, stored clipped into an 8x8 area of
// dst (rows stride apart). The first argument is accepted and ignored; the
// short form is the same operation.
void IDCT_BYTE(int32_t quant_index, const int16_t* coeffs, uint8_t* dst, int32_t stride);
void IDCT_BYTE_short(int32_t quant_index, const int16_t* coeffs, uint8_t* dst, int32_t stride);
