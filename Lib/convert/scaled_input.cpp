// UYVY to planar 4:2:0 and 4:2:2 with arbitrary-ratio scaling, portable.
#include "Lib/convert/scaled_input.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Lib/convert/line_scalers.h"

namespace zorl::convert {

int32_t NearestSourceLine(int32_t r, int32_t srcH, int32_t dstH) {
  const int64_t line = static_cast<int64_t>(srcH) * r / dstH;
  return static_cast<int32_t>(std::min<int64_t>(line, srcH - 1));
}

void SourceLinePair(int32_t i, int32_t srcH, int32_t dstH, int32_t* a, int32_t* b) {
  if (srcH == dstH) {
    *a = 2 * i;
    *b = 2 * i + 1;
  } else if (srcH == 2 * dstH) {
    *a = 4 * i;
    *b = 4 * i + 2;
  } else {
    *a = NearestSourceLine(2 * i, srcH, dstH);
    *b = *a + 1;
  }
  *b = std::min(*b, srcH - 1);
}

}  // namespace zorl::convert

namespace {

using zorl::convert::NearestSourceLine;
using zorl::convert::SourceLinePair;

// Sources exactly this wide scaled wider than kLineConverterMinDst take the
// line-converter path (the capture width of standard-definition video).
constexpr int32_t kLineConverterSrcW = 720;
constexpr int32_t kLineConverterMinDst = 320;

constexpr uint8_t kFillLuma = 0;
constexpr uint8_t kFillChroma = 128;

uint8_t Mean(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

const uint8_t* Line(const uint8_t* p, int64_t line, int64_t pitch) { return p + line * pitch; }
uint8_t* Line(uint8_t* p, int64_t line, int64_t pitch) { return p + line * pitch; }

// The scratch lines of one call, sized for its source width.
struct Scratch {
  explicit Scratch(int32_t srcW)
      : luma(2 * static_cast<size_t>(srcW) + 16), u(static_cast<size_t>(srcW) / 2 + 16), v(u.size()) {}
  std::vector<uint8_t> luma;  // two lines, the second at +srcW
  std::vector<uint8_t> u, v;
};

// Luma of every pixel of the line; chroma of every whole pair (the half
// pair of an odd width has no V byte inside the line).
void SplitLine(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcW) {
  for (int32_t x = 0; x < srcW; ++x) y[x] = s[2 * x + 1];
  for (int32_t g = 0; g < srcW / 2; ++g) {
    u[g] = s[4 * g];
    v[g] = s[4 * g + 2];
  }
}

void SplitLinePair(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v,
                   int32_t srcW) {
  for (int32_t x = 0; x < srcW; ++x) {
    ya[x] = a[2 * x + 1];
    yb[x] = b[2 * x + 1];
  }
  for (int32_t g = 0; g < srcW / 2; ++g) {
    u[g] = Mean(a[4 * g], b[4 * g]);
    v[g] = Mean(a[4 * g + 2], b[4 * g + 2]);
  }
}

// Chroma lines of a one-pixel source hold no sample to scale from.
void ScaleChroma(uint8_t* dst, const uint8_t* src, int32_t dstC, int32_t srcC) {
  if (dstC <= 0) return;
  if (srcC <= 0) {
    std::memset(dst, kFillChroma, static_cast<size_t>(dstC));
    return;
  }
  Super_Scale_Down_Line_XX_CubicSpline(dst, src, dstC, srcC);
}

void RowPair(Scratch& s, const uint8_t* a, const uint8_t* b, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
             int32_t srcW, int32_t dstW) {
  uint8_t* ya = s.luma.data();
  uint8_t* yb = ya + srcW;
  SplitLinePair(a, b, ya, yb, s.u.data(), s.v.data(), srcW);
  Super_Scale_Down_Line_XX_CubicSpline(y0, ya, dstW, srcW);
  if (y1 != nullptr) Super_Scale_Down_Line_XX_CubicSpline(y1, yb, dstW, srcW);
  ScaleChroma(u, s.u.data(), dstW / 2, srcW / 2);
  ScaleChroma(v, s.v.data(), dstW / 2, srcW / 2);
}

bool Nothing(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  return srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0;
}

// Black lines rows first..dstH-1 of a picture whose chroma lines serve
// `chromaShift` (1: two luma lines each, 0: one).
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

}  // namespace

void C_UYVYToYUV420S_2Lines_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t dstW,
                               int32_t lineOffset) {
  if (srcW <= 0 || dstW <= 0) return;
  Scratch s(srcW);
  RowPair(s, src, src + lineOffset, Y, Y + dstW, U, V, srcW, dstW);
}

