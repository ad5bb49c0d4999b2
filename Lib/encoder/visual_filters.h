// Perceptual filtering of DCT coefficients: zeroes coefficients too small to
// be seen at the frame's quantiser, plus the experimental DCT-domain filters
// and error measures kept beside it.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Base visual thresholds of the per-frame filter, raster order.
extern const int16_t VisualThreshold2[64];
// Thresholds of FilterHVS_dct, raster order.
extern const int16_t VisualThreshold[64];
// Perceptual weights of AdaptiveMatix_Init, raster order.
extern const int16_t PerceptualWeight[64];
// Spatial error of a unit step of each coefficient, weighted; all zero until
// AdaptiveMatix_Init builds it (entry 0 non-zero once built).
extern int16_t DCT_step_Error[64];

// Writes the instance's visual threshold table for its current quantiser;
// run once per frame before any block is coded.
void FilterHVS_dct2_Preset(_CodecInstanceStruct* inst);
// Calls the FilterHVS slot with VisualThreshold.
void FilterHVS_dct(int16_t* coeffs, int32_t factor);
// Every non-zero coefficient from position 8 on becomes a magnitude of 1 with
// its sign bit kept.
void FilterExp_dct(int16_t* coeffs);
// Sum of |IDCT(coeffs) - samples| over the block.
int32_t ErrorHVS_dct(const int16_t* coeffs, const int16_t* samples);
// Builds DCT_step_Error once per process.
void AdaptiveMatix_Init();
int32_t AdaptiveMatix_Create();
