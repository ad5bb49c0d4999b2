// Half-size input: a 4:2:0 picture at twice the coded size is halved into
// the codec's input planes. The luma is smoothed adaptively, decimated 2:1
// with a 3x3 binomial kernel, sharpened and smoothed again; each chroma
// plane is decimated and smoothed.
//
// The two smoothing tables are built once per process and only read after
// that; every line buffer belongs to the call. So several compressors may
// subsample at the same time, each on its own planes.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/smoothing_weight_table.h"

// Strengths of the tables before and after decimation.
inline constexpr double kSubsamplePreStrength = 200.0;
inline constexpr double kSubsamplePostStrength = 75.0;

// Builds the pre- and post-smoothing tables (once per process; later calls
// change nothing). The two values are not used.
void InitSubsampleImageMsk(int32_t, int32_t);
// The tables and their limits (built on first use).
std::span<const SmoothWeightRecord> FilterAdaptiveTablePre();
std::span<const SmoothWeightRecord> FilterAdaptiveTablePost();
int32_t MaxDispPre();
int32_t MaxDispPost();
// Nothing to release: the tables live for the process.
void ReleaseSubsampleImageMsk();

// Halves Ys (w x h, smoothed in place), Us and Vs (w/2 x h/2) into Yd
// (w/2 x h/2), Ud and Vd (w/4 x h/4). Each source plane must be followed by
// one readable byte (the last output sample of a decimation reads it).
// Returns 1, or 0 with nothing written when w or h is not a positive
// multiple of 4.
int32_t SubsampleImageMsk(uint8_t* Ys, const uint8_t* Us, const uint8_t* Vs, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                          int32_t w, int32_t h);
// The luma steps on one plane: pre-smooth the source in place, decimate,
// sharpen, post-smooth the output.
void SubsampleChannelMsk(uint8_t* plane, uint8_t* output, int32_t width, int32_t rows);
// The chroma steps on one plane: decimate, post-smooth the output.
void SubsampleChannelMskUV(const uint8_t* plane, uint8_t* output, int32_t width, int32_t rows);
// Sharpens the interior of a plane in place, every result clamped to
// 16..243; nothing when it has 2 lines or fewer, or 2 columns or fewer.
void Sharpent_Msk(uint8_t* plane, int32_t height, int32_t width);
// Decimates src (width x height) 2:1 into dst (width/2 x height/2) with the
// 3x3 binomial kernel; the last output line weighs two source lines.
void Reduce2_1HQ_Msk(const uint8_t* src, uint8_t* dst, int32_t height, int32_t width);

