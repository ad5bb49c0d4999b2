// SSE2 forms of the packed 4:2:2 input converters (UYVY and YUY2 to 4:2:0,
// 4:2:2 and quasi-interlaced 4:2:0 planes, the single-line kernel of the
// scaling conversions) and of the YUY2 to UYVY byte swap, 16 or 32 pixels
// per step.
//
// Like their portable twins they convert the picture cut to the planes, so
// a source larger than the coded size never writes past the planes.
#include "Lib/convert/pixel_arith.h"
#include "Lib/convert/sse2_fallback.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/convert_sse2_common.h"

namespace zorl::convert::sse2 {
namespace {

enum class Packed { kYUY2, kUYVY };

// 16 packed pixels (32 bytes at s): their luma, and their chroma as the
// interleaved pairs u0 v0 u1 v1 ... u7 v7.
template <Packed P>
inline void Split16(const uint8_t* s, __m128i* y, __m128i* uv) {
  const __m128i a = Load(s);
  const __m128i b = Load(s + 16);
  const __m128i low = _mm_set1_epi16(0x00FF);
  if constexpr (P == Packed::kUYVY) {
    *y = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    *uv = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  } else {
    *y = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    *uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  }
}

// Interleaved chroma of 32 pixels (two Split16 results) to 16 U and 16 V.
inline void Chroma32(__m128i uv0, __m128i uv1, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  StoreU(u, _mm_packus_epi16(_mm_and_si128(uv0, low), _mm_and_si128(uv1, low)));
  StoreU(v, _mm_packus_epi16(_mm_srli_epi16(uv0, 8), _mm_srli_epi16(uv1, 8)));
}
// ... of 16 pixels to 8 U and 8 V.
inline void Chroma16(__m128i uv, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i both = _mm_packus_epi16(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));
  Store8(u, both);
  Store8(v, _mm_srli_si128(both, 8));
}

template <Packed P>
inline void PairScalar(const uint8_t* q, uint8_t* y, uint8_t* u, uint8_t* v) {
  if constexpr (P == Packed::kUYVY) {
    y[0] = q[1], y[1] = q[3];
    if (u != nullptr) *u = q[0], *v = q[2];
  } else {
    y[0] = q[0], y[1] = q[2];
    if (u != nullptr) *u = q[1], *v = q[3];
  }
}

// One packed line of `pixels` (even) pixels into luma and, when u is not
// null, chroma: exactly 2 x pixels bytes read.
template <Packed P>
void UnpackLine(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pixels) {
  int32_t x = 0;
  for (; x + 32 <= pixels; x += 32) {
    __m128i y0, y1, uv0, uv1;
    Split16<P>(s + 2 * x, &y0, &uv0);
    Split16<P>(s + 2 * x + 32, &y1, &uv1);
    StoreU(y + x, y0);
    StoreU(y + x + 16, y1);
    if (u != nullptr) Chroma32(uv0, uv1, u + x / 2, v + x / 2);
  }
  if (x + 16 <= pixels) {
    __m128i yy, uv;
    Split16<P>(s + 2 * x, &yy, &uv);
    StoreU(y + x, yy);
    if (u != nullptr) Chroma16(uv, u + x / 2, v + x / 2);
    x += 16;
  }
  for (; x + 1 < pixels; x += 2) {
    PairScalar<P>(s + 2 * x, y + x, u != nullptr ? u + x / 2 : nullptr, u != nullptr ? v + x / 2 : nullptr);
  }
}

// Two packed lines into two luma rows and one chroma row holding the
// rounded mean of both lines' chroma.
template <Packed P>
void UnpackLinePair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int32_t pixels) {
  int32_t x = 0;
  for (; x + 32 <= pixels; x += 32) {
    __m128i a0, a1, b0, b1, ca0, ca1, cb0, cb1;
    Split16<P>(s0 + 2 * x, &a0, &ca0);
    Split16<P>(s0 + 2 * x + 32, &a1, &ca1);
    Split16<P>(s1 + 2 * x, &b0, &cb0);
    Split16<P>(s1 + 2 * x + 32, &b1, &cb1);
    StoreU(y0 + x, a0);
    StoreU(y0 + x + 16, a1);
    StoreU(y1 + x, b0);
    StoreU(y1 + x + 16, b1);
    Chroma32(_mm_avg_epu8(ca0, cb0), _mm_avg_epu8(ca1, cb1), u + x / 2, v + x / 2);
  }
  if (x + 16 <= pixels) {
    __m128i a, b, ca, cb;
    Split16<P>(s0 + 2 * x, &a, &ca);
    Split16<P>(s1 + 2 * x, &b, &cb);
    StoreU(y0 + x, a);
    StoreU(y1 + x, b);
    Chroma16(_mm_avg_epu8(ca, cb), u + x / 2, v + x / 2);
    x += 16;
  }
  for (; x + 1 < pixels; x += 2) {
    uint8_t ua, va, ub, vb;
    PairScalar<P>(s0 + 2 * x, y0 + x, &ua, &va);
    PairScalar<P>(s1 + 2 * x, y1 + x, &ub, &vb);
    u[x / 2] = static_cast<uint8_t>(Mean2(ua, ub));
    v[x / 2] = static_cast<uint8_t>(Mean2(va, vb));
  }
}

