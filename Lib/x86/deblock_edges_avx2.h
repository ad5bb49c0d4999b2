// AVX2 forms of the block-edge filters (FilterVert, FilterHoriz), with their
// slots' signatures: the SSE2 forms' rule with both sides of the edge in one
// 256-bit register, the same bytes as the portable kernels. Call them only
// when the processor has AVX2 (the dispatch installs them only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

FilterVert_fnt AVX2_FilterVert;
FilterHoriz_fnt AVX2_FilterHoriz;
