// SSE2 forms of the encoder's block metrics, each with its slot's
// signature. The catalogue (kernels_x86.def) says which of them the dispatch
// installs; pending forms are declared here all the same, so the
// equivalence harness and the forms' own tests can reach them.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

Get8x8in8x8Error_fnt SSE2_Get8x8in8x8Error;
GetInterpolatedError_fnt SSE2_GetInterpolatedError;
CheckBlockInterlaced_fnt SSE2_CheckBlockInterlaced;
GetMSE64_fnt SSE2_GetMSE64;
GetVariance_fnt SSE2_GetVariance;
