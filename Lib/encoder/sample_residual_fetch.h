// The fetch that starts the analysis of an inter block: its samples and its
// residual against a prediction, with the source activity and the residual
// energy measured on the way.
#pragma once

#include <cstdint>

// The 8x8 samples at src into samples and their residual against pred (both
// at pitch) into residual, as Get8x8toShort and Get8x8Residual write them;
// returns GetVariance of the samples and sets *energy to GetMSE64 of the
// residual. The same values as those four kernels in turn, in one pass over
// the pictures.
int32_t C_SamplesAndResidual8x8(const uint8_t* src, const uint8_t* pred, int32_t pitch, int16_t* samples,
                                int16_t* residual, int32_t* energy);
