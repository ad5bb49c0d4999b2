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
// The same transform added into an 8x8 area of dst, rows pitch bytes apart,
// as Add8x8Residual adds a residual.
using InverseAddByRows_fnt = void(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows);

// The portable transform-and-add forms: C_IEEE_IDCT_rows or
// C_IEEE_IDCT_NoAntiGibbs_rows, then C_Add8x8Residual.
void C_IEEE_IDCT_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows);
void C_IEEE_IDCT_NoAntiGibbs_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows);

// The row-count forms that stand for the kernels the slots IDCT, IDCT_short
// and IDCT_NoAntiGibbs hold now: the row-count twin of the installed kernel,
// or, for a kernel without one, a form that completes the block with zeros
// and calls the slot.
struct InverseRowForms {
  InverseByRows_fnt* weighted;        // IDCT
  InverseByRows_fnt* weighted_short;  // IDCT_short (blocks with count below 10)
  InverseByRows_fnt* unweighted;      // IDCT_NoAntiGibbs
  // Each form fused with the installed Add8x8Residual where one is written
  // for the pair; null where the two steps run one after the other.
  InverseAddByRows_fnt* weighted_add = nullptr;
  InverseAddByRows_fnt* weighted_short_add = nullptr;
  InverseAddByRows_fnt* unweighted_add = nullptr;
};
InverseRowForms CurrentInverseRowForms();

// The decoder's three-way choice (unweighted for quantiser index 0, short
// below a count of 10, else weighted), on a block of `rows` rows.
void InverseTransformByRows(const InverseRowForms& forms, int32_t quant_index, int32_t count, int32_t rows,
                            const int16_t* coeffs, int16_t* out);
// That choice's transform added into an 8x8 area of dst (rows pitch bytes
// apart) as Add8x8Residual adds it.
void InverseAddByRows(const InverseRowForms& forms, int32_t quant_index, int32_t count, int32_t rows,
                      const int16_t* coeffs, uint8_t* dst, int32_t pitch);
// The unweighted transform of such a block, stored clipped into an 8x8 area
// of dst (rows stride bytes apart), as IDCT_BYTE stores it.
void InverseToBytesByRows(const InverseRowForms& forms, int32_t rows, const int16_t* coeffs, uint8_t* dst,
                          int32_t stride);
