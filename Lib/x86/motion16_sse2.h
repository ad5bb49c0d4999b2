// Processor forms of the 16x16 and 16x8 motion kernels: block fetches,
// half-pel predictions and matching errors, each with its slot's signature.
// The catalogue (kernels_x86.def) says which of them the dispatch installs;
// all are declared here so that the equivalence harness and the forms' own
// tests can call any of them directly.
//
// What the forms demand beyond the portable kernels: the destination of a
// prediction and the current block of a matching error start on a 16-byte
// boundary and step by a multiple of 16; the block fetches write an aligned
// block. SSE2_GetInter16x16_x_E, SSE2_Copy16x16NA_E, SSE2_GetInter16x8_y_E
// and SSE2_Copy16x8NA_E read an aligned reference pointer with aligned
// loads, so with such a pointer the reference stride must be a multiple of
// 16 as well.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// SSE (step 1 of the dispatch): the block fetches only.
Get16x16Block_fnt FSSE_Get16x16Block;
Get16x8Block_fnt FSSE_Get16x8Block;

// SSE2.
Get16x16Block_fnt SSE2_Get16x16Block;
Get16x8Block_fnt SSE2_Get16x8Block;
GetInter16x16_x_y_fnt SSE2_GetInter16x16_x_y;
GetInter16x16_y_fnt SSE2_GetInter16x16_y;
GetInter16x16_x_fnt SSE2_GetInter16x16_x;
Copy16x16NA_fnt SSE2_Copy16x16NA;
GetInter16x16_x_y_E_fnt SSE2_GetInter16x16_x_y_E;
GetInter16x16_y_E_fnt SSE2_GetInter16x16_y_E;
GetInter16x16_x_E_fnt SSE2_GetInter16x16_x_E;
Copy16x16NA_E_fnt SSE2_Copy16x16NA_E;
GetInter16x8_x_y_E_fnt SSE2_GetInter16x8_x_y_E;
GetInter16x8_y_E_fnt SSE2_GetInter16x8_y_E;
GetInter16x8_x_E_fnt SSE2_GetInter16x8_x_E;
Copy16x8NA_E_fnt SSE2_Copy16x8NA_E;

// SSE3: the same computation with LDDQU for the unaligned loads
// (motion16_sse3.cpp, the only file built with SSE3 enabled).
Get16x16Block_fnt SSE3_Get16x16Block;
Get16x8Block_fnt SSE3_Get16x8Block;
GetInter16x16_x_y_fnt SSE3_GetInter16x16_x_y;
GetInter16x16_y_fnt SSE3_GetInter16x16_y;
GetInter16x16_x_fnt SSE3_GetInter16x16_x;
Copy16x16NA_fnt SSE3_Copy16x16NA;
GetInter16x16_x_y_E_fnt SSE3_GetInter16x16_x_y_E;
GetInter16x16_y_E_fnt SSE3_GetInter16x16_y_E;
GetInter16x16_x_E_fnt SSE3_GetInter16x16_x_E;
Copy16x16NA_E_fnt SSE3_Copy16x16NA_E;
GetInter16x8_x_y_E_fnt SSE3_GetInter16x8_x_y_E;
GetInter16x8_y_E_fnt SSE3_GetInter16x8_y_E;
GetInter16x8_x_E_fnt SSE3_GetInter16x8_x_E;
Copy16x8NA_E_fnt SSE3_Copy16x8NA_E;
