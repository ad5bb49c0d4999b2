// SSE2 form of the cubic-spline line scaler. It interpolates at every width
// (the portable scaler takes the nearest sample above 720 outputs) and gives
// the portable spline's bytes wherever both interpolate.
#pragma once

#include <cstdint>
#include <vector>

#include "Lib/convert/line_scalers.h"

// The form's tables (the portable build's positions, the weights narrowed
// to 16 bits) and its workspace, both sized for the widths asked.
struct CubicSplineTablesSSE2 {
  CubicSplineTables wide;
  std::vector<int16_t> uK1, uK2, uK3;  // padded with zero weights to a multiple of 8
  // Workspace: source differences, per output the base sample and the three
  // sums the weights multiply.
  std::vector<int16_t> diff, m1, m2, m3;
  std::vector<uint8_t> base;
};

// Prepares the tables as PrepareCubicSplineTables does (same reuse rule) and
// rescales the line: writes dstW samples, reads srcW.
void ScaleLineCubicSplineSSE2(CubicSplineTablesSSE2& tables, uint8_t* dst, const uint8_t* src, int32_t dstW,
                              int32_t srcW);

// The stand-alone form, destination first; its tables are the calling
// thread's own.
void Super_Scale_Down_Line_XX_CubicSpline_INTEL(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);
