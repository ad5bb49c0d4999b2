// SSE2 forms of the RGB to 4:2:2 input converters (top-down 32-bit RGB and
// bottom-up 24-bit BMP), 16 pixels per step.
//
// The products of the integer BT.601 rule are formed in 16-bit lanes. The
// luma sum 66R + 129G + 25B never exceeds 56,100 and the chroma sums, offset
// by 32,768 (128 x 256), stay within 4,208..61,328, so wrapping 16-bit
// arithmetic and a logical shift by 8 give exactly the portable values,
// which also never leave the range the clip table would clamp.
#include "Lib/convert/pixel_arith.h"
#include "Lib/convert/sse2_fallback.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/convert_sse2_common.h"

namespace zorl::convert::sse2 {
namespace {

// Luma of 8 pixels in 16-bit lanes.
inline __m128i Luma8(__m128i r, __m128i g, __m128i b) {
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// The rounded means of the 8 pixel pairs of 16 samples, in 16-bit lanes.
inline __m128i PairMeans(__m128i c) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_avg_epu16(_mm_and_si128(c, low), _mm_srli_epi16(c, 8));
}

// 16 pixels given as R, G, B bytes: 16 luma, 8 U and 8 V (the chroma of
// each pair from its averaged components).
inline void Convert16(__m128i r, __m128i g, __m128i b, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = Luma8(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = Luma8(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
  StoreU(y, _mm_packus_epi16(lo, hi));
  const __m128i rm = PairMeans(r), gm = PairMeans(g), bm = PairMeans(b);
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  __m128i cu = _mm_add_epi16(_mm_mullo_epi16(bm, _mm_set1_epi16(112)), offset);
  cu = _mm_sub_epi16(cu, _mm_mullo_epi16(rm, _mm_set1_epi16(38)));
  cu = _mm_sub_epi16(cu, _mm_mullo_epi16(gm, _mm_set1_epi16(74)));
  __m128i cv = _mm_add_epi16(_mm_mullo_epi16(rm, _mm_set1_epi16(112)), offset);
  cv = _mm_sub_epi16(cv, _mm_mullo_epi16(gm, _mm_set1_epi16(94)));
  cv = _mm_sub_epi16(cv, _mm_mullo_epi16(bm, _mm_set1_epi16(18)));
  const __m128i both = _mm_packus_epi16(_mm_srli_epi16(cu, 8), _mm_srli_epi16(cv, 8));
  Store8(u, both);
  Store8(v, _mm_srli_si128(both, 8));
}

// 16 pixels of A, R, G, B bytes (64 bytes) to their R, G and B bytes.
inline void SplitARGB(const uint8_t* s, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  __m128i rr[4], gg[4], bb[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i px = Load(s + 16 * i);
    rr[i] = _mm_and_si128(_mm_srli_epi32(px, 8), mask);
    gg[i] = _mm_and_si128(_mm_srli_epi32(px, 16), mask);
    bb[i] = _mm_srli_epi32(px, 24);
  }
  *r = _mm_packus_epi16(_mm_packs_epi32(rr[0], rr[1]), _mm_packs_epi32(rr[2], rr[3]));
  *g = _mm_packus_epi16(_mm_packs_epi32(gg[0], gg[1]), _mm_packs_epi32(gg[2], gg[3]));
  *b = _mm_packus_epi16(_mm_packs_epi32(bb[0], bb[1]), _mm_packs_epi32(bb[2], bb[3]));
}

// 16 pixels of three interleaved bytes (48 bytes) to their three planes:
// four rounds of byte interleaving of the halves turn the stride-3 order
// into plane order.
inline void Split3(const uint8_t* s, __m128i* c0, __m128i* c1, __m128i* c2) {
  __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32);
  for (int round = 0; round < 4; ++round) {
    const __m128i na = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i nb = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    const __m128i nc = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    a = na, b = nb, c = nc;
  }
  *c0 = a, *c1 = b, *c2 = c;
}

enum class Layout { kARGB, kBGR };

template <Layout L>
inline void ReadPixel(const uint8_t* row, int32_t x, int32_t* r, int32_t* g, int32_t* b) {
  if constexpr (L == Layout::kARGB) {
    const uint8_t* p = row + 4 * x;
    *r = p[1], *g = p[2], *b = p[3];
  } else {
    const uint8_t* p = row + 3 * x;
    *r = p[2], *g = p[1], *b = p[0];
  }
}

// One line of `pixels` (even) pixels into luma and 4:2:2 chroma.
template <Layout L>
void ConvertLine(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pixels) {
  int32_t x = 0;
  for (; x + 16 <= pixels; x += 16) {
    __m128i r, g, b;
    if constexpr (L == Layout::kARGB) {
      SplitARGB(s + 4 * x, &r, &g, &b);
    } else {
      Split3(s + 3 * x, &b, &g, &r);
    }
    Convert16(r, g, b, y + x, u + x / 2, v + x / 2);
  }
  for (; x + 1 < pixels; x += 2) {
    int32_t r0, g0, b0, r1, g1, b1;
    ReadPixel<L>(s, x, &r0, &g0, &b0);
    ReadPixel<L>(s, x + 1, &r1, &g1, &b1);
    y[x] = RgbToY(r0, g0, b0);
    y[x + 1] = RgbToY(r1, g1, b1);
    ChromaOfMean(Mean2(r0, r1), Mean2(g0, g1), Mean2(b0, b1), &u[x / 2], &v[x / 2]);
  }
}

}  // namespace
}  // namespace zorl::convert::sse2

using namespace zorl::convert::sse2;
using zorl::convert::BoundInput;
using zorl::convert::FillPlanes422;
using zorl::convert::InequalityTest;
using zorl::convert::InputArea;

// Differs from the portable kernel on purpose: instead of setting the right
// margin of each converted line, the form fills the whole planes when the
// pixels it converts per line differ from the plane width or the picture's
// height from the planes', so the rows below the picture are black too;
// inside the picture the bytes are the same. It converts exactly the even
// part of `width` pixels of each line, cut to the planes (rounding the width
// up to 16 would read past the source rows and write past the planes), and
// tests that count where the vector loop would test the rounded width.
void SSE2_RGB32ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                        int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  if (a.width <= 0 || (a.width & ~1) != planeW || planeH != height) FillPlanes422(Y, U, V, planeW, planeH);
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    ConvertLine<Layout::kARGB>(Row(src, l, srcPitch), Row(Y, l, planeW), Row(U, l, cPitch), Row(V, l, cPitch),
                               a.width & ~1);
  }
}

// Same results as the portable kernel: margin fill by the inequality test,
// then the bottom-up walk (the last stored row becomes plane row 0).
void SSE2_BMP24ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                        int32_t width, int32_t height, int32_t srcPitch) {
  if (zorl::convert::BMP24ToYUV422NeedsPortable(src)) {
    NoteFallback(zorl::kSlot_BMP24ToYUV422);
    return C_BMP24ToYUV422(src, Y, U, V, planeW, planeH, width, height, srcPitch);
  }
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    ConvertLine<Layout::kBGR>(Row(src, height - 1 - l, srcPitch), Row(Y, l, planeW), Row(U, l, cPitch),
                              Row(V, l, cPitch), a.width & ~1);
  }
}
