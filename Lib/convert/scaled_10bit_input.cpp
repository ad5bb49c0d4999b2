// 10-bit packed 4:2:2 (CrYCbY) to 8-bit planar 4:2:0 and 4:2:2 with
// scaling: the 10-bit line converters, then the line scalers. Vertically a
// taller source is cut (every other line when twice as tall) and a shorter
// one is followed by black lines (luma 0, chroma 128).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/line_scalers.h"

namespace {

constexpr uint8_t kFillLuma = 0;
constexpr uint8_t kFillChroma = 128;

uint8_t* Line(uint8_t* p, int64_t line, int64_t pitch) { return p + line * pitch; }

struct Scratch {
  explicit Scratch(int32_t srcW)
      : luma(2 * static_cast<size_t>(srcW) + 16), u(static_cast<size_t>(srcW) / 2 + 16), v(u.size()) {}
  std::vector<uint8_t> luma, u, v;
};

void FillBelow(uint8_t* Y, uint8_t* U, uint8_t* V, int32_t first, int32_t dstW, int32_t dstH, int chromaShift) {
  const int32_t cW = dstW / 2;
  for (int32_t r = first; r < dstH; ++r) {
    std::memset(Line(Y, r, dstW), kFillLuma, static_cast<size_t>(dstW));
    if (cW > 0) {
      std::memset(Line(U, r >> chromaShift, cW), kFillChroma, static_cast<size_t>(cW));
      std::memset(Line(V, r >> chromaShift, cW), kFillChroma, static_cast<size_t>(cW));
    }
  }
}

bool Nothing(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  return srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0;
}

}  // namespace

void C_CrYCbYToYUV422S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                       int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t count = std::min(srcH, dstH);
  const int32_t cW = dstW / 2;
  Scratch s(srcW);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* line = src + k * step;
    if (srcW == dstW) {
      CrYCbYToYUV420_line(line, Line(Y, k, dstW), Line(U, k, cW), Line(V, k, cW), srcW);
      continue;
    }
    CrYCbYToYUV420_line(line, s.luma.data(), s.u.data(), s.v.data(), srcW);
    ScaleSingleLineYUV(s.luma.data(), s.u.data(), s.v.data(), Line(Y, k, dstW), Line(U, k, cW), Line(V, k, cW), srcW,
                       dstW);
  }
  if (srcH < dstH) FillBelow(Y, U, V, count, dstW, dstH, 0);
}

// Pair k: source lines a and a + step into luma lines 2k, 2k + 1 and chroma
// line k (the chroma of the first line). The first luma line goes through
// the cubic-spline scaler, the second with the chroma through the
// nearest-sample scaler.
void C_CrYCbYToYUV420S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                       int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t pairs = std::min(srcH, dstH) / 2;
  const int32_t cW = dstW / 2;
  Scratch s(srcW);
  for (int32_t k = 0; k < pairs; ++k) {
    const uint8_t* a = src + 2 * k * step;
    uint8_t* u = Line(U, k, cW);
    uint8_t* v = Line(V, k, cW);
    if (srcW == dstW) {
      CrYCbYToYUV420_line420(a, Line(Y, 2 * k, dstW), u, v, static_cast<int32_t>(step), srcW);
      continue;
    }
    uint8_t* ya = s.luma.data();
    CrYCbYToYUV420_line420(a, ya, s.u.data(), s.v.data(), static_cast<int32_t>(step), srcW);
    Super_Scale_Down_Line_XX_CubicSpline(Line(Y, 2 * k, dstW), ya, dstW, srcW);
    ScaleSingleLineYUV(ya + srcW, s.u.data(), s.v.data(), Line(Y, 2 * k + 1, dstW), u, v, srcW, dstW);
  }
  // Every luma line below the pairs is black, also the one an odd source
  // height leaves without a partner.
  if (srcH < dstH) FillBelow(Y, U, V, 2 * pairs, dstW, dstH, 1);
}