// Line pairs of 4:2:0 with the mean of both lines' chroma; no margin fill.
template <Packed P>
void PairsTo420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t lines, int32_t pixels,
                int32_t srcPitch) {
  const int32_t cPitch = planeW / 2;
  for (int32_t k = 0; k < lines / 2; ++k) {
    UnpackLinePair<P>(Row(src, 2 * k, srcPitch), Row(src, 2 * k + 1, srcPitch), Row(Y, 2 * k, planeW),
                      Row(Y, 2 * k + 1, planeW), Row(U, k, cPitch), Row(V, k, cPitch), pixels & ~1);
  }
}

template <Packed P>
void LinesTo422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t lines, int32_t pixels,
                int32_t srcPitch) {
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < lines; ++l) {
    UnpackLine<P>(Row(src, l, srcPitch), Row(Y, l, planeW), Row(U, l, cPitch), Row(V, l, cPitch), pixels & ~1);
  }
}

// The rounded means of the two pairs of each group of four pixels, for the
// 16 pixels of one line: words 0-3 U, 4-7 V.
inline __m128i QuasiMeans(const uint8_t* s) {
  __m128i y, uv;
  Split16<Packed::kUYVY>(s, &y, &uv);
  (void)y;
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i planar = _mm_packus_epi16(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));  // u0..u7 v0..v7
  return _mm_avg_epu16(_mm_and_si128(planar, low), _mm_srli_epi16(planar, 8));
}

}  // namespace
}  // namespace zorl::convert::sse2

using namespace zorl::convert::sse2;
using zorl::convert::BoundInput;
using zorl::convert::FillPlanes420;
using zorl::convert::FillPlanes422;
using zorl::convert::InequalityTest;
using zorl::convert::InputArea;

// Differs from the portable kernel on purpose: the chroma of each 4:2:0 row
// is the rounded mean of both lines' chroma (the portable kernel keeps the
// upper line's), which halves the aliasing of vertical chroma detail; the
// planes get no margin fill, and each line converts `width` pixels (cut to
// the planes) rather than the plane width.
void SSE2_UYVYToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                       int32_t width, int32_t height, int32_t srcPitch) {
  if (zorl::convert::UYVYToYUV420NeedsPortable(src, width)) {
    NoteFallback(zorl::kSlot_UYVYToYUV420);
    return C_UYVYToYUV420(src, Y, U, V, planeW, planeH, width, height, srcPitch);
  }
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PairsTo420<Packed::kUYVY>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

// Same results as the portable kernel: exactly `count` pixels (whole pairs),
// where the vector loop alone would convert whole 32-pixel blocks and
// overrun the line.
void SSE2_UYVYToYUV420_line(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t count) {
  if (zorl::convert::UYVYToYUV420_lineNeedsPortable(src, Y, U, V)) {
    NoteFallback(zorl::kSlot_UYVYToYUV420_line);
    return C_UYVYToYUV420_line(src, Y, U, V, count);
  }
  if (count <= 1) return;
  UnpackLine<Packed::kUYVY>(src, Y, U, U != nullptr ? V : nullptr, count & ~1);
}

// Same results as the portable kernel: margin fill by the inequality test,
// then per line pair and group of four pixels the upper line's mean chroma
// in sample 2j and the lower line's in 2j + 1.
void SSE2_UYVYToYUV420_Quasi(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                             int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t pairs = a.width / 2;
  const int32_t blocks = pairs / 8;
  for (int32_t k = 0; k < a.height / 2; ++k) {
    const uint8_t* s0 = Row(src, 2 * k, srcPitch);
    const uint8_t* s1 = Row(src, 2 * k + 1, srcPitch);
    uint8_t* y0 = Row(Y, 2 * k, planeW);
    uint8_t* y1 = Row(Y, 2 * k + 1, planeW);
    uint8_t* cu = Row(U, k, cPitch);
    uint8_t* cv = Row(V, k, cPitch);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t p0 = 8 * b;
      __m128i ya, yb, unused;
      Split16<Packed::kUYVY>(s0 + 4 * p0, &ya, &unused);
      Split16<Packed::kUYVY>(s1 + 4 * p0, &yb, &unused);
      StoreU(y0 + 2 * p0, ya);
      StoreU(y1 + 2 * p0, yb);
      // Upper means to the even samples, lower to the odd ones.
      const __m128i up = _mm_packus_epi16(QuasiMeans(s0 + 4 * p0), zero);
      const __m128i lo = _mm_packus_epi16(QuasiMeans(s1 + 4 * p0), zero);
      const __m128i row = _mm_unpacklo_epi8(up, lo);
      Store8(cu + p0, row);
      Store8(cv + p0, _mm_srli_si128(row, 8));
    }
    for (int32_t half = 0; half < 2; ++half) {
      const uint8_t* s = half ? s1 : s0;
      uint8_t* y = half ? y1 : y0;
      for (int32_t p = 8 * blocks; p < pairs; p += 2) {
        const uint8_t* q = s + 4 * p;
        y[2 * p] = q[1];
        y[2 * p + 1] = q[3];
        int32_t uu = q[0], vv = q[2];
        if (p + 1 < pairs) {
          y[2 * p + 2] = q[5];
          y[2 * p + 3] = q[7];
          uu = zorl::convert::Mean2(uu, q[4]);
          vv = zorl::convert::Mean2(vv, q[6]);
        }
        if (p + half < pairs) {
          cu[p + half] = static_cast<uint8_t>(uu);
          cv[p + half] = static_cast<uint8_t>(vv);
        }
      }
    }
  }
}

