// Vertical cubic-spline scalers: portable row worker, the dispatching names
// and the picture-level operations.
#include "Receiver/output/scalers/vertical_cubic_spline.h"

#include <algorithm>

#include "Receiver/output/scalers/cubic_step.h"

using zorl::output::CubicStep;

void C_Vertical_Super_Scale_Line_XX_CubicSpline(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                const uint8_t* r2, const uint8_t* r3, int32_t width, int32_t w1,
                                                int32_t w2, int32_t w3) {
  // Each output byte depends on one column of the four rows. With bytes 10, 20, 30, 40 and weights
  // 2457, 16384, -2457 the sum is 163840, which is 5 after division by 32768, so the result is 25.
  for (int32_t x = 0; x < width; ++x) dst[x] = CubicStep(r0[x], r1[x], r2[x], r3[x], w1, w2, w3);
}

void C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                     const uint8_t* r2, const uint8_t* r3, int32_t width, int32_t w1,
                                                     int32_t w2, int32_t w3, const uint8_t* ref) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = CubicStep(r0[x], r1[x], r2[x], r3[x], w1, w2, w3);
    // The destination is an input here: its old byte is one end of the allowed range and must be
    // read before the store below replaces it. With 90 in dst and 120 in ref, a computed 200
    // becomes 120; where the two agree, that value wins whatever the spline gave.
    const uint8_t lo = std::min(dst[x], ref[x]), hi = std::max(dst[x], ref[x]);
    dst[x] = std::clamp(v, lo, hi);
  }
}

void C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                      const uint8_t* r2, const uint8_t* r3, int32_t width,
                                                      int32_t w1, int32_t w2, int32_t w3, const uint8_t* refA,
                                                      const uint8_t* refB) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = CubicStep(r0[x], r1[x], r2[x], r3[x], w1, w2, w3);
    // The range spans the smallest to the largest of the three bytes, so a second reference can
    // only widen it. Old byte 90 with references 120 and 60 allows 60 to 120.
    const uint8_t lo = std::min({dst[x], refA[x], refB[x]}), hi = std::max({dst[x], refA[x], refB[x]});
    dst[x] = std::clamp(v, lo, hi);
  }
}

// The form is chosen on each call, which means once per output row when the picture-level
// operations come through here.
void Vertical_Super_Scale_Line_XX_CubicSpline(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                              const uint8_t* r3, int32_t width, int32_t w1, int32_t w2, int32_t w3) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Vertical_Super_Scale_Line_XX_CubicSpline
                                  : C_Vertical_Super_Scale_Line_XX_CubicSpline)(dst, r0, r1, r2, r3, width, w1, w2,
                                                                                w3);
}

// As with the plain form, but dst must already hold meaningful pixels, because both twins read it
// as a limit.
void Vertical_Super_Scale_Line_XX_CubicSpline_Clip(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                   const uint8_t* r2, const uint8_t* r3, int32_t width, int32_t w1,
                                                   int32_t w2, int32_t w3, const uint8_t* ref) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip
                                  : C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip)(dst, r0, r1, r2, r3, width, w1,
                                                                                     w2, w3, ref);
}

void Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                    const uint8_t* r2, const uint8_t* r3, int32_t width, int32_t w1,
                                                    int32_t w2, int32_t w3, const uint8_t* refA,
                                                    const uint8_t* refB) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3
                                  : C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3)(dst, r0, r1, r2, r3, width, w1,
                                                                                      w2, w3, refA, refB);
}

