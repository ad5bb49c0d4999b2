// Line scalers: change the width of one line of 8-bit samples by any ratio.
//
// Two methods. Nearest sample (ScaleSingleLineYUV) picks from a position
// table, on a half-sample grid made by doubling the line when the source is
// 720 samples wide or less. Cubic spline (Super_Scale_Down_Line_XX_CubicSpline)
// interpolates each output from the four nearest source samples with the
// natural cubic spline through them; above 720 outputs it takes the nearest
// sample instead.
//
// Position and weight tables are built once per pair of widths and reused
// for every line of a picture, and for a line at precisely half the widths
// of the last build (chroma after luma). They belong to their caller: a
// rescaling keeps one table object for the whole picture, and the
// stand-alone calls below keep one per thread, so scalings of different
// widths may run at the same time. Tables grow to the widths asked.
#pragma once

#include <cstdint>
#include <vector>

// Widths the receiver asks of the scalers (its largest output line); the
// tables grow beyond it when asked, this is only the figure tests use.
constexpr int32_t kLargestScaledWidth = 4928;

// Positions and weights of the cubic-spline scaler for one pair of widths.
// K1, K2, K3 are the weights of the fractional position t, scaled by 32,768:
// 2,184 t, 6,553 t^2 and 10,922 t^3 (32,768 / 15, / 5, / 3).
struct CubicSplineTables {
  int32_t Src_Wo = 0;  // source width of the last build
  int32_t Dst_Wo = 0;  // destination width of the last build
  std::vector<int32_t> Src_Index;
  std::vector<int32_t> K1;
  std::vector<int32_t> K2;
  std::vector<int32_t> K3;
};

// Rebuilds the tables unless (srcW, dstW) or (2 srcW, 2 dstW) are the widths
// of the last build. A dstW of 0 or less takes the widths as keys and builds
// nothing.
void PrepareCubicSplineTables(CubicSplineTables& tables, int32_t dstW, int32_t srcW);

// The scaler over the caller's tables: cubic spline for dstW of 720 or
// less, nearest sample above. Writes dstW samples, reads srcW. Samples are
// clamped through CLIP_BYTE, so a codec instance (or the process state) has
// been initialised before.
void ScaleLineCubicSpline(CubicSplineTables& tables, uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);

// The spline alone at every width, over tables already prepared for
// (dstW, srcW): what the processor forms compute.
void InterpolateLineCubicSpline(const CubicSplineTables& tables, uint8_t* dst, const uint8_t* src, int32_t dstW,
                                int32_t srcW);

// The stand-alone scaler: destination first, destination width first. Its
// tables are the calling thread's own.
void Super_Scale_Down_Line_XX_CubicSpline(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW);

// Doubles a line by linear interpolation: out[2k + 1] = src[k] and out[2k]
// the rounded mean of src[k - 1] and src[k] (out[0] = src[0]). Writes
// 2 x len samples.
void scale_x2_lin(const uint8_t* src, uint8_t* dst, int32_t len);

// Doubles the source line (len samples) and picks count samples from the
// doubled line by the position table (count entries).
void ScaleComp(const uint8_t* src, uint8_t* dst, int32_t len, int32_t count, const uint16_t* table);

// Nearest-sample rescale of a luma line of W samples to N and of its two
// chroma lines (W / 2 to N / 2). Sources of 720 samples or less are doubled
// first (half-sample positions); wider ones are sampled directly. Writes N
// luma and N / 2 samples per chroma line. Its position table is the calling
// thread's own, keyed by both widths and the path that built it.
void ScaleSingleLineYUV(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                        uint8_t* dstV, int32_t W, int32_t N);
