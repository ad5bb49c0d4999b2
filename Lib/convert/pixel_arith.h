// Integer BT.601 arithmetic and plane fills shared by the conversion kernels.
//
// Studio-range YUV against full-range RGB, in the fixed-point form every
// converter must reproduce bit for bit: no rounding terms, arithmetic shifts,
// and clamping through CLIP_BYTE (which an instance initialisation fills).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"

namespace zorl::convert {

// Margin black of the input converters: Y = 0, U = V = 128.
constexpr uint8_t kMarginLuma = 0;
constexpr uint8_t kMarginChroma = 128;

inline uint8_t Clip(int32_t v) { return CLIP_BYTE[512 + v]; }

struct Rgb {
  uint8_t r, g, b;
};

inline Rgb YuvToRgb(int32_t y, int32_t u, int32_t v) {
  const int32_t c = 297 * (y - 16);
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  return Rgb{Clip((c + 408 * e) >> 8), Clip((c - 100 * d - 208 * e) >> 8), Clip((c + 516 * d) >> 8)};
}

// The luma of one pixel, clamped.
inline uint8_t RgbToY(int32_t r, int32_t g, int32_t b) { return Clip(((66 * r + 129 * g + 25 * b) >> 8) + 16); }
// The chroma differences of one pixel, before the 128 offset.
inline int32_t RgbToU(int32_t r, int32_t g, int32_t b) { return (-38 * r - 74 * g + 112 * b) >> 8; }
inline int32_t RgbToV(int32_t r, int32_t g, int32_t b) { return (112 * r - 94 * g - 18 * b) >> 8; }

inline int32_t Mean2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// Chroma of a block by the mean of its components: U, V of the averaged
// R, G, B.
inline void ChromaOfMean(int32_t r, int32_t g, int32_t b, uint8_t* u, uint8_t* v) {
  *u = Clip(RgbToU(r, g, b) + 128);
  *v = Clip(RgbToV(r, g, b) + 128);
}

// Chroma of a 2 x 2 block by the mean of its four chroma differences.
inline uint8_t ChromaOfFour(int32_t sum) { return Clip((sum + 514) >> 2); }

// Whole-plane margin fill through the shared fill slot: the Y plane to 0
// and both chroma planes to 128, chroma bytes as the layout sizes them.
inline void FillPlanes(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaBytes, int32_t chromaBytes) {
  if (lumaBytes > 0) memset_kyr(y, kMarginLuma, lumaBytes);
  if (chromaBytes > 0) {
    memset_kyr(u, kMarginChroma, chromaBytes);
    memset_kyr(v, kMarginChroma, chromaBytes);
  }
}
inline void FillPlanes420(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeW, int32_t planeH) {
  FillPlanes(y, u, v, planeW * planeH, planeW * planeH / 4);
}
inline void FillPlanes422(uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeW, int32_t planeH) {
  FillPlanes(y, u, v, planeW * planeH, planeW * planeH / 2);
}

// The two triggers of the margin fill. Both see the picture size already
// bounded by the planes.
inline bool InequalityTest(int32_t planeW, int32_t planeH, int32_t width, int32_t height) {
  return planeW != width || planeH != height;
}
inline bool ShortfallTest(int32_t planeW, int32_t planeH, int32_t width, int32_t height) {
  return width < planeW || height < planeH;
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// What an input converter may write: the picture cut to the planes, so a
// source larger than the coded size never writes past them.
struct InputArea {
  int32_t width;
  int32_t height;
};
inline InputArea BoundInput(int32_t planeW, int32_t planeH, int32_t width, int32_t height) {
  return {Min(width, planeW), Min(height, planeH)};
}

}  // namespace zorl::convert