namespace zorl::output {

// Turns an output row into a source position of p / dstLines rows: the quotient is the base row,
// the remainder the fraction below it. For i = 1, dstLines = 3, srcLines = 4 and phase = 0, p = 4
// gives base row 1, remainder 1 and rows 0, 1, 2, 3.
VerticalTaps VerticalTapsFor(int32_t i, int32_t dstLines, int32_t srcLines, int32_t phase) {
  VerticalTaps t;
  // Avoids dividing by zero; the caller gets the default taps, with the row numbers and remainder
  // at 0.
  if (dstLines <= 0 || srcLines <= 0) return t;
  // Widened before multiplying, since a row number times a line count can exceed 32 bits.
  const int64_t p = static_cast<int64_t>(phase) + static_cast<int64_t>(i) * srcLines;
  int64_t d = p / dstLines;
  int64_t r = p % dstLines;
  // Callers keep 0 <= phase < srcLines, which keeps d inside the source; a
  // phase outside that range must not make us read outside the picture.
  if (r < 0) {
    // Division truncates toward zero, so a negative p needs this step to become a floor. With p =
    // -1 and dstLines = 3, d = 0 and r = -1 turn into d = -1 and r = 2, which the check below then
    // recognises as above the picture.
    r += dstLines;
    --d;
  }
  const int64_t last = srcLines - 1;
  if (d < 0) {
    // The fraction is dropped together with the row, because it belonged to a position outside the
    // picture. Keeping r = 2 of 3 here would blend row 0 toward row 1.
    d = 0;
    r = 0;
  } else if (d > last) {
    d = last;
    r = 0;
  }
  // Neighbours past an edge repeat the edge row: at the last base row, rows 1 to 3 are the same. A
  // one-line source uses row 0 for all four taps.
  t.rows[0] = static_cast<int32_t>(std::max<int64_t>(d - 1, 0));
  t.rows[1] = static_cast<int32_t>(d);
  t.rows[2] = static_cast<int32_t>(std::min(d + 1, last));
  t.rows[3] = static_cast<int32_t>(std::min(d + 2, last));
  t.remainder = static_cast<int32_t>(r);
  // The fraction stays an exact pair of integers up to this point, so no rounding error builds up
  // from row to row.
  t.weights = CubicSplineWeightsFor(t.remainder, dstLines);
  return t;
}

namespace {

// The 64-bit row number makes the offset a 64-bit product, so tall pictures with a wide pitch do
// not overflow it.
const uint8_t* Row(const uint8_t* p, int64_t k, int64_t pitch) { return p + k * pitch; }
uint8_t* Row(uint8_t* p, int64_t k, int64_t pitch) { return p + k * pitch; }

// Runs `emit(i, taps, rows...)` for every output row.
template <typename Emit>
void ForEachRow(const uint8_t* src, int32_t width, int32_t srcPitch, int32_t dstLines, int32_t srcLines,
                int32_t phase, Emit emit) {
  // Returning here matters because the default taps from VerticalTapsFor would still point at
  // source row 0.
  if (dstLines <= 0 || srcLines <= 0 || width <= 0) return;
  // Rows are produced from the top down and the source is read as they are made, so the
  // destination must not cover source rows still needed. Doubling 2 lines in place, for example,
  // would overwrite source row 1 before output row 2 reads it.
  for (int32_t i = 0; i < dstLines; ++i) {
    const VerticalTaps t = VerticalTapsFor(i, dstLines, srcLines, phase);
    emit(i, t, Row(src, t.rows[0], srcPitch), Row(src, t.rows[1], srcPitch), Row(src, t.rows[2], srcPitch),
         Row(src, t.rows[3], srcPitch));
  }
}

}  // namespace
}  // namespace zorl::output

void Vertical_Super_Scale_XX_CubicSpline2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t dstPitch,
                                          int32_t srcPitch, int32_t dstLines, int32_t srcLines, int32_t phase) {
  zorl::output::ForEachRow(src, width, srcPitch, dstLines, srcLines, phase,
                           [&](int32_t i, const zorl::output::VerticalTaps& t, const uint8_t* a, const uint8_t* b,
                               const uint8_t* c, const uint8_t* d) {
                             // Separate pitches let the two pictures have different row strides;
                             // dstPitch places only the output row, while ForEachRow has already
                             // applied srcPitch to the taps.
                             Vertical_Super_Scale_Line_XX_CubicSpline(zorl::output::Row(dst, i, dstPitch), a, b, c,
                                                                      d, width, t.weights.w1, t.weights.w2,
                                                                      t.weights.w3);
                           });
}

void Vertical_Super_Scale_XX_CubicSpline(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                         int32_t dstLines, int32_t srcLines, int32_t phase) {
  Vertical_Super_Scale_XX_CubicSpline2(dst, src, width, pitch, pitch, dstLines, srcLines, phase);
}

// The destination must be filled before the call, since its old rows limit the result. The
// reference needs dstLines rows, because output row i is checked against reference row i and not
// against a scaled position.
void Vertical_Super_Scale_XX_CubicSpline_Clip(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                              int32_t dstLines, int32_t srcLines, int32_t phase,
                                              const uint8_t* ref) {
  zorl::output::ForEachRow(src, width, pitch, dstLines, srcLines, phase,
                           [&](int32_t i, const zorl::output::VerticalTaps& t, const uint8_t* a, const uint8_t* b,
                               const uint8_t* c, const uint8_t* d) {
                             Vertical_Super_Scale_Line_XX_CubicSpline_Clip(
                                 zorl::output::Row(dst, i, pitch), a, b, c, d, width, t.weights.w1, t.weights.w2,
                                 t.weights.w3, zorl::output::Row(ref, i, pitch));
                           });
}

void Vertical_Super_Scale_XX_CubicSpline_Clip3(uint8_t* dst, const uint8_t* src, int32_t width, int32_t pitch,
                                               int32_t dstLines, int32_t srcLines, int32_t phase,
                                               const uint8_t* refA, const uint8_t* refB) {
  zorl::output::ForEachRow(src, width, pitch, dstLines, srcLines, phase,
                           [&](int32_t i, const zorl::output::VerticalTaps& t, const uint8_t* a, const uint8_t* b,
                               const uint8_t* c, const uint8_t* d) {
                             // Both references are indexed by the output row, like dst, so they
                             // share its line count and pitch.
                             Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(
                                 zorl::output::Row(dst, i, pitch), a, b, c, d, width, t.weights.w1, t.weights.w2,
                                 t.weights.w3, zorl::output::Row(refA, i, pitch), zorl::output::Row(refB, i, pitch));
                           });
}
