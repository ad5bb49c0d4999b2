// Planar YUV out to RGB32, RGB24 and bottom-up BMP24, and the scaled UYVY
// to BMP24 conversion.
//
// Each pixel pair shares one U and V; an odd last pixel or line is left
// alone. The kernels convert at most min(rows, srcRows) lines, so a
// destination that holds fewer lines than the source planes gets the top of
// the picture and nothing beyond its own rows.
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/pixel_arith.h"

namespace {

using namespace zorl::convert;

enum class RgbLayout { kRGB32, kRGB24, kBGR24 };

template <RgbLayout L>
constexpr int kBytes = L == RgbLayout::kRGB32 ? 4 : 3;

template <RgbLayout L>
inline void Store(uint8_t* d, Rgb c) {
  if constexpr (L == RgbLayout::kRGB32) {
    d[0] = 0;
    d[1] = c.r;
    d[2] = c.g;
    d[3] = c.b;
  } else if constexpr (L == RgbLayout::kRGB24) {
    d[0] = c.r;
    d[1] = c.g;
    d[2] = c.b;
  } else {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}

template <RgbLayout L>
void ConvertLine(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t width) {
  for (int32_t k = 0; k < width / 2; ++k) {
    Store<L>(d + (2 * k) * kBytes<L>, YuvToRgb(y[2 * k], u[k], v[k]));
    Store<L>(d + (2 * k + 1) * kBytes<L>, YuvToRgb(y[2 * k + 1], u[k], v[k]));
  }
}

// lines: how many source lines to convert; line l goes to destination row
// l (top-down) or lines - 1 - l (bottom-up). chromaShift 1 for 4:2:0.
template <RgbLayout L>
void PlanarToRgb(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t lumaPitch,
                 int32_t chromaPitch, int32_t lines, int32_t width, int32_t dstPitch, int chromaShift,
                 bool bottomUp) {
  for (int32_t l = 0; l < lines; ++l) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> chromaShift) * chromaPitch;
    const int32_t row = bottomUp ? lines - 1 - l : l;
    ConvertLine<L>(Y + static_cast<ptrdiff_t>(l) * lumaPitch, U + c, V + c,
                   dst + static_cast<ptrdiff_t>(row) * dstPitch, width);
  }
}

// The 4:2:0 kernels convert whole line pairs.
int32_t PairLines(int32_t rows, int32_t srcRows) { return Min(rows, srcRows) / 2 * 2; }

}  // namespace

void C_YUV420ToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                     int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToRgb<RgbLayout::kRGB32>(y, u, v, dst, srcPitch, srcPitch >> 1, PairLines(rows, srcRows), width, dstPitch, 1,
                                 false);
}

void C_YUV420ToRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                     int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToRgb<RgbLayout::kRGB24>(y, u, v, dst, srcPitch, srcPitch >> 1, PairLines(rows, srcRows), width, dstPitch, 1,
                                 false);
}

// Planes read as consecutive rows of `width` luma and width/2 chroma bytes.
void C_YUV422ToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                     int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  (void)srcPitch;
  PlanarToRgb<RgbLayout::kRGB32>(y, u, v, dst, width, width / 2, Min(rows, srcRows), width, dstPitch, 0, false);
}

// Bottom-up: source line 0 goes to the last destination row written, which
// is row srcRows - 1 when the destination holds the whole picture and row
// rows - 1 when it holds fewer lines.
void C_YUV420ToBMP24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                     int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToRgb<RgbLayout::kBGR24>(y, u, v, dst, srcPitch, srcPitch >> 1, PairLines(rows, srcRows), width, dstPitch, 1,
                                 true);
}

void C_YUV422ToBMP24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                     int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToRgb<RgbLayout::kBGR24>(y, u, v, dst, srcPitch, srcPitch >> 1, Min(rows, srcRows), width, dstPitch, 0, true);
}

// Nearest-sample scaling of a UYVY picture (srcH rows of srcW pixels, pitch
// 2 x srcW) into a bottom-up BMP24 of dstW x dstH; only the first field's
// rows are sampled.
void C_UYVYToBMP24S(const uint8_t* src, uint8_t* dst, int32_t dstW, int32_t dstH, int32_t srcW, int32_t srcH,
                    int32_t dstPitch) {
  if (dstW <= 0 || dstH <= 0 || srcW < 2 || srcH <= 0) return;
  const int64_t rowBytes = 2 * static_cast<int64_t>(srcW);
  // The last whole pixel pair of a row: an odd last pixel has no chroma.
  const int64_t lastQuad = (rowBytes / 4 - 1) * 4;
  for (int32_t r = 0; r < dstH; ++r) {
    const int64_t srcRow = (static_cast<int64_t>(r) * srcH / dstH) & ~int64_t{1};
    const uint8_t* s = src + srcRow * rowBytes;
    uint8_t* d = dst + static_cast<ptrdiff_t>(dstH - 1 - r) * dstPitch;
    for (int32_t c = 0; c < dstW; ++c, d += 3) {
      const int64_t b = static_cast<int64_t>(c) * rowBytes / dstW;
      int64_t quad = b & ~int64_t{3};
      if (quad > lastQuad) quad = lastQuad;
      const Rgb px = YuvToRgb(s[(b & ~int64_t{1}) + 1], s[quad], s[quad + 2]);
      d[0] = px.b;
      d[1] = px.g;
      d[2] = px.r;
    }
  }
}
