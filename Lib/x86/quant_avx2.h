// AVX2 form of the quantiser (QuantData), with its slot's signature: two
// rows of a block per register, the same levels as the SSE2 forms, which
// it replaces. Unlike them it asks nothing of the blocks' alignment. Call it
// only when the processor has AVX2 (the dispatch installs it only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

QuantData_fnt AVX2_QuantData;

// NonZeroScanPositions of the encoder (bit k set when the level at scan
// position k has a magnitude, bit 15 being the sign), the same bits as its
// portable form, for processors with AVX2.
uint64_t AVX2_NonZeroScanPositions(const int16_t* levels);
