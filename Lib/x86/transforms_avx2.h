// AVX2 form of the forward 8x8 transform, with its slot's signature: the
// same coefficients as SSE2_IEEE_fdct on every block, which it replaces.
// Call it only when the processor has AVX2 (the dispatch installs it only
// then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

FDCT_fnt AVX2_IEEE_fdct;
