// SSE2 forms of the encoder's quantisation kernels, each with its slot's
// signature. The coefficient, level, step, reciprocal, map and threshold
// blocks they take are 16-byte aligned.
//
// SSE2_QuantData and SSE2_AMD_QuantData give the levels and flag of
// C_QuantData for every coefficient of magnitude up to 4095 and every step
// and reciprocal table, and write 0 at position 0 (the caller stores the DC
// there afterwards). SSE2_FilterHVS_dct2 equals its portable twin on every
// input.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

QuantData_fnt SSE2_QuantData;
QuantData_fnt SSE2_AMD_QuantData;
ApplyZeroMap_fnt SSE2_ApplyZeroMap;
FilterHVS_dct2_fnt SSE2_FilterHVS_dct2;
