// SSE2 forms of the 8-bit planes to CrYCbY packers (no slot receives them).
//
// The samples of a six-pixel group, read word by word, are the group in
// UYVY order: U0 Y0 V0 | Y1 U1 Y2 | V1 Y3 U2 | Y4 V2 Y5. So a block of 48
// pixels is first interleaved as UYVY, then every three bytes are spread to
// one 32-bit word and each byte moved to its 10-bit field (shifted left by
// 2). Whole groups go through the vectors; a last partial group takes the
// portable line packer, so every form writes exactly what the portable
// packer writes for the pixels it converts.
#include "Lib/convert/packed_10bit.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/convert_sse2_common.h"

namespace zorl::convert::sse2 {
namespace {

// Four 10-bit words from the twelve bytes at s (16 bytes readable).
inline __m128i Words(const uint8_t* s) {
  const __m128i in = Load(s);
  const __m128i m0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0), m1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
  const __m128i m2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0), m3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
  const __m128i spread = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(in, m0), _mm_and_si128(_mm_slli_si128(in, 1), m1)),
      _mm_or_si128(_mm_and_si128(_mm_slli_si128(in, 2), m2), _mm_and_si128(_mm_slli_si128(in, 3), m3)));
  const __m128i f0 = _mm_slli_epi32(_mm_and_si128(spread, _mm_set1_epi32(0x0000FF)), 2);
  const __m128i f1 = _mm_slli_epi32(_mm_and_si128(spread, _mm_set1_epi32(0x00FF00)), 4);
  const __m128i f2 = _mm_slli_epi32(_mm_and_si128(spread, _mm_set1_epi32(0xFF0000)), 6);
  return _mm_or_si128(f0, _mm_or_si128(f1, f2));
}

// One line of `width` pixels: blocks of 48 pixels (128 bytes), then the
// portable packer for the rest.
template <StoreKind K>
void PackLine(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t width) {
  int32_t x = 0;
  alignas(16) uint8_t uyvy[96 + 16];
  for (; x + 48 <= width; x += 48) {
    const __m128i u0 = Load(u + x / 2), v0 = Load(v + x / 2);
    const __m128i u1 = Load8(u + x / 2 + 16), v1 = Load8(v + x / 2 + 16);
    const __m128i c0 = _mm_unpacklo_epi8(u0, v0), c1 = _mm_unpackhi_epi8(u0, v0), c2 = _mm_unpacklo_epi8(u1, v1);
    const __m128i y0 = Load(y + x), y1 = Load(y + x + 16), y2 = Load(y + x + 32);
    StoreU(uyvy, _mm_unpacklo_epi8(c0, y0));
    StoreU(uyvy + 16, _mm_unpackhi_epi8(c0, y0));
    StoreU(uyvy + 32, _mm_unpacklo_epi8(c1, y1));
    StoreU(uyvy + 48, _mm_unpackhi_epi8(c1, y1));
    StoreU(uyvy + 64, _mm_unpacklo_epi8(c2, y2));
    StoreU(uyvy + 80, _mm_unpackhi_epi8(c2, y2));
    uint8_t* q = d + x / 6 * 16;
    for (int g = 0; g < 8; ++g) Store<K>(q + 16 * g, Words(uyvy + 12 * g));
  }
  if (x < width) PackCrYCbYLine(y + x, u + x / 2, v + x / 2, d + x / 6 * 16, width - x);
}

// `lines` lines; line l reads luma row l and chroma row l >> chromaShift at
// the given pitches and goes to dst + l / 2 x pairStep + (l & 1) x dstPitch.
template <StoreKind K>
void PackPicture(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t yPitch, int32_t cPitch,
                 int chromaShift, int32_t width, int32_t lines, int32_t dstPitch, ptrdiff_t pairStep) {
  for (int32_t l = 0; l < lines; ++l) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> chromaShift) * cPitch;
    PackLine<K>(Y + static_cast<ptrdiff_t>(l) * yPitch, U + c, V + c, dst + (l / 2) * pairStep + (l & 1) * dstPitch,
                width);
  }
  EndStream(K);
}

void PackPictureAs(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t yPitch, int32_t cPitch,
                   int chromaShift, int32_t width, int32_t lines, int32_t dstPitch, ptrdiff_t pairStep) {
  if (width <= 0 || lines <= 0) return;
  const bool aligned = Aligned16(dst) && Aligned16(dstPitch) && Aligned16(pairStep);
  if (aligned) {
    PackPicture<StoreKind::kStream>(Y, U, V, dst, yPitch, cPitch, chromaShift, width, lines, dstPitch, pairStep);
  } else {
    PackPicture<StoreKind::kUnaligned>(Y, U, V, dst, yPitch, cPitch, chromaShift, width, lines, dstPitch, pairStep);
  }
}

}  // namespace
}  // namespace zorl::convert::sse2

using zorl::convert::sse2::PackPictureAs;

// Planes at srcPitch (chroma srcPitch / 2), line l to dst + l x dstPitch:
// the bytes of the portable packer.
void SSE2_YUV420ToCrYCbY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                         int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  const int32_t lines = rows < srcRows ? rows : srcRows;
  PackPictureAs(y, u, v, dst, srcPitch, srcPitch >> 1, 1, width, lines, dstPitch, 2 * static_cast<ptrdiff_t>(dstPitch));
}

// Planes whose rows are `width` long (srcPitch is not used); the lower line
// of a pair goes dstPitch after the upper, and each pair starts dstPitch
// after the end of the previous pair's upper line: the portable packer's
// bytes when dstPitch is one packed line.
void SSE2_YUV420ToCrYCbY_1(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t /*srcPitch*/,
                           int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  const int32_t lines = rows < srcRows ? rows : srcRows;
  const ptrdiff_t step = CrYCbYLineBytes(width) + static_cast<ptrdiff_t>(dstPitch);
  PackPictureAs(y, u, v, dst, width, width >> 1, 1, width, lines, dstPitch, step);
}

// 4:2:2 planes whose rows are `width` long, lines placed as in
// SSE2_YUV420ToCrYCbY_1.
void SSE2_YUV422ToCrYCbY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t /*srcPitch*/,
                         int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  const int32_t lines = rows < srcRows ? rows : srcRows;
  const ptrdiff_t step = CrYCbYLineBytes(width) + static_cast<ptrdiff_t>(dstPitch);
  PackPictureAs(y, u, v, dst, width, width >> 1, 0, width, lines, dstPitch, step);
}
