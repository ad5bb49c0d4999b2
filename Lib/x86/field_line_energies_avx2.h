// AVX2 form of C_FieldLineEnergies: the same values for every input. Call
// it only when the processor has AVX2 (the dispatch hands it out only then).
#pragma once

#include <cstdint>

void AVX2_FieldLineEnergies(const int16_t* upper, const int16_t* lower, int32_t* two_apart, int32_t* adjacent);
