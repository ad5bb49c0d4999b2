// Nearest-sample and cubic-spline line scalers.
#include "Lib/convert/line_scalers.h"

#include <algorithm>
#include <cstddef>

#include "Lib/common/lookup_tables.h"

namespace {

// Outputs above this many samples take the nearest sample: the spline's cost
// is not worth it on lines that wide.
constexpr int32_t kSplineWidthLimit = 720;
// Sources up to this wide are doubled before the nearest-sample pick.
constexpr int32_t kDoublingWidthLimit = 720;

bool TablesFit(int32_t keySrc, int32_t keyDst, int32_t srcW, int32_t dstW) {
  return (keySrc == srcW && keyDst == dstW) || (keySrc == 2 * srcW && keyDst == 2 * dstW);
}

}  // namespace

void PrepareCubicSplineTables(CubicSplineTables& tables, int32_t dstW, int32_t srcW) {
  if (TablesFit(tables.Src_Wo, tables.Dst_Wo, srcW, dstW)) return;
  tables.Src_Wo = srcW;
  tables.Dst_Wo = dstW;
  if (dstW <= 0) return;
  const std::size_t n = static_cast<std::size_t>(dstW);
  tables.Src_Index.resize(n);
  tables.K1.resize(n);
  tables.K2.resize(n);
  tables.K3.resize(n);
  // Centre-aligned: Src_Index + t = (x + 1/2) srcW / dstW - 1/2.
  const int32_t c = (srcW - dstW) / 2;
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t pos = x * srcW + c;
    const int32_t index = pos / dstW;
    const int32_t r = pos - index * dstW;
    const float t = static_cast<float>(r) / static_cast<float>(dstW);
    tables.Src_Index[x] = index;
    tables.K1[x] = static_cast<int32_t>(2184.0f * t);
    tables.K2[x] = static_cast<int32_t>(6553.0f * (t * t));
    tables.K3[x] = static_cast<int32_t>(10922.0f * ((t * t) * t));
  }
}

void InterpolateLineCubicSpline(const CubicSplineTables& tables, uint8_t* dst, const uint8_t* src, int32_t dstW,
                                int32_t srcW) {
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t p = tables.Src_Index[x];
    const int32_t s0 = src[p];
    // Edge repetition: the natural spline of the samples inside the line.
    const int32_t sm1 = p != 0 ? src[p - 1] : s0;
    const int32_t s1 = p + 1 < srcW ? src[p + 1] : s0;
    const int32_t s2 = p + 2 < srcW ? src[p + 2] : s1;
    const int32_t d0 = s0 - sm1;
    const int32_t d1 = s1 - s0;
    const int32_t d2 = s2 - s1;
    const int32_t S = tables.K1[x] * (7 * d0 + 10 * d1 - 2 * d2) + tables.K2[x] * (-4 * d0 + 5 * d1 - d2) +
                      tables.K3[x] * (d0 - 2 * d1 + d2);
    // S / 32,768 rounded to nearest, halves away from zero.
    const int32_t delta = S >= 0 ? (S + 16384) >> 15 : -((16384 - S) >> 15);
    dst[x] = CLIP_BYTE[512 + s0 + delta];
  }
}

void ScaleLineCubicSpline(CubicSplineTables& tables, uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  PrepareCubicSplineTables(tables, dstW, srcW);
  if (dstW <= 0) return;
  if (dstW <= kSplineWidthLimit) {
    InterpolateLineCubicSpline(tables, dst, src, dstW, srcW);
    return;
  }
  for (int32_t x = 0; x < dstW; ++x) dst[x] = src[tables.Src_Index[x]];
}

void Super_Scale_Down_Line_XX_CubicSpline(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  thread_local CubicSplineTables tables;
  ScaleLineCubicSpline(tables, dst, src, dstW, srcW);
}

void scale_x2_lin(const uint8_t* src, uint8_t* dst, int32_t len) {
  for (int32_t k = 0; k < len; ++k) {
    const int32_t left = src[k > 0 ? k - 1 : 0];
    dst[2 * k] = static_cast<uint8_t>((left + src[k] + 1) >> 1);
    dst[2 * k + 1] = src[k];
  }
}

void ScaleComp(const uint8_t* src, uint8_t* dst, int32_t len, int32_t count, const uint16_t* table) {
  if (len <= 0 || count <= 0) return;
  thread_local std::vector<uint8_t> work;
  const std::size_t doubled = 2 * static_cast<std::size_t>(len);
  if (work.size() < doubled) work.resize(doubled);
  scale_x2_lin(src, work.data(), len);
  // A position past the doubled line (only from a table built for other
  // widths) takes its last sample rather than memory beyond it.
  const std::size_t last = doubled - 1;
  for (int32_t i = 0; i < count; ++i) dst[i] = work[std::min<std::size_t>(table[i], last)];
}

void ScaleSingleLineYUV(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                        uint8_t* dstV, int32_t W, int32_t N) {
  struct PositionTable {
    int32_t dstWidth = -1;
    int32_t srcWidth = -1;
    bool doubled = false;
    std::vector<uint16_t> sc;
  };
  thread_local PositionTable table;
  const bool doubled = W <= kDoublingWidthLimit;
  // The path is part of the key: positions on the doubled line are in half
  // samples and must never be read as whole ones.
  const bool fits = table.doubled == doubled && TablesFit(table.srcWidth, table.dstWidth, W, N);
  if (!fits) {
    table.dstWidth = N;
    table.srcWidth = W;
    table.doubled = doubled;
    table.sc.clear();
    if (N > 0) {
      const int32_t entries = doubled ? 2 * N : N;
      const int32_t scale = doubled ? 2 * W : W;
      table.sc.resize(static_cast<std::size_t>(entries));
      for (int32_t i = 0; i < entries; ++i) {
        const int32_t pos = (i * scale + N / 2 - 1) / N;
        table.sc[i] = static_cast<uint16_t>(std::max(pos, 0));
      }
    }
  }
  if (N <= 0) return;
  const uint16_t* sc = table.sc.data();
  if (doubled) {
    ScaleComp(srcY, dstY, W, N, sc);
    ScaleComp(srcU, dstU, W >> 1, N >> 1, sc);
    ScaleComp(srcV, dstV, W >> 1, N >> 1, sc);
    return;
  }
  const int32_t half = N >> 1;
  // Enlarging more than twice, the rounding of the last positions lands one
  // past the line (and chroma, read at the luma positions, past its half
  // line); the last sample stands in.
  const int32_t lastLuma = W - 1;
  const int32_t lastChroma = std::max((W >> 1) - 1, 0);
  for (int32_t i = 0; i < half; ++i) {
    const int32_t c = std::min<int32_t>(sc[i], lastChroma);
    dstY[i] = srcY[std::min<int32_t>(sc[i], lastLuma)];
    dstU[i] = srcU[c];
    dstV[i] = srcV[c];
  }
  for (int32_t i = half; i < N; ++i) dstY[i] = srcY[std::min<int32_t>(sc[i], lastLuma)];
}
