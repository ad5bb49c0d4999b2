// AVX2 form of the mosquito filter (FilterDemosquito), with its slot's
// signature: the SSE2 form's arithmetic on two window rows per 256-bit
// register, the same bytes as the portable kernel. Call it only when the
// processor has AVX2 (the dispatch installs it only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

FilterDemosquito_fnt AVX2_FilterDemosquito;
FilterDemosquitoInPlace_fnt AVX2_FilterDemosquitoInPlace;
