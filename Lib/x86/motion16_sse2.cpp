// SSE2 forms of the 16x16 and 16x8 motion kernels, and the SSE block fetches
// that the dispatch installs on a processor without SSE2.
//
// Every form reads exactly the portable kernel's footprint (columns -1..15
// for the half-x phases, rows -1..h-1 for the half-y phases) with 16-byte
// loads, and writes 16 bytes per destination row. The block fetches load
// the plane rows with unaligned moves: a plane row that is not on a 16-byte
// boundary costs a little speed instead of a fault.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "Lib/x86/motion16_rows.h"
#include "Lib/x86/motion16_sse2.h"

namespace {

using motion16::LoadUnaligned;
using U = LoadUnaligned;

// The SSE-only block fetch: 16-byte moves through the float registers,
// then the MMX state cleared as the SSE forms of this group do.
template <int Rows>
void FetchSSE(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  for (int r = 0; r < Rows; ++r) {
    const float* s = reinterpret_cast<const float*>(motion16::RowAt(plane, pitch, r));
    _mm_store_ps(reinterpret_cast<float*>(dst + 16 * r), _mm_loadu_ps(s));
  }
  _mm_empty();
}

}  // namespace

void FSSE_Get16x16Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) { FetchSSE<16>(plane, dst, pitch); }
void FSSE_Get16x8Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) { FetchSSE<8>(plane, dst, pitch); }

void SSE2_Get16x16Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  motion16::Fetch16<16, U>(plane, dst, pitch);
}
void SSE2_Get16x8Block(const uint8_t* plane, uint8_t* dst, int32_t pitch) {
  motion16::Fetch16<8, U>(plane, dst, pitch);
}

int32_t SSE2_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<true, true, U, U>(ref, dst, refPitch, dstPitch);
}
int32_t SSE2_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<false, true, U, U>(ref, dst, refPitch, dstPitch);
}
int32_t SSE2_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<true, false, U, U>(ref, dst, refPitch, dstPitch);
}
int32_t SSE2_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int32_t refPitch, int32_t dstPitch) {
  return motion16::Predict16<false, false, U, U>(ref, dst, refPitch, dstPitch);
}

int32_t SSE2_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, true, 16, U, U>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<false, true, 16, U, U>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16AlignedPath<true, false, 16>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16AlignedPath<false, false, 16>(ref, cur, refPitch, curPitch);
}

int32_t SSE2_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, true, 8, U, U>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16AlignedPath<false, true, 8>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16<true, false, 8, U, U>(ref, cur, refPitch, curPitch);
}
int32_t SSE2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* cur, int32_t refPitch, int32_t curPitch) {
  return motion16::Match16AlignedPath<false, false, 8>(ref, cur, refPitch, curPitch);
}
