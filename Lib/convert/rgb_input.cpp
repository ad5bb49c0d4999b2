// RGB32, RGB24, BMP24, BMP32 and RGB565 pictures in to 4:2:0 or 4:2:2
// planes.
//
// 4:2:0 planes take 2 x 2 blocks, 4:2:2 planes pixel pairs; an odd last
// pixel or line is left to the margin. The picture is cut to the planes, and
// a bottom-up source taller than the planes gives its top planeH lines.
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/pixel_arith.h"

namespace {

using namespace zorl::convert;

struct Px {
  int32_t r, g, b;
};

enum class Src { kRGB32, kRGB24, kBGR24, kBGRA32, kRGB565 };

template <Src S>
inline Px Read(const uint8_t* row, int32_t x) {
  if constexpr (S == Src::kRGB32) {
    const uint8_t* p = row + 4 * x;
    return {p[1], p[2], p[3]};
  } else if constexpr (S == Src::kRGB24) {
    const uint8_t* p = row + 3 * x;
    return {p[0], p[1], p[2]};
  } else if constexpr (S == Src::kBGR24) {
    const uint8_t* p = row + 3 * x;
    return {p[2], p[1], p[0]};
  } else if constexpr (S == Src::kBGRA32) {
    const uint8_t* p = row + 4 * x;
    return {p[2], p[1], p[0]};
  } else {
    // Little-endian 5-6-5, widened by shifting without filling low bits.
    const uint32_t w = row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
    return {static_cast<int32_t>((w >> 11) & 31) << 3, static_cast<int32_t>((w >> 5) & 63) << 2,
            static_cast<int32_t>(w & 31) << 3};
  }
}

inline uint8_t Luma(Px p) { return RgbToY(p.r, p.g, p.b); }

enum class Chroma { kMeanOfComponents, kMeanOfChroma };

// Source row of picture line `line`: top-down, or bottom-up (line 0 is the
// last stored row of the `height` stored rows).
inline const uint8_t* SourceRow(const uint8_t* src, int32_t line, int32_t height, int32_t srcPitch, bool bottomUp) {
  const int32_t stored = bottomUp ? height - 1 - line : line;
  return src + static_cast<ptrdiff_t>(stored) * srcPitch;
}

// 2 x 2 blocks into 4:2:0 planes: a.height / 2 line pairs of a.width / 2
// column pairs, picture line l to luma row l.
template <Src S, Chroma C>
void BlocksTo420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, InputArea a, int32_t height,
                 int32_t srcPitch, bool bottomUp) {
  const int32_t cPitch = planeW / 2;
  for (int32_t k = 0; k < a.height / 2; ++k) {
    const uint8_t* s0 = SourceRow(src, 2 * k, height, srcPitch, bottomUp);
    const uint8_t* s1 = SourceRow(src, 2 * k + 1, height, srcPitch, bottomUp);
    uint8_t* y0 = Y + static_cast<ptrdiff_t>(2 * k) * planeW;
    uint8_t* y1 = y0 + planeW;
    uint8_t* u = U + static_cast<ptrdiff_t>(k) * cPitch;
    uint8_t* v = V + static_cast<ptrdiff_t>(k) * cPitch;
    for (int32_t j = 0; j < a.width / 2; ++j) {
      const Px p[4] = {Read<S>(s0, 2 * j), Read<S>(s0, 2 * j + 1), Read<S>(s1, 2 * j), Read<S>(s1, 2 * j + 1)};
      y0[2 * j] = Luma(p[0]);
      y0[2 * j + 1] = Luma(p[1]);
      y1[2 * j] = Luma(p[2]);
      y1[2 * j + 1] = Luma(p[3]);
      if constexpr (C == Chroma::kMeanOfComponents) {
        ChromaOfMean(Mean2(Mean2(p[0].r, p[1].r), Mean2(p[2].r, p[3].r)),
                     Mean2(Mean2(p[0].g, p[1].g), Mean2(p[2].g, p[3].g)),
                     Mean2(Mean2(p[0].b, p[1].b), Mean2(p[2].b, p[3].b)), &u[j], &v[j]);
      } else {
        int32_t su = 0, sv = 0;
        for (const Px& q : p) {
          su += RgbToU(q.r, q.g, q.b);
          sv += RgbToV(q.r, q.g, q.b);
        }
        u[j] = ChromaOfFour(su);
        v[j] = ChromaOfFour(sv);
      }
    }
  }
}

