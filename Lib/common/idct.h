// Fixed-point inverse 8x8 DCT, the anti-Gibbs pre-weighting and the clipped
// store of transform output into picture bytes.
//
// The arithmetic is part of the bitstream format: the decoder and the
// encoder's reconstruction must produce identical samples, so every constant,
// rounding term and truncation below is fixed. Blocks are 64 int16_t values
// in row-major order (entry 8 * r + c: vertical frequency r, horizontal c).
// The whole-block kernels are reached through the slots IDCT, IDCT_short,
// IDCT_NoAntiGibbs and SHORT2BYTE (Lib/common/kernel_slots.h).
#pragma once

#include <cstdint>

// Q15 smoothing weights (32768 = 1.0) applied to the coefficients before the
// weighted transforms; row-major like the coefficient block.
extern const uint16_t IEEE_ANTI_GIBBS[64];

// Row-pass constants of the four row sets (rows 0/4, 1/7, 2/6, 3/5), each as
// 32 weights in the order C_DCT_8_INV_ROW_1 reads them.
extern const int16_t tab_i_04[32];
extern const int16_t tab_i_17[32];
extern const int16_t tab_i_26[32];
extern const int16_t tab_i_35[32];

// Row set table and rounding term of each row of the row pass.
extern const int16_t* const kInverseRowTable[8];
extern const int32_t kInverseRowRounding[8];

// dst[i] = low 16 bits of (src[i] * IEEE_ANTI_GIBBS[i]) >> 15; src may be dst.
void C_IEEE_ANTI_GIBS(const int16_t* src, int16_t* dst);
// Weights the ten entries with row + column <= 3 into dst, zeroes the six
// other entries of the 4x4 corner and leaves the other 48 entries alone.
void C_IEEE_ANTI_GIBS_short(const int16_t* src, int16_t* dst);

// Whole-block transforms. coeffs is read only unless it is out itself.
void C_IEEE_IDCT(const int16_t* coeffs, int16_t* out);              // weighted
void C_IEEE_IDCT_short(const int16_t* coeffs, int16_t* out);        // ten-corner form
void C_IEEE_IDCT_NoAntiGibbs(const int16_t* coeffs, int16_t* out);  // unweighted

// The weighted and the unweighted transform of a block whose rows from
// `rows` (0..8) on are zero and are not read; rows 0 means that the DC is the
// only coefficient that may be non-zero, and only it is read. Each gives what
// C_IEEE_IDCT or C_IEEE_IDCT_NoAntiGibbs gives for such a block (so also
// what C_IEEE_IDCT_short gives for the blocks its callers hand it) and
// writes all 64 outputs; coeffs may be out.
void C_IEEE_IDCT_rows(const int16_t* coeffs, int16_t* out, int32_t rows);
void C_IEEE_IDCT_NoAntiGibbs_rows(const int16_t* coeffs, int16_t* out, int32_t rows);

// Stores an 8x8 sample block clamped to 0..255, rows stride bytes apart.
void C_SHORT2BYTE(const int16_t* samples, uint8_t* dst, int32_t stride);

// One row of the row pass, in place, with a 32-weight table and a
// non-negative rounding term. The _short form treats entries 4..7 as zero
// and does not read them.
void C_DCT_8_INV_ROW_1(int16_t* row, const int16_t* table, int32_t rounding);
void C_DCT_8_INV_ROW_1_short(int16_t* row, const int16_t* table, int32_t rounding);
// One column of the column pass, in place; column points at its top entry and
// the entries lie 8 values apart. The _short form treats rows 4..7 as zero,
// does not read them and writes all eight entries.
void C_DCT_8_INV_COL_1(int16_t* column);
void C_DCT_8_INV_COL_1_short(int16_t* column);
