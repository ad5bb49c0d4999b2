// AVX2 form of C_SamplesAndResidual8x8: the same blocks and values for
// every input. Call it only when the processor has AVX2 (the dispatch hands
// it out only then).
#pragma once

#include <cstdint>

int32_t AVX2_SamplesAndResidual8x8(const uint8_t* src, const uint8_t* pred, int32_t pitch, int16_t* samples,
                                   int16_t* residual, int32_t* energy);
