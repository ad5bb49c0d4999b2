// AVX2 form of the block variance (GetVariance), with its slot's signature:
// the same value as the SSE2 form for every input, which it replaces. Call
// it only when the processor has AVX2 (the dispatch installs it only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

GetVariance_fnt AVX2_GetVariance;
