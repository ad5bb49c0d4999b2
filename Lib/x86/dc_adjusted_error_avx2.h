// AVX2 form of C_DcAdjustedError16x16: the same value for every input. Call
// it only when the processor has AVX2 (the dispatch hands it out only then).
#pragma once

#include <cstdint>

int32_t AVX2_DcAdjustedError16x16(const uint8_t* cur, const uint8_t* ref, int32_t refPitch);
