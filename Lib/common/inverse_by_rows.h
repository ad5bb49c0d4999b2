// Inverse transforms chosen by a dequantised block's count of rows.
//
// Most coded blocks hold few coefficients: the dequantiser reports how many
// rows of the block can hold one (0 when only the DC can), and the forms here
// transform only those rows, or take the DC-only path. Each form gives what
// the form installed in the matching slot gives for such a block, bit for bit,
// so decoded pictures do not depend on whether these forms are used.
#pragma once

#include <cstdint>

// The inverse transform of a block whose rows from `rows` on are zero and are
// not read (rows 0: the DC alone, the only entry read); writes all 64
// outputs; coeffs may be out.
using InverseByRows_fnt = void(const int16_t* coeffs, int16_t* out, int32_t rows);

// The row-count forms that stand for the kernels the slots IDCT, IDCT_short
// and IDCT_NoAntiGibbs hold now: the row-count twin of the installed kernel,
// or, for a kernel without one, a form that completes the block with zeros
// and calls the slot.
struct InverseRowForms {
  InverseByRows_fnt* weighted;        // IDCT
  InverseByRows_fnt* weighted_short;  // IDCT_short (blocks with count below 10)
  InverseByRows_fnt* unweighted;      // IDCT_NoAntiGibbs
};
InverseRowForms CurrentInverseRowForms();

// The decoder's three-way choice (unweighted for quantiser index 0, short
// below a count of 10, else weighted), on a block of `rows` rows.
void InverseTransformByRows(const InverseRowForms& forms, int32_t quant_index, int32_t count, int32_t rows,
                            const int16_t* coeffs, int16_t* out);
// The unweighted transform of such a block, stored clipped into an 8x8 area
// of dst (rows stride bytes apart), as IDCT_BYTE stores it.
void InverseToBytesByRows(const InverseRowForms& forms, int32_t rows, const int16_t* coeffs, uint8_t* dst,
                          int32_t stride);
