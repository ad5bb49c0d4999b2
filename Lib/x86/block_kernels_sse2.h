// SSE2 forms of the block kernels, each with its slot's signature. The
// catalogue (kernels_x86.def) says which of them the dispatch installs; a
// form listed there as pending is declared here all the same, so the
// equivalence harness and the form's own tests can reach it.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

Copy8x8NA_fnt SSE2_Copy8x8NA;
GetInter8x8_x_fnt SSE2_GetInter8x8_x;
GetInter8x8_y_fnt SSE2_GetInter8x8_y;
GetInter8x8_x_y_fnt SSE2_GetInter8x8_x_y;
// The four 8x8 predictions measured against a block (sum of absolute
// differences) without storing them.
Copy8x8NA_E_fnt SSE2_Copy8x8NA_E;
GetInter8x8_x_E_fnt SSE2_GetInter8x8_x_E;
GetInter8x8_y_E_fnt SSE2_GetInter8x8_y_E;
GetInter8x8_x_y_E_fnt SSE2_GetInter8x8_x_y_E;
Copy8x4NA_fnt SSE2_Copy8x4NA;
GetInter8x4_x_fnt SSE2_GetInter8x4_x;
GetInter8x4_y_fnt SSE2_GetInter8x4_y;
GetInter8x4_x_y_fnt SSE2_GetInter8x4_x_y;
Block8x8Inter_fnt SSE2_Block8x8Inter;
Get8x8Block_fnt SSE2_Get8x8Block;
Get10x10Block_fnt SSE2_Get10x10Block;
Get8x8toShort_fnt SSE2_Get8x8toShort;
Get8x8Residual_fnt SSE2_Get8x8Residual;
Add8x8Residual_fnt SSE2_Add8x8Residual;
Copy64Short_fnt SSE2_Copy64Short;
Clear64Short_fnt SSE2_Clear64Short;
MakeProgressive_fnt SSE2_MakeProgressive;
InterlaceDiff_fnt SSE2_InterlaceDiff;
ProgressiveDiff_fnt SSE2_ProgressiveDiff;
GetDC_Ajusted16x16_fnt SSE2_GetDC_Ajusted16x16;
Copy_pixels_fnt SSE2_Copy_pixels;