// Row pair i takes source lines A and B: 2i and 2i + 1 for equal heights,
// 4i and 4i + 2 for a source twice as tall, otherwise L = (2i srcH) / dstH
// and L + 1. No line past the source is read (the last line stands in) and
// an odd dstH ends with a single luma row.
void C_UYVYToYUV420S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                     int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (srcW == kLineConverterSrcW && dstW > kLineConverterMinDst) {
    C_UYVYToYUV420S_Ex(src, Y, U, V, srcW, srcH, dstW, dstH, srcPitch);
    return;
  }
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  Scratch s(srcW);
  const int32_t cW = dstW / 2;
  for (int32_t i = 0; 2 * i < dstH; ++i) {
    int32_t a, b;
    SourceLinePair(i, srcH, dstH, &a, &b);
    uint8_t* y1 = 2 * i + 1 < dstH ? Line(Y, 2 * i + 1, dstW) : nullptr;
    RowPair(s, Line(src, a, srcPitch), Line(src, b, srcPitch), Line(Y, 2 * i, dstW), y1, Line(U, i, cW),
            Line(V, i, cW), srcW, dstW);
  }
}

void C_UYVYToYUV420S_Ex(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                        int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t pairs = std::min(srcH, dstH) / 2;
  const int32_t cW = dstW / 2;
  Scratch s(srcW);
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* a = src + 2 * i * step;
    uint8_t* u = Line(U, i, cW);
    uint8_t* v = Line(V, i, cW);
    if (srcW == dstW) {
      UYVYToYUV420_line420(a, Line(Y, 2 * i, dstW), u, v, static_cast<int32_t>(step), srcW);
      if (srcW & 1) {  // the converter takes whole pairs: the last column's luma
        Line(Y, 2 * i, dstW)[srcW - 1] = a[2 * srcW - 1];
        Line(Y, 2 * i + 1, dstW)[srcW - 1] = a[step + 2 * srcW - 1];
      }
      continue;
    }
    uint8_t* ya = s.luma.data();
    UYVYToYUV420_line420(a, ya, s.u.data(), s.v.data(), static_cast<int32_t>(step), srcW);
    if (srcW & 1) {
      ya[srcW - 1] = a[2 * srcW - 1];
      ya[2 * srcW - 1] = a[step + 2 * srcW - 1];
    }
    Super_Scale_Down_Line_XX_CubicSpline(Line(Y, 2 * i, dstW), ya, dstW, srcW);
    ScaleSingleLineYUV(ya + srcW, s.u.data(), s.v.data(), Line(Y, 2 * i + 1, dstW), u, v, srcW, dstW);
  }
  // Every row below the converted pairs is black (an odd last source line
  // gives no pair of its own).
  if (srcH < dstH) FillBelow(Y, U, V, 2 * pairs, dstW, dstH, 1);
}

void C_UYVYToYUV422S_Line_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t dstW) {
  if (srcW <= 0 || dstW <= 0) return;
  Scratch s(srcW);
  SplitLine(src, s.luma.data(), s.u.data(), s.v.data(), srcW);
  Super_Scale_Down_Line_XX_CubicSpline(Y, s.luma.data(), dstW, srcW);
  ScaleChroma(U, s.u.data(), dstW / 2, srcW / 2);
  ScaleChroma(V, s.v.data(), dstW / 2, srcW / 2);
}

// Destination line r from source line r (equal heights), 2r (twice as
// tall) or, for any other heights, the nearest line above (srcH r) / dstH.
void C_UYVYToYUV422S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                     int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (srcW == kLineConverterSrcW && dstW > kLineConverterMinDst) {
    C_UYVYToYUV422S_Ex(src, Y, U, V, srcW, srcH, dstW, dstH, srcPitch);
    return;
  }
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int32_t cW = dstW / 2;
  for (int32_t r = 0; r < dstH; ++r) {
    const int32_t line = srcH == dstH ? r : srcH == 2 * dstH ? 2 * r : NearestSourceLine(r, srcH, dstH);
    C_UYVYToYUV422S_Line_XX(Line(src, line, srcPitch), Line(Y, r, dstW), Line(U, r, cW), Line(V, r, cW), srcW,
                            dstW);
  }
}

void C_UYVYToYUV422S_Ex(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                        int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t count = std::min(srcH, dstH);
  const int32_t cW = dstW / 2;
  Scratch s(srcW);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* line = src + k * step;
    uint8_t* y = Line(Y, k, dstW);
    if (srcW == dstW) {
      UYVYToYUV420_line(line, y, Line(U, k, cW), Line(V, k, cW), srcW);
      if (srcW & 1) y[srcW - 1] = line[2 * srcW - 1];
      continue;
    }
    UYVYToYUV420_line(line, s.luma.data(), s.u.data(), s.v.data(), srcW);
    if (srcW & 1) s.luma[srcW - 1] = line[2 * srcW - 1];
    ScaleSingleLineYUV(s.luma.data(), s.u.data(), s.v.data(), y, Line(U, k, cW), Line(V, k, cW), srcW, dstW);
  }
  if (srcH < dstH) FillBelow(Y, U, V, count, dstW, dstH, 0);
}
