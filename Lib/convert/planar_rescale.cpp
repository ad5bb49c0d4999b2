// Planar rescaling: the field rule and nearest-line mapping of the picture
// loader's rescalers, and the unpitched forms that map line pairs.
#include "Lib/convert/planar_rescale.h"

#include <algorithm>
#include <cstddef>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/line_scalers.h"

namespace {

// Destinations more than this many lines taller than the source are
// enlarged by the 4:2:0 rescaler; closer heights are copied line for line.
constexpr int32_t kEnlargeMargin = 16;

struct Plane {
  const uint8_t* base;
  std::ptrdiff_t pitch;
  const uint8_t* Line(int32_t n) const { return base + static_cast<std::ptrdiff_t>(n) * pitch; }
};
struct OutPlane {
  uint8_t* base;
  std::ptrdiff_t pitch;
  uint8_t* Line(int32_t n) const { return base + static_cast<std::ptrdiff_t>(n) * pitch; }
};

// One picture's lines: luma widths first, then chroma at half of them, all
// through the call's own tables.
struct LineScaler {
  CubicSplineTables tables;
  int32_t srcW;
  int32_t dstW;
  void Luma(uint8_t* dst, const uint8_t* src) { ScaleLineCubicSpline(tables, dst, src, dstW, srcW); }
  void Chroma(uint8_t* dst, const uint8_t* src) { ScaleLineCubicSpline(tables, dst, src, dstW >> 1, srcW >> 1); }
};

// Field rule: a source exactly twice as tall as the destination is read one
// field only, every other stored line.
struct Source {
  Plane y, u, v;
  int32_t height;  // lines of the effective source
};
Source ApplyFieldRule(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, int32_t srcH, int32_t dstH,
                      int32_t srcPitch) {
  int32_t pitch = srcPitch;
  int32_t height = srcH;
  if (srcH == 2 * dstH) {
    pitch = 2 * srcPitch;
    height = srcH / 2;
  }
  const std::ptrdiff_t chromaPitch = pitch >> 1;
  return Source{{srcY, pitch}, {srcU, chromaPitch}, {srcV, chromaPitch}, height};
}

}  // namespace

void C_YUV420ToYUV420H(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t srcPitch) {
  const Source s = ApplyFieldRule(srcY, srcU, srcV, srcH, dstH, srcPitch);
  if (dstH <= 0 || s.height <= 0) return;
  const int32_t H = s.height;
  const OutPlane y{dstY, dstW};
  const OutPlane u{dstU, dstW >> 1};
  const OutPlane v{dstV, dstW >> 1};
  LineScaler scale{{}, srcW, dstW};
  const int32_t pairs = dstH >> 1;
  const bool enlarge = dstH > H + kEnlargeMargin;
  // Line for line, a destination taller than the source repeats the last
  // source line rather than reading what follows the picture.
  const int32_t lastLuma = H - 1;
  const int32_t lastChroma = std::max((H >> 1) - 1, 0);
  auto lumaSource = [&](int32_t k) { return enlarge ? (k * H) / dstH : std::min(k, lastLuma); };
  auto chromaSource = [&](int32_t i) { return enlarge ? (i * H) / dstH : std::min(i, lastChroma); };
  for (int32_t i = 0; i < pairs; ++i) {
    scale.Luma(y.Line(2 * i), s.y.Line(lumaSource(2 * i)));
    scale.Luma(y.Line(2 * i + 1), s.y.Line(lumaSource(2 * i + 1)));
    scale.Chroma(u.Line(i), s.u.Line(chromaSource(i)));
    scale.Chroma(v.Line(i), s.v.Line(chromaSource(i)));
  }
  // An odd height's last luma line is part of the picture too.
  if (dstH & 1) scale.Luma(y.Line(dstH - 1), s.y.Line(lumaSource(dstH - 1)));
}

void C_YUV422ToYUV422H(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t srcPitch) {
  const Source s = ApplyFieldRule(srcY, srcU, srcV, srcH, dstH, srcPitch);
  if (dstH <= 0 || s.height <= 0) return;
  const int32_t H = s.height;
  const OutPlane y{dstY, dstW};
  const OutPlane u{dstU, dstW >> 1};
  const OutPlane v{dstV, dstW >> 1};
  LineScaler scale{{}, srcW, dstW};
  for (int32_t k = 0; k < dstH; ++k) {
    const int32_t line = H == dstH ? k : (k * H) / dstH;
    scale.Luma(y.Line(k), s.y.Line(line));
    scale.Chroma(u.Line(k), s.u.Line(line));
    scale.Chroma(v.Line(k), s.v.Line(line));
  }
}

void C_YUV420ToYUV420S_2Lines_XX(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                                 uint8_t* dstU, uint8_t* dstV, int32_t srcW, int32_t dstW) {
  Super_Scale_Down_Line_XX_CubicSpline(dstY, srcY, dstW, srcW);
  Super_Scale_Down_Line_XX_CubicSpline(dstY + dstW, srcY + srcW, dstW, srcW);
  Super_Scale_Down_Line_XX_CubicSpline(dstU, srcU, dstW / 2, srcW / 2);
  Super_Scale_Down_Line_XX_CubicSpline(dstV, srcV, dstW / 2, srcW / 2);
}

void C_YUV422ToYUV422S_Line_XX(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                               uint8_t* dstU, uint8_t* dstV, int32_t srcW, int32_t dstW) {
  Super_Scale_Down_Line_XX_CubicSpline(dstY, srcY, dstW, srcW);
  Super_Scale_Down_Line_XX_CubicSpline(dstU, srcU, dstW / 2, srcW / 2);
  Super_Scale_Down_Line_XX_CubicSpline(dstV, srcV, dstW / 2, srcW / 2);
}

void C_YUV420ToYUV420S(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  if (dstH <= 0 || srcH <= 0) return;
  const Plane sy{srcY, srcW}, su{srcU, srcW / 2}, sv{srcV, srcW / 2};
  const OutPlane y{dstY, dstW}, u{dstU, dstW / 2}, v{dstV, dstW / 2};
  LineScaler scale{{}, srcW, dstW};
  const int32_t pairs = (dstH + 1) / 2;
  for (int32_t j = 0; j < pairs; ++j) {
    const int32_t L = (2 * j * srcH) / dstH;
    const int32_t Lc = (j * srcH) / dstH;
    scale.Luma(y.Line(2 * j), sy.Line(L));
    // The pair's second line stays inside both pictures: the last source
    // line stands in for the one past it, and an odd height ends on the
    // first line of its last pair.
    if (2 * j + 1 < dstH) scale.Luma(y.Line(2 * j + 1), sy.Line(std::min(L + 1, srcH - 1)));
    scale.Chroma(u.Line(j), su.Line(Lc));
    scale.Chroma(v.Line(j), sv.Line(Lc));
  }
}

void C_YUV422ToYUV422S(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  if (dstH <= 0 || srcH <= 0) return;
  const Plane sy{srcY, srcW}, su{srcU, srcW / 2}, sv{srcV, srcW / 2};
  const OutPlane y{dstY, dstW}, u{dstU, dstW / 2}, v{dstV, dstW / 2};
  LineScaler scale{{}, srcW, dstW};
  for (int32_t k = 0; k < dstH; ++k) {
    const int32_t L = (k * srcH) / dstH;
    scale.Luma(y.Line(k), sy.Line(L));
    scale.Chroma(u.Line(k), su.Line(L));
    scale.Chroma(v.Line(k), sv.Line(L));
  }
}
