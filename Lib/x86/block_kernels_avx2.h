// AVX2 forms of the 8x8 fetches into 16-bit blocks, each with its slot's
// signature and its SSE2 form's results. Call them only when the processor
// has AVX2 (the dispatch installs them only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

Get8x8toShort_fnt AVX2_Get8x8toShort;
Get8x8Residual_fnt AVX2_Get8x8Residual;
