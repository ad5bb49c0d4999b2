// AVX2 form of the quantiser (QuantData), with its slot's signature: two
// rows of a block per register, the same levels as the SSE2 forms, which
// it replaces. Unlike them it asks nothing of the blocks' alignment. Call it
// only when the processor has AVX2 (the dispatch installs it only then).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

QuantData_fnt AVX2_QuantData;

// QuantDataIntoMap of the encoder (AVX2_QuantData's levels, ORed into the
// class map when one of them is not 0), the same levels, map and answer as
// its portable form, for processors with AVX2.
int32_t AVX2_QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                              int16_t* class_map);

// NonZeroScanPositions of the encoder (bit k set when the level at scan
// position k has a magnitude, bit 15 being the sign), the same bits as its
// portable form, for processors with AVX2.
uint64_t AVX2_NonZeroScanPositions(const int16_t* levels);
