// MMX and SSE forms of the quantiser, the coefficient-map merge and the
// visual threshold filter, and the single-row quantiser routines. No slot
// receives them and nothing calls them. None needs aligned blocks.
//
// SSE_QuantData gives SSE2_QuantData's levels, flag and 0 at position 0.
// MMX_QuantData gives the same levels at positions 1 to 63 and the same
// flag, and leaves position 0 as the portable kernel does. Both hold for
// coefficients of magnitude up to 4095. MMX_FilterHVS_dct2 equals the
// portable filter for coefficients of magnitude up to 4095.
#pragma once

#include <emmintrin.h>
#include <mmintrin.h>

#include <cstdint>

#include "Lib/common/kernel_slots.h"

QuantData_fnt SSE_QuantData;
QuantData_fnt MMX_QuantData;
ApplyZeroMap_fnt MMX_ApplyZeroMap;
FilterHVS_dct2_fnt MMX_FilterHVS_dct2;

// One row of eight AC coefficients with their reciprocals and levels:
// the eight quantised values (sign in bit 15).
__m128i SSE2_QuantLine(__m128i coeffs, __m128i recips, __m128i levels);
// Four coefficients; all zero at once when no |v| x 8 exceeds half its
// level, else the same rule. Leaves the MMX state in use (_mm_empty()).
__m64 MMX_QuantLine(__m64 coeffs, __m64 recips, __m64 levels);
