// AVX2 forms of the encoder's full-pel 16x16 and 16x8 and half-x 16x16
// matching errors and of GetInterpolatedError, each with its slot's
// signature. Unlike the SSE2 forms they ask nothing of the reference's or
// the current block's alignment. Call them only when the processor has AVX2
// (the dispatch installs them only then).
#pragma once

#include <cstdint>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_slots.h"

GetInter16x16_x_E_fnt AVX2_GetInter16x16_x_E;
Copy16x16NA_E_fnt AVX2_Copy16x16NA_E;
Copy16x8NA_E_fnt AVX2_Copy16x8NA_E;
GetInterpolatedError_fnt AVX2_GetInterpolatedError;

// Two predictions of one phase against one block in a pass
// (Pair16x16Error_fnt of Lib/common/halfpel_kernels.h).
Pair16x16Error_fnt AVX2_PairCopy16x16NA_E;
Pair16x16Error_fnt AVX2_PairGetInter16x16_x_E;
Pair16x16Error_fnt AVX2_PairGetInter16x16_y_E;
Pair16x16Error_fnt AVX2_PairGetInter16x16_x_y_E;
// The same for a macroblock's field, 16x8 (Pair16x8Error_fnt).
Pair16x8Error_fnt AVX2_PairCopy16x8NA_E;
Pair16x8Error_fnt AVX2_PairGetInter16x8_x_E;
Pair16x8Error_fnt AVX2_PairGetInter16x8_y_E;
Pair16x8Error_fnt AVX2_PairGetInter16x8_x_y_E;

// A held prediction averaged with one fetched at ref, against one block
// (Held16x16Error_fnt of Lib/common/halfpel_kernels.h).
Held16x16Error_fnt AVX2_HeldCopy16x16NA_E;
Held16x16Error_fnt AVX2_HeldGetInter16x16_x_E;
Held16x16Error_fnt AVX2_HeldGetInter16x16_y_E;
Held16x16Error_fnt AVX2_HeldGetInter16x16_x_y_E;
// Two predictions of one phase, each averaged with one held prediction,
// against one block in a pass (HeldPair16x16Error_fnt).
HeldPair16x16Error_fnt AVX2_HeldPairCopy16x16NA_E;
HeldPair16x16Error_fnt AVX2_HeldPairGetInter16x16_x_E;
HeldPair16x16Error_fnt AVX2_HeldPairGetInter16x16_y_E;
HeldPair16x16Error_fnt AVX2_HeldPairGetInter16x16_x_y_E;
// A diamond round's four errors in one pass over the block
// (Cross16x16Error_fnt, Cross16x8Error_fnt), named by the phases of the
// left and right points and of the upper and lower points.
// The four held errors of such a round (HeldCross16x16Error_fnt).
HeldCross16x16Error_fnt AVX2_HeldCross16x16_X_Y_E;
HeldCross16x16Error_fnt AVX2_HeldCross16x16_N_XY_E;
HeldCross16x16Error_fnt AVX2_HeldCross16x16_XY_N_E;
HeldCross16x16Error_fnt AVX2_HeldCross16x16_Y_X_E;
Cross16x16Error_fnt AVX2_Cross16x16_N_N_E;
Cross16x16Error_fnt AVX2_Cross16x16_X_Y_E;
Cross16x16Error_fnt AVX2_Cross16x16_N_XY_E;
Cross16x16Error_fnt AVX2_Cross16x16_XY_N_E;
Cross16x16Error_fnt AVX2_Cross16x16_Y_X_E;
Cross16x8Error_fnt AVX2_Cross16x8_N_N_E;
Cross16x8Error_fnt AVX2_Cross16x8_X_Y_E;
Cross16x8Error_fnt AVX2_Cross16x8_N_XY_E;
Cross16x8Error_fnt AVX2_Cross16x8_XY_N_E;
Cross16x8Error_fnt AVX2_Cross16x8_Y_X_E;
