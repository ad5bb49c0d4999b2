// SSE3 forms of the 16x16 and 16x8 motion kernels: the SSE2 computation
// with every unaligned load made by LDDQU, and no aligned-reference path.
// The dispatch keeps them only on a processor that answers sse3 but not
// sse2; they give the SSE2 forms' results bit for bit.
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "Lib/x86/motion16_rows.h"
#include "Lib/x86/motion16_sse2.h"

namespace {

struct LoadDq {
  static __m128i Load(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
};
using L = LoadDq;

}  // namespace

// Also hints (non-temporal) the 16 bytes after each source row, which the
// search usually reads next.
void SSE3_Get16x16Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  for (int r = 0; r < 16; ++r) {
    const uint8_t* s = motion16::RowAt(plane, pitch, r);
    _mm_prefetch(reinterpret_cast<const char*>(s + 16), _MM_HINT_NTA);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16 * r), L::Load(s));
  }
}
void SSE3_Get16x8Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  motion16::Fetch16<8, L>(plane, dst, pitch);
}

int32_t SSE3_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<true, true, L, L>(ref, dst, refPitch, dstPitch);
}
int32_t SSE3_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<false, true, L, L>(ref, dst, refPitch, dstPitch);
}
int32_t SSE3_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<true, false, L, L>(ref, dst, refPitch, dstPitch);
}
int32_t SSE3_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<false, false, L, L>(ref, dst, refPitch, dstPitch);
}

int32_t SSE3_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, true, 16, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<false, true, 16, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, false, 16, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_Copy16x16NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<false, false, 16, L, L>(ref, cur, refPitch, curPitch);
}

int32_t SSE3_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, true, 8, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<false, true, 8, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, false, 8, L, L>(ref, cur, refPitch, curPitch);
}
int32_t SSE3_Copy16x8NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<false, false, 8, L, L>(ref, cur, refPitch, curPitch);
}
