// SSE2 forms of the 8x8 transforms: the forward transform, the three inverse
// transforms (weighted, weighted on the first four rows, unweighted) and the
// clipped store of a 16-bit block as bytes, each with its slot's signature,
// plus the building blocks they are made of and the weight tables they read.
//
// The forward transform wraps every 16-bit intermediate: on the blocks it is
// given (8-bit samples and their differences) it gives the portable kernel's
// result bit for bit; only extreme blocks tell them apart. The inverse
// transforms (and the weighting alone) give the portable kernels' results on
// every block, whatever values a damaged or misread stream hands them: each
// block proves that its 16-bit arithmetic is exact or takes the portable
// transform.
// Every 16-bit block handed to these kernels must be 16-byte aligned.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

FDCT_fnt SSE2_IEEE_fdct;
IDCT_fnt SSE2_IEEE_idct;
IDCT_short_fnt SSE2_IEEE_idct_short;
IDCT_NoAntiGibbs_fnt SSE2_IEEE_IDCT_NoAntiGibbs;
SHORT2BYTE_fnt SSE2_SHORT2BYTE;

// The weighted and the unweighted inverse transform of a block whose rows
// from `rows` on are zero and are not read; rows 0 means that the DC is the
// only coefficient that may be non-zero, and only it is read. Each gives what
// SSE2_IEEE_idct or SSE2_IEEE_IDCT_NoAntiGibbs gives for such a block, and
// writes all 64 outputs; coeffs may be out.
void SSE2_IEEE_idct_rows(const int16_t* coeffs, int16_t* out, int32_t rows);
void SSE2_IEEE_IDCT_NoAntiGibbs_rows(const int16_t* coeffs, int16_t* out, int32_t rows);
// The same transforms added into an 8x8 area of dst (rows pitch bytes
// apart) as SSE2_Add8x8Residual adds a residual: the bytes of the two steps.
void SSE2_IEEE_idct_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows);
void SSE2_IEEE_IDCT_NoAntiGibbs_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows);

// The forward row step on one aligned row of eight values, in place, with the
// 32 weights of that row's group (a row of xTAB_frw_L1234567).
void FDCT_ROW_XMM2(int16_t* row, const int16_t* weights);
// The anti-Gibbs weighting alone: every coefficient but the DC, or (short)
// rows 0 to 3 with rows 4 to 7 of dst set to zero. src may be dst.
void SSE2_ANTI_GIBS(const int16_t* src, int16_t* dst);
void SSE2_ANTI_GIBS_short(const int16_t* src, int16_t* dst);
// The unweighted inverse transform of one block in place; the _short forms
// take rows 4 to 7 as zero without reading them. The T names are the same
// code under the names older callers used.
void idct8x8_sse2_intr(int16_t* block);
void idct8x8_sse2_intrT(int16_t* block);
void idct8x8_sse2_intr_short(int16_t* block);
void idct8x8_sse2_intr_shortT(int16_t* block);

// Inverse row weights of the four row groups in the pair-wise multiply-add
// layout: for input pair k and output j, entries 8k + 2j and 8k + 2j + 1 of
// the p table serve output j and those of the m table output j + 4.
extern const int16_t sse2_p_tab_i_04_s[32];
extern const int16_t sse2_m_tab_i_04_s[32];
extern const int16_t sse2_p_tab_i_17_s[32];
extern const int16_t sse2_m_tab_i_17_s[32];
extern const int16_t sse2_p_tab_i_26_s[32];
extern const int16_t sse2_m_tab_i_26_s[32];
extern const int16_t sse2_p_tab_i_35_s[32];
extern const int16_t sse2_m_tab_i_35_s[32];
// Forward row weights, eight rows of 32 in the layout of FDCT_ROW_XMM2.
extern const int16_t xTAB_frw_L1234567[256];
// Q15 anti-Gibbs weights in block order (entry 0, 0x8000, is never applied).
extern const uint16_t SSE2_ANTI_GIBBS[64];
