// Fixed-ratio line scalers (SSE2): shrink one line of 8-bit samples by 3/4,
// 2/3, 5/8, 1/2 or 11/15 without per-sample tables.
//
// Fixed-phase kernels (destination first, both widths): the natural cubic
// spline of the arbitrary-ratio scalers at the few source positions their
// ratio produces, with stored weights. They write exactly dstW samples and
// read only src[0..srcW-1]; a sample past the line repeats the last one.
// The widths must stand in the kernel's ratio.
//
// Sample-picking kernels (source first, source count n): every output is one
// source sample or the rounded mean of two neighbours. Each works in whole
// blocks and writes ScaleLineOutputs(kernel, n) samples, which may be more
// than n times the ratio: the destination must have room for them. A block
// that reaches past n reads the last sample (n - 1) in place of the samples
// beyond it; nothing past the line is read.
#pragma once

#include <cstdint>

using FixedPhaseScaler = void(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);
using SamplePickScaler = void(const uint8_t* src, uint8_t* dst, int32_t count);

FixedPhaseScaler SSE2_Super_Scale_Down_Line_34;
FixedPhaseScaler SSE2_Super_Scale_Down_Line_23;
FixedPhaseScaler SSE2_Super_Scale_Down_Line_58;
FixedPhaseScaler SSE2_Super_Scale_Down_Line_12;

SamplePickScaler SSE2_ScaleLine_1_2;
SamplePickScaler SSE2_ScaleLine_lin_1_2;
SamplePickScaler SSE2_ScaleLine_2_3;
SamplePickScaler SSE2_ScaleLine_lin_2_3;
SamplePickScaler SSE2_ScaleLine_3_4;
SamplePickScaler SSE2_ScaleLine_lin_3_4;
SamplePickScaler SSE2_ScaleLine_11_15;
SamplePickScaler SSE2_ScaleLine_lin_11_15;
SamplePickScaler SSE2_ScaleLine_lin_11_15_ua;

// Staggered-grid pickers for unaligned lines (nothing calls them). They read
// a sample past the count as the last one, like the members above.
//
// 1/2 from src + offset: an offset of 1 takes the odd samples where 0 takes
// the even ones; count / 32 blocks of 16 outputs, count counted from
// src + offset.
void CHESS_SSE2_ScaleLine_1_2(const uint8_t* src, uint8_t* dst, int32_t count, int32_t offset);
// The picks of SSE2_ScaleLine_2_3, count / 96 blocks of 64 outputs rounded
// up.
SamplePickScaler CHESS_SSE2_ScaleLine_2_3;
// src[0] first, then src[1] when src is at an odd address; the groups of 4
// from there give their samples 0, 2 and 3, in blocks of 64 (48 outputs)
// rounded up. An even address drops positions 2, 6, 10, ... of the line,
// an odd one 3, 7, 11, ...; the leading sample or two are written whatever
// the count (with a count below 2 they repeat src[0]).
SamplePickScaler CHESS_SSE2_ScaleLine_3_4;

namespace zorl::x86 {

// Samples a sample-picking kernel writes for a source count: whole blocks
// (1/2: count / 32 blocks of 16; 2/3: (count + 24) / 48 blocks of 32; 3/4:
// count / 64 blocks of 48; 11/15: (count + 60) / 120 half blocks of 88).
int32_t ScaleLineOutputs(SamplePickScaler* kernel, int32_t count);

// The ratio kernel choice of the SSE2 scaled conversions, from the luma
// widths: a 720-wide source always takes the cubic-spline scaler; otherwise
// the first of 3/4, 2/3, 5/8 and 1/2 whose ratio the widths meet, else the
// cubic-spline scaler (Super_Scale_Down_Line_XX_CubicSpline_INTEL).
FixedPhaseScaler* ChooseRatioKernel(int32_t srcW, int32_t dstW);

// The ratio class of the fixed-class conversions: (dstW x 256) / srcW, with
// the kernels and source counts of a class. Null kernels: no class.
struct RatioClass {
  int32_t cls = 0;
  SamplePickScaler* luma = nullptr;
  SamplePickScaler* chroma = nullptr;
  int32_t nLuma = 0, nChroma = 0;
};
// is420 adds the class 160 (5/8, taken as 2/3 and cut at the right edge).
RatioClass ChooseRatioClass(int32_t srcW, int32_t dstW, bool is420);

}  // namespace zorl::x86
