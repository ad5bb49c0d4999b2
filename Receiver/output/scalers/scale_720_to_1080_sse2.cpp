// SSE2 forms of the 720-to-1080 steps. The vertical step makes its three
// rows from one load of each of the six source rows, 16 columns a step. The
// enlargers read the row through a copy extended by its edge pixels (so
// every tap is a plain unaligned load), compute each output phase on eight
// 16-bit lanes and interleave the phases. Partial groups go through stack
// copies: nothing outside the rows given is read or written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Receiver/output/scalers/cubic_step_sse2.h"
#include "Receiver/output/scalers/scale_720_to_1080.h"

namespace {

using namespace zorl::output::sse2;
using zorl::output::WeightTriple;

Weights W(const WeightTriple& t) { return MakeWeights(t.w1, t.w2, t.w3); }

// The row with `before` copies of its first pixel in front and copies of
// its last pixel up to `total` bytes.
std::vector<uint8_t> Extended(const uint8_t* src, int32_t srcW, int32_t before, size_t total) {
  std::vector<uint8_t> ext(total, src[srcW - 1]);
  std::fill(ext.begin(), ext.begin() + before, src[0]);
  const size_t n = std::min(static_cast<size_t>(srcW), total - before);
  std::memcpy(ext.data() + before, src, n);
  return ext;
}

__m128i Evens(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
__m128i Odds(__m128i v) { return _mm_srli_epi16(v, 8); }
__m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

}  // namespace

void SSE2_Super_Scale_x720_x1080(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* s0, const uint8_t* s1,
                                 const uint8_t* s2, const uint8_t* s3, const uint8_t* s4, const uint8_t* s5,
                                 int32_t width) {
  using namespace zorl::output;
  if (width <= 0) return;
  const Weights k16 = W(kTriple1_6), k12 = W(kTriple1_2), k56 = W(kTriple5_6);
  auto group = [&](uint8_t* o0, uint8_t* o1, uint8_t* o2, const uint8_t* const in[6]) {
    const __m128i r0 = Load(in[0]), r1 = Load(in[1]), r2 = Load(in[2]);
    const __m128i r3 = Load(in[3]), r4 = Load(in[4]), r5 = Load(in[5]);
    Store(o0, CubicStep16(r0, r1, r2, r3, k16));
    Store(o1, CubicStep16(r1, r2, r3, r4, k12));
    Store(o2, CubicStep16(r2, r3, r4, r5, k56));
  };
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* in[6] = {s0 + x, s1 + x, s2 + x, s3 + x, s4 + x, s5 + x};
    group(out0 + x, out1 + x, out2 + x, in);
  }
  const int32_t n = width - x;
  if (n == 0) return;
  alignas(16) uint8_t t[9][16] = {};
  const uint8_t* rows[6] = {s0, s1, s2, s3, s4, s5};
  const uint8_t* in[6];
  for (int k = 0; k < 6; ++k) {
    std::memcpy(t[k], rows[k] + x, static_cast<size_t>(n));
    in[k] = t[k];
  }
  group(t[6], t[7], t[8], in);
  std::memcpy(out0 + x, t[6], static_cast<size_t>(n));
  std::memcpy(out1 + x, t[7], static_cast<size_t>(n));
  std::memcpy(out2 + x, t[8], static_cast<size_t>(n));
}

void SSE2_Super_Scale_Up_Line_32(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  using namespace zorl::output;
  if (dstW <= 0 || srcW <= 0) return;
  const Weights k16 = W(kTriple1_6), k56 = W(kTriple5_6), k12 = W(kTriple1_2);
  const int32_t groups = ((dstW + 2) / 3 + 7) / 8;  // 8 base pairs, 24 outputs each
  // ext[j] = src[j - 2]: the load at 2q0 holds pixel pairs (2q - 2, 2q - 1).
  const std::vector<uint8_t> ext = Extended(src, srcW, 2, 16 * static_cast<size_t>(groups) + 20);
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* p = ext.data() + 16 * g;
    const __m128i l0 = Load(p), l1 = Load(p + 2), l2 = Load(p + 4);
    const __m128i sm1 = Odds(l0), s0 = Evens(l1), s1 = Odds(l1), s2 = Evens(l2), s3 = Odds(l2);
    alignas(16) uint8_t a[16], b[16], c[16];
    Store(a, _mm_packus_epi16(CubicStep8(sm1, s0, s1, s2, k16), _mm_setzero_si128()));
    Store(b, _mm_packus_epi16(CubicStep8(sm1, s0, s1, s2, k56), _mm_setzero_si128()));
    Store(c, _mm_packus_epi16(CubicStep8(s0, s1, s2, s3, k12), _mm_setzero_si128()));
    uint8_t out[24];
    for (int j = 0; j < 8; ++j) {
      out[3 * j] = a[j];
      out[3 * j + 1] = b[j];
      out[3 * j + 2] = c[j];
    }
    const int32_t m0 = 24 * g;
    std::memcpy(dst + m0, out, static_cast<size_t>(std::min(24, dstW - m0)));
  }
}

void SSE2_Super_Scale_Up_Line_21(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  using namespace zorl::output;
  if (dstW <= 0 || srcW <= 0) return;
  const Weights k14 = W(kTriple1_4), k34 = W(kTriple3_4);
  const int32_t groups = ((dstW + 1) / 2 + 7) / 8;  // 8 base pixels, 16 outputs each
  // ext[j] = src[j - 1]: the load at r0 holds pixels r - 1.
  const std::vector<uint8_t> ext = Extended(src, srcW, 1, 8 * static_cast<size_t>(groups) + 16);
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* p = ext.data() + 8 * g;
    const __m128i a = Load8(p), b = Load8(p + 1), c = Load8(p + 2), d = Load8(p + 3);
    const __m128i even = _mm_packus_epi16(CubicStep8(a, b, c, d, k14), _mm_setzero_si128());
    const __m128i odd = _mm_packus_epi16(CubicStep8(a, b, c, d, k34), _mm_setzero_si128());
    const __m128i v = _mm_unpacklo_epi8(even, odd);
    const int32_t m0 = 16 * g;
    if (dstW - m0 >= 16) {
      Store(dst + m0, v);
    } else {
      alignas(16) uint8_t out[16];
      Store(out, v);
      std::memcpy(dst + m0, out, static_cast<size_t>(dstW - m0));
    }
  }
}
