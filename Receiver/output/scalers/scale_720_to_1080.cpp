// 720-line pictures into a 1920x1080 interlaced frame: portable steps, the
// dispatching names and the frame-level passes.
#include "Receiver/output/scalers/scale_720_to_1080.h"

#include <algorithm>
#include <vector>

#include "Receiver/output/scalers/cubic_step.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"

using zorl::output::CubicStep;
using zorl::output::WeightTriple;

namespace {

// Hands a triple to CubicStep. The new sample sits between b and c, and the weights act on the
// differences between neighbours, so four equal pixels give that pixel back.
uint8_t Step(const WeightTriple& t, int a, int b, int c, int d) { return CubicStep(a, b, c, d, t.w1, t.w2, t.w3); }

}  // namespace

void C_Super_Scale_x720_x1080(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* s0, const uint8_t* s1,
                              const uint8_t* s2, const uint8_t* s3, const uint8_t* s4, const uint8_t* s5,
                              int32_t width) {
  using namespace zorl::output;
  for (int32_t x = 0; x < width; ++x) {
    // With row i in s1, the outputs sit at i + 1/6, i + 1 + 1/2 and i + 2 + 5/6, evenly 4/3 rows
    // apart, so the window of taps slides down one row per output.
    out0[x] = Step(kTriple1_6, s0[x], s1[x], s2[x], s3[x]);
    out1[x] = Step(kTriple1_2, s1[x], s2[x], s3[x], s4[x]);
    out2[x] = Step(kTriple5_6, s2[x], s3[x], s4[x], s5[x]);
  }
}

void C_Super_Scale_Up_Line_32(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  using namespace zorl::output;
  if (dstW <= 0 || srcW <= 0) return;
  // Taps beyond either end repeat the edge pixel. The clamp needs srcW to be at least 1, which the
  // guard above ensures.
  auto at = [&](int32_t k) -> int { return src[std::clamp(k, 0, srcW - 1)]; };
  for (int32_t m = 0; m < dstW; ++m) {
    const int32_t q = m / 3;
    const int32_t phase = m % 3;
    // Outputs are 2/3 of a pixel apart, so the third of a group has moved on to the next base. For
    // m = 5, q = 1 and phase = 2 give base 3 with the 1/2 triple, position 3.5.
    const int32_t base = phase == 2 ? 2 * q + 1 : 2 * q;
    const WeightTriple& t = phase == 0 ? kTriple1_6 : phase == 1 ? kTriple5_6 : kTriple1_2;
    dst[m] = Step(t, at(base - 1), at(base), at(base + 1), at(base + 2));
  }
}

void C_Super_Scale_Up_Line_21(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  using namespace zorl::output;
  if (dstW <= 0 || srcW <= 0) return;
  auto at = [&](int32_t k) -> int { return src[std::clamp(k, 0, srcW - 1)]; };
  for (int32_t m = 0; m < dstW; ++m) {
    const int32_t base = m / 2;
    // Outputs lie half a pixel apart: m = 5 gives base 2 with the 3/4 triple, position 2.75.
    dst[m] = Step(m & 1 ? kTriple3_4 : kTriple1_4, at(base - 1), at(base), at(base + 1), at(base + 2));
  }
}

void Super_Scale_x720_x1080(uint8_t* out0, uint8_t* out1, uint8_t* out2, const uint8_t* s0, const uint8_t* s1,
                            const uint8_t* s2, const uint8_t* s3, const uint8_t* s4, const uint8_t* s5,
                            int32_t width) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Super_Scale_x720_x1080 : C_Super_Scale_x720_x1080)(out0, out1, out2, s0, s1,
                                                                                          s2, s3, s4, s5, width);
}

void Super_Scale_Up_Line_32(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Super_Scale_Up_Line_32 : C_Super_Scale_Up_Line_32)(dst, src, dstW, srcW);
}

void Super_Scale_Up_Line_21(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  (zorl::output::ScalersUseSSE2() ? SSE2_Super_Scale_Up_Line_21 : C_Super_Scale_Up_Line_21)(dst, src, dstW, srcW);
}

namespace {

// One plane of one picture into the field rows of the destination plane
// that start at `first` (line 0 or 1), every second line.
void FieldPass(uint8_t* dst, int32_t dstW, int32_t dstLines, int32_t first, const uint8_t* src, int32_t w, int32_t h,
               zorl::output::ScaleUpLineFn* up, std::vector<uint8_t>& scratch) {
  // An empty plane must stop here because row() clamps to h - 1. It occurs for chroma when halving
  // a one-line picture leaves no rows.
  if (h <= 0 || w <= 0 || dstW <= 0) return;
  const auto row = [&](int32_t k) { return src + static_cast<int64_t>(std::clamp(k, 0, h - 1)) * w; };
  // The three rows are packed w bytes apart, so scratch must hold at least 3 * w bytes.
  uint8_t* field[3] = {scratch.data(), scratch.data() + w, scratch.data() + 2 * static_cast<size_t>(w)};
  for (int32_t i = 0, n = 0; i < h; i += 4, ++n) {
    // Rows past the plane repeat its last row (heights are normally
    // multiples of 4, where only rows i + 2 to i + 4 ever need it).
    Super_Scale_x720_x1080(field[0], field[1], field[2], row(i - 1), row(i), row(i + 1), row(i + 2), row(i + 3),
                           row(i + 4), w);
    for (int32_t k = 0; k < 3; ++k) {
      const int64_t line = 2 * static_cast<int64_t>(3 * n + k) + first;
      // Line numbers only grow during the pass, so no later row could fit either.
      if (line >= dstLines) return;
      up(dst + line * dstW, field[k], dstW, w);
    }
  }
}

}  // namespace

void Scale_x720_To_1920x1080(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstW, int32_t dstH,
                             const uint8_t* aY, const uint8_t* aU, const uint8_t* aV, const uint8_t* bY,
                             const uint8_t* bU, const uint8_t* bV, int32_t srcW, int32_t srcH, int32_t is422) {
  zorl::output::ScaleUpLineFn* up;
  // One choice serves luma and chroma, since halving both widths keeps the ratio: 1280 to 1920 and
  // 640 to 960 are both 2 to 3.
  if (srcW == 1280) {
    up = Super_Scale_Up_Line_32;
  } else if (srcW == 960) {
    up = Super_Scale_Up_Line_21;
  } else {
    return;
  }
  if (srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  const int32_t cW = srcW / 2, cH = is422 ? srcH : srcH / 2;
  const int32_t dstCW = dstW / 2, dstCH = is422 ? dstH : dstH / 2;
  // Sized for luma, the widest plane, and reused by the six passes, which run one after another
  // and overwrite it.
  std::vector<uint8_t> scratch(3 * static_cast<size_t>(srcW));
  // The two passes over a plane write alternate lines, so neither disturbs the other's rows.
  FieldPass(dstY, dstW, dstH, 0, aY, srcW, srcH, up, scratch);
  FieldPass(dstY, dstW, dstH, 1, bY, srcW, srcH, up, scratch);
  FieldPass(dstU, dstCW, dstCH, 0, aU, cW, cH, up, scratch);
  FieldPass(dstU, dstCW, dstCH, 1, bU, cW, cH, up, scratch);
  FieldPass(dstV, dstCW, dstCH, 0, aV, cW, cH, up, scratch);
  FieldPass(dstV, dstCW, dstCH, 1, bV, cW, cH, up, scratch);
}
