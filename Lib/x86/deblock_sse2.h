// SSE2 forms of the in-loop deblocking kernels, each with its slot's
// signature. They give the bytes of their portable twins on every input:
// strengths outside 0..15 are clamped as the portable kernels clamp them
// (so the index 16 of a zeroed block filters as 15 in every form).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

FilterVert_fnt SSE2_FilterVert;
FilterHoriz_fnt SSE2_FilterHoriz;
FilterDemosquito_fnt SSE2_FilterDemosquito;
// The window fetch and the mosquito filter of one block whose whole ring
// lies inside its plane.
FilterDemosquitoInPlace_fnt SSE2_FilterDemosquitoInPlace;
