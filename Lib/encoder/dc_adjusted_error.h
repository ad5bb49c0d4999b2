// The error of a macroblock against a prediction once the block's rounded
// mean difference to that prediction is taken out of it.
#pragma once

#include <cstdint>

// The block cur (pitch 16) less dc = the rounded half up mean of cur - ref
// (GetDC_Ajusted16x16's offset), each pixel wrapping modulo 256 as that
// kernel leaves it, measured against ref (pitch refPitch) as Copy16x16NA_E
// measures: the same value as the two in turn on a copy of the prediction,
// without the copy or the adjusted block.
int32_t C_DcAdjustedError16x16(const uint8_t* cur, const uint8_t* ref, int32_t refPitch);
