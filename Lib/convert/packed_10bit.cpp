// 8-bit planes to and from CrYCbY, the 10-bit packed 4:2:2 layout: six
// pixels in four little-endian 32-bit words of three 10-bit samples each.
//
// A line of `width` pixels is whole groups of six and then, when the width
// is not a multiple of six, the words of the last group that hold samples of
// pixels inside the picture; samples of pixels beyond `width` in those words
// are margin black (Y 0, U = V = 512). Nothing past those words is written
// or read, and planes step by their own pitch, never by whole groups.
#include <algorithm>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/packed_10bit.h"
#include "Lib/convert/pixel_arith.h"

namespace {

using namespace zorl::convert;

// (word, field) of each sample of a group.
struct Pos {
  int word, field;
};
constexpr Pos kY[6] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
constexpr Pos kU[3] = {{0, 0}, {1, 1}, {2, 2}};
constexpr Pos kV[3] = {{0, 2}, {2, 0}, {3, 1}};

constexpr uint32_t kBlack10Chroma = 512;

// The words of a group that carry samples of its first `pixels` pixels
// (chroma only for whole pairs).
int WordsFor(int pixels) {
  int last = -1;
  for (int p = 0; p < pixels; ++p) last = kY[p].word > last ? kY[p].word : last;
  for (int k = 0; k < pixels / 2; ++k) {
    last = kU[k].word > last ? kU[k].word : last;
    last = kV[k].word > last ? kV[k].word : last;
  }
  return last + 1;
}

uint32_t LoadLE(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void StoreLE(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

uint32_t Field(uint32_t word, int field) { return (word >> (10 * field)) & 0x3FF; }
// Rounded to 8 bits; 1022 and 1023 would round to 256 and stay peak white.
uint8_t Luma8(uint32_t s) { return static_cast<uint8_t>(std::min<uint32_t>((s + 2) >> 2, 255)); }
uint8_t Chroma8(uint32_t s) { return static_cast<uint8_t>(s >> 2); }

}  // namespace

void PackCrYCbYLine(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t width) {
  for (int32_t g = 0; 6 * g < width; ++g) {
    const int pixels = static_cast<int>(Min(width - 6 * g, 6));
    uint32_t s[4][3] = {{kBlack10Chroma, 0, kBlack10Chroma},
                        {0, kBlack10Chroma, 0},
                        {kBlack10Chroma, 0, kBlack10Chroma},
                        {0, kBlack10Chroma, 0}};
    for (int p = 0; p < pixels; ++p) s[kY[p].word][kY[p].field] = static_cast<uint32_t>(y[6 * g + p]) << 2;
    for (int k = 0; k < pixels / 2; ++k) {
      s[kU[k].word][kU[k].field] = static_cast<uint32_t>(u[3 * g + k]) << 2;
      s[kV[k].word][kV[k].field] = static_cast<uint32_t>(v[3 * g + k]) << 2;
    }
    const int words = WordsFor(pixels);
    for (int w = 0; w < words; ++w) StoreLE(dst + 16 * g + 4 * w, s[w][0] | (s[w][1] << 10) | (s[w][2] << 20));
  }
}

void UnpackCrYCbYLine(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width) {
  for (int32_t g = 0; 6 * g < width; ++g) {
    const int pixels = static_cast<int>(Min(width - 6 * g, 6));
    uint32_t w[4] = {0, 0, 0, 0};
    const int words = WordsFor(pixels);
    for (int i = 0; i < words; ++i) w[i] = LoadLE(src + 16 * g + 4 * i);
    for (int p = 0; p < pixels; ++p) y[6 * g + p] = Luma8(Field(w[kY[p].word], kY[p].field));
    if (u == nullptr) continue;
    for (int k = 0; k < pixels / 2; ++k) {
      u[3 * g + k] = Chroma8(Field(w[kU[k].word], kU[k].field));
      v[3 * g + k] = Chroma8(Field(w[kV[k].word], kV[k].field));
    }
  }
}

namespace {

// chromaShift 1: both lines of a pair take chroma row l/2 (4:2:0).
void PlanarToCrYCbY(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch, int chromaShift) {
  const int32_t lines = Min(rows, srcRows);
  const int32_t cPitch = srcPitch >> 1;
  for (int32_t l = 0; l < lines; ++l) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> chromaShift) * cPitch;
    PackCrYCbYLine(Y + static_cast<ptrdiff_t>(l) * srcPitch, U + c, V + c, dst + static_cast<ptrdiff_t>(l) * dstPitch,
                   width);
  }
}

}  // namespace

// The planes are read at their pitch srcPitch (chroma srcPitch/2); an odd
// last line is converted alone.
void C_YUV422ToCrYCbY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                      int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToCrYCbY(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, 0);
}

void C_YUV420ToCrYCbY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                      int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToCrYCbY(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, 1);
}

void C_CrYCbYToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch) {
  if (height > planeH) height = planeH;
  if (ShortfallTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    UnpackCrYCbYLine(src + static_cast<ptrdiff_t>(l) * srcPitch, Y + static_cast<ptrdiff_t>(l) * planeW,
                     U + static_cast<ptrdiff_t>(l) * cPitch, V + static_cast<ptrdiff_t>(l) * cPitch, a.width);
  }
}

// The upper line of each pair gives luma and the chroma row, the lower line
// luma only; an odd last line is converted alone.
void C_CrYCbYToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch) {
  if (height > planeH) height = planeH;
  if (ShortfallTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t chromaRows = planeH / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    const bool upper = (l & 1) == 0 && (l >> 1) < chromaRows;
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> 1) * cPitch;
    UnpackCrYCbYLine(src + static_cast<ptrdiff_t>(l) * srcPitch, Y + static_cast<ptrdiff_t>(l) * planeW,
                     upper ? U + c : nullptr, upper ? V + c : nullptr, a.width);
  }
}

void C_CrYCbYToYUV420_line(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t count) {
  UnpackCrYCbYLine(src, Y, U, U != nullptr ? V : nullptr, count);
}

void C_CrYCbYToYUV420_line420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcPitch,
                              int32_t count) {
  UnpackCrYCbYLine(src, Y, U, V, count);
  UnpackCrYCbYLine(src + srcPitch, Y + count, nullptr, nullptr, count);
}

int32_t CrYCbYLineBytes(int32_t width) {
  if (width <= 0) return 0;
  return 16 * (width / 6) + (width % 6 ? 4 * WordsFor(static_cast<int>(width % 6)) : 0);
}