// Pixel pairs into 4:2:2 planes, R, G and B of a pair averaged for its
// chroma.
template <Src S>
void PairsTo422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, InputArea a, int32_t height,
                int32_t srcPitch, bool bottomUp) {
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    const uint8_t* s = SourceRow(src, l, height, srcPitch, bottomUp);
    uint8_t* y = Y + static_cast<ptrdiff_t>(l) * planeW;
    uint8_t* u = U + static_cast<ptrdiff_t>(l) * cPitch;
    uint8_t* v = V + static_cast<ptrdiff_t>(l) * cPitch;
    for (int32_t j = 0; j < a.width / 2; ++j) {
      const Px p0 = Read<S>(s, 2 * j);
      const Px p1 = Read<S>(s, 2 * j + 1);
      y[2 * j] = Luma(p0);
      y[2 * j + 1] = Luma(p1);
      ChromaOfMean(Mean2(p0.r, p1.r), Mean2(p0.g, p1.g), Mean2(p0.b, p1.b), &u[j], &v[j]);
    }
  }
}

// A source taller than the planes: the bottom-up walk starts at the stored
// row of the planes' top line.
template <Src S, Chroma C>
void FilledTo420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                 int32_t width, int32_t height, int32_t srcPitch, bool bottomUp) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  BlocksTo420<S, C>(src, Y, U, V, planeW, BoundInput(planeW, planeH, width, height), height, srcPitch, bottomUp);
}

// Right margin of one plane row: luma from `from` on to 0, chroma from
// from / 2 on to 128.
void RightMargin(uint8_t* y, int32_t from, int32_t planeW) {
  for (int32_t x = from; x < planeW; ++x) y[x] = kMarginLuma;
}
void RightMarginChroma(uint8_t* c, int32_t from, int32_t cPitch) {
  for (int32_t x = from; x < cPitch; ++x) c[x] = kMarginChroma;
}

}  // namespace

// No whole-plane fill: after each line pair the columns right of the
// picture, and after the picture the rows below it, are set to black.
void C_RGB32ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  BlocksTo420<Src::kRGB32, Chroma::kMeanOfComponents>(src, Y, U, V, planeW, a, height, srcPitch, false);
  const int32_t cPitch = planeW / 2;
  const int32_t evenW = a.width > 0 ? a.width & ~1 : 0;
  const int32_t evenH = a.height > 0 ? a.height & ~1 : 0;
  for (int32_t k = 0; k < evenH / 2; ++k) {
    RightMargin(Y + static_cast<ptrdiff_t>(2 * k) * planeW, evenW, planeW);
    RightMargin(Y + static_cast<ptrdiff_t>(2 * k + 1) * planeW, evenW, planeW);
    RightMarginChroma(U + static_cast<ptrdiff_t>(k) * cPitch, evenW / 2, cPitch);
    RightMarginChroma(V + static_cast<ptrdiff_t>(k) * cPitch, evenW / 2, cPitch);
  }
  for (int32_t l = evenH; l < planeH; ++l) RightMargin(Y + static_cast<ptrdiff_t>(l) * planeW, 0, planeW);
  for (int32_t r = evenH / 2; r < planeH / 2; ++r) {
    RightMarginChroma(U + static_cast<ptrdiff_t>(r) * cPitch, 0, cPitch);
    RightMarginChroma(V + static_cast<ptrdiff_t>(r) * cPitch, 0, cPitch);
  }
}