// Differs from the portable kernel on purpose: the form fills the margin
// of planes larger than the picture (inequality test, 4:2:2 sizes), which
// the portable kernel leaves as it was, so the coder never codes stale
// bytes right of or below a small source.
void SSE2_UYVYToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                       int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  LinesTo422<Packed::kUYVY>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

// Differs from the portable kernel on purpose: the margin fill follows the
// inequality test, not the shortfall test, so it also runs when the source
// is larger than the planes (the picture then covers what it filled);
// inside the picture the bytes are the same.
void SSE2_YUY2ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                       int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  LinesTo422<Packed::kYUY2>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

// Differs from the portable kernel on purpose: the chroma of each 4:2:0 row
// is the rounded mean of both lines' chroma (the portable kernel keeps the
// lower line's: upper U = 0 and lower U = 255 give 128 here, 255 there), and
// the planes get no margin fill. Each line converts the plane width, cut to
// the source picture's width so that no byte beyond a source row is read.
void SSE2_YUY2ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                       int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PairsTo420<Packed::kYUY2>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

// Same results as the portable kernel: two lines of `count` pixels to the
// luma rows Y and Y + count and one chroma row of their rounded means.
void SSE2_UYVYToYUV420_line420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcPitch,
                               int32_t count) {
  if (count <= 1) return;
  UnpackLinePair<Packed::kUYVY>(src, src + srcPitch, Y, Y + count, U, V, count & ~1);
}

// Same results as the portable kernel: byteCount bytes in blocks of 32 and
// 16, then whole 16-bit units (the vector loop alone would round the count
// up to 32 and write past the destination).
void SSE2_YUY2ToUYVY(const uint8_t* src, uint8_t* dst, int32_t byteCount) {
  int32_t i = 0;
  auto swap = [](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); };
  for (; i + 32 <= byteCount; i += 32) {
    StoreU(dst + i, swap(Load(src + i)));
    StoreU(dst + i + 16, swap(Load(src + i + 16)));
  }
  if (i + 16 <= byteCount) {
    StoreU(dst + i, swap(Load(src + i)));
    i += 16;
  }
  for (; i + 1 < byteCount; i += 2) {
    const uint8_t a = src[i];
    dst[i] = src[i + 1];
    dst[i + 1] = a;
  }
}

// The unaligned paths of SSE2_UYVYToYUV422 and SSE2_YUY2ToYUV422 alone (no
// slot receives them). Those forms already read every source with
// unaligned loads, so these give their bytes and margin fills.
void SSE2_UYVYToYUV422_ua(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                          int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  LinesTo422<Packed::kUYVY>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

void SSE2_YUY2ToYUV422_ua(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                          int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  LinesTo422<Packed::kYUY2>(src, Y, U, V, planeW, a.height, a.width, srcPitch);
}

// SSE2_UYVYToYUV420 in whole blocks of 32 pixels, for a caller whose lines
// come in such blocks (slot UYVYToYUV420 takes SSE2_UYVYToYUV420, which
// handles any width; nothing in the codec calls this one): the picture cut
// to the planes, each line cut to a multiple of 32 pixels,
// chroma the rounded mean of both lines, no margin fill.
void SSE2_AMD_UYVYToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                           int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PairsTo420<Packed::kUYVY>(src, Y, U, V, planeW, a.height, a.width & ~31, srcPitch);
}

// Two YUY2 lines of `count` pixels (whole pairs) to the luma rows Y and
// Y + count and one chroma row of their rounded means: the line-pair step of
// a 4:2:0 conversion for a caller that walks the lines itself (nothing in the
// codec calls it; its whole-picture conversions have their own loops).
void SSE2_YUY2ToYUV420_line420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcPitch,
                               int32_t count) {
  if (count <= 1) return;
  UnpackLinePair<Packed::kYUY2>(src, src + srcPitch, Y, Y + count, U, V, count & ~1);
}