// The right margin of each line is set to black; rows below the picture are
// left as they are.
void C_RGB32ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PairsTo422<Src::kRGB32>(src, Y, U, V, planeW, a, height, srcPitch, false);
  const int32_t cPitch = planeW / 2;
  const int32_t evenW = a.width > 0 ? a.width & ~1 : 0;
  for (int32_t l = 0; l < a.height; ++l) {
    RightMargin(Y + static_cast<ptrdiff_t>(l) * planeW, evenW, planeW);
    RightMarginChroma(U + static_cast<ptrdiff_t>(l) * cPitch, evenW / 2, cPitch);
    RightMarginChroma(V + static_cast<ptrdiff_t>(l) * cPitch, evenW / 2, cPitch);
  }
}

void C_RGB24ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  FilledTo420<Src::kRGB24, Chroma::kMeanOfChroma>(src, Y, U, V, planeW, planeH, width, height, srcPitch, false);
}

void C_BMP24ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  FilledTo420<Src::kBGR24, Chroma::kMeanOfComponents>(src, Y, U, V, planeW, planeH, width, height, srcPitch, true);
}

void C_BMP32ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  FilledTo420<Src::kBGRA32, Chroma::kMeanOfComponents>(src, Y, U, V, planeW, planeH, width, height, srcPitch, true);
}

// Bottom-up: luma row 2k from stored row height - 1 - 2k, row 2k + 1 from
// height - 2 - 2k.
void C_RGB565ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch) {
  FilledTo420<Src::kRGB565, Chroma::kMeanOfChroma>(src, Y, U, V, planeW, planeH, width, height, srcPitch, true);
}

void C_BMP24ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  PairsTo422<Src::kBGR24>(src, Y, U, V, planeW, BoundInput(planeW, planeH, width, height), height, srcPitch, true);
}

// Reads the picture as rows of width x 4 bytes; the picture is cut to the
// planes (and the planes to the picture), so no row beyond the source is
// read.
void C_RGB32ToYUV_420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch) {
  (void)srcPitch;
  FilledTo420<Src::kRGB32, Chroma::kMeanOfChroma>(src, Y, U, V, planeW, planeH, width, height, width * 4, false);
}

// Half width: each group of four source pixels gives two output pixels, at
// the group's pixels 0 and 2, each component the [1, 2, 1] mean around the
// pixel (the first pixel of a line is its own left neighbour). Picture lines
// go to luma rows in order; both lines of a pair write the chroma row, the
// later one remaining.
void C_BMP24ToYUV420IH(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                       int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t chromaRows = planeH / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    const uint8_t* s = SourceRow(src, l, height, srcPitch, true);
    uint8_t* y = Y + static_cast<ptrdiff_t>(l) * planeW;
    uint8_t* u = (l >> 1) < chromaRows ? U + static_cast<ptrdiff_t>(l >> 1) * cPitch : nullptr;
    uint8_t* v = (l >> 1) < chromaRows ? V + static_cast<ptrdiff_t>(l >> 1) * cPitch : nullptr;
    auto filtered = [s](int32_t x) {
      const Px l0 = Read<Src::kBGR24>(s, x > 0 ? x - 1 : x);
      const Px c = Read<Src::kBGR24>(s, x);
      const Px r = Read<Src::kBGR24>(s, x + 1);
      return Px{(l0.r + 2 * c.r + r.r) >> 2, (l0.g + 2 * c.g + r.g) >> 2, (l0.b + 2 * c.b + r.b) >> 2};
    };
    for (int32_t g = 0; g < a.width / 4; ++g) {
      const Px p0 = filtered(4 * g);
      const Px p1 = filtered(4 * g + 2);
      y[2 * g] = static_cast<uint8_t>(((66 * p0.r + 129 * p0.g + 25 * p0.b) >> 8) + 16);
      y[2 * g + 1] = static_cast<uint8_t>(((66 * p1.r + 129 * p1.g + 25 * p1.b) >> 8) + 16);
      if (u != nullptr) {
        u[g] = static_cast<uint8_t>((RgbToU(p0.r, p0.g, p0.b) + RgbToU(p1.r, p1.g, p1.b) + 257) >> 1);
        v[g] = static_cast<uint8_t>((RgbToV(p0.r, p0.g, p0.b) + RgbToV(p1.r, p1.g, p1.b) + 257) >> 1);
      }
    }
  }
}
