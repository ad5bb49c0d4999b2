// Scaling UYVY input converters, SSE2.
#include "Lib/x86/scaled_input_sse2.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Lib/convert/scaled_input.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"

namespace {

using zorl::convert::NearestSourceLine;
using zorl::convert::SourceLinePair;
using zorl::x86::ChooseRatioClass;
using zorl::x86::ChooseRatioKernel;
using zorl::x86::RatioClass;
using zorl::x86::ScaleLineOutputs;

// Neutral 8-bit chroma, used where the source is too narrow to hold one whole pixel pair and so
// has no chroma samples to scale.
constexpr uint8_t kNoChroma = 128;

// The 64-bit line number makes the product 64-bit, so the offset of a far line in a big picture
// does not wrap at 32 bits.
const uint8_t* Line(const uint8_t* p, int64_t line, int64_t pitch) { return p + line * pitch; }
uint8_t* Line(uint8_t* p, int64_t line, int64_t pitch) { return p + line * pitch; }

// A heap line on a 16-byte boundary, so the SSE2 line converters never
// take their portable fallback for it.
class AlignedLine {
 public:
  // data() skips at most 15 bytes to reach the boundary, so with 16 spare ones at least n usable
  // bytes always remain.
  explicit AlignedLine(size_t n) : bytes_(n + 16) {}
  uint8_t* data() {
    const auto p = reinterpret_cast<uintptr_t>(bytes_.data());
    // An address ending in 4 is moved by (16 - 4) & 15 = 12 bytes; the outer mask turns the 16 of
    // an aligned address into 0. The offset is worked out anew on each call because a copied line
    // has its own heap block, whose alignment may differ.
    return bytes_.data() + ((16 - (p & 15)) & 15);
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct Scratch {
  // Luma has room for two source lines back to back, as the pair converter writes them. v is built
  // as a copy of u, which works only while u is declared before v, since members are initialised
  // in declaration order.
  explicit Scratch(int32_t srcW)
      : luma(2 * static_cast<size_t>(srcW) + 32), u(static_cast<size_t>(srcW) / 2 + 32), v(u) {}
  AlignedLine luma, u, v;
};

// The line converters take whole pixel pairs; an odd width's last pixel
// still has its Y byte inside the line.
void LastLuma(const uint8_t* line, uint8_t* y, int32_t srcW) {
  // With srcW 5 the last pixel is number 4: its Y is line[9], which goes to y[4].
  if (srcW & 1) y[srcW - 1] = line[2 * srcW - 1];
}

void ScaleChroma(FixedPhaseScaler* kernel, uint8_t* dst, const uint8_t* src, int32_t dstC, int32_t srcC) {
  // A destination one pixel wide has dstW / 2 = 0 chroma samples, so there is nothing to write.
  if (dstC <= 0) return;
  if (srcC <= 0) {
    std::memset(dst, kNoChroma, static_cast<size_t>(dstC));
    return;
  }
  kernel(dst, src, dstC, srcC);
}

bool Nothing(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  return srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0;
}

// A null y1 drops only the second luma row; line b is still converted, because the chroma comes
// from both lines. The kernel is chosen once from the luma widths and serves the chroma too, whose
// halved widths keep about the same ratio.
void RowPair(Scratch& s, const uint8_t* a, const uint8_t* b, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
             int32_t srcW, int32_t dstW) {
  FixedPhaseScaler* kernel = ChooseRatioKernel(srcW, dstW);
  uint8_t* ya = s.luma.data();
  uint8_t* yb = ya + srcW;  // where the pair converter puts the second line
  SSE2_UYVYToYUV420_line420(a, ya, s.u.data(), s.v.data(), static_cast<int32_t>(b - a), srcW);
  LastLuma(a, ya, srcW);
  LastLuma(b, yb, srcW);
  kernel(y0, ya, dstW, srcW);
  if (y1 != nullptr) kernel(y1, yb, dstW, srcW);
  ScaleChroma(kernel, u, s.u.data(), dstW / 2, srcW / 2);
  ScaleChroma(kernel, v, s.v.data(), dstW / 2, srcW / 2);
}

// A sample-picking kernel into scratch, then the samples inside the row.
void PickInto(SamplePickScaler* kernel, const uint8_t* src, int32_t n, uint8_t* row, int32_t width,
              AlignedLine& out) {
  // The kernel is given no output width and may produce more than the row holds, so it writes to
  // out, which the caller must size for its full output, and only the part that fits is copied.
  const int32_t written = std::min(ScaleLineOutputs(kernel, n), width);
  if (written <= 0) return;
  kernel(src, out.data(), n);
  std::memcpy(row, out.data(), static_cast<size_t>(written));
}

}  // namespace

void SSE2_UYVYToYUV420S_2Lines_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW,
                                  int32_t dstW, int32_t lineOffset) {
  if (srcW <= 0 || dstW <= 0) return;
  Scratch s(srcW);
  RowPair(s, src, src + lineOffset, Y, Y + dstW, U, V, srcW, dstW);
}

// Source lines as the portable form takes them (equal, double, otherwise
// the nearest line above and the next), with no line-converter path.
void SSE2_UYVYToYUV420S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                        int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  Scratch s(srcW);
  const int32_t cW = dstW / 2;
  // An odd height still gets its last row: dstH 5 runs i = 0, 1, 2, and the third pass writes luma
  // row 4 without a partner but a full chroma row 2. The chroma planes therefore need (dstH + 1) /
  // 2 rows.
  for (int32_t i = 0; 2 * i < dstH; ++i) {
    int32_t a, b;
    SourceLinePair(i, srcH, dstH, &a, &b);
    uint8_t* y1 = 2 * i + 1 < dstH ? Line(Y, 2 * i + 1, dstW) : nullptr;
    RowPair(s, Line(src, a, srcPitch), Line(src, b, srcPitch), Line(Y, 2 * i, dstW), y1, Line(U, i, cW),
            Line(V, i, cW), srcW, dstW);
  }
}

void SSE2_UYVYToYUV420S_Ex(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                           int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  // Only an exact 2:1 height skips lines: 480 to 240 reads every other line. Any other height
  // takes consecutive lines from the top, so 480 to 360 converts the first 360 and does not scale
  // vertically.
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t count = std::min(srcH, dstH);
  const RatioClass rc = ChooseRatioClass(srcW, dstW, true);
  if (rc.luma == nullptr) {
    // The portable form receives count as its source height and step as its pitch, so it sees the
    // same line selection as the loop below.
    C_UYVYToYUV420S(src, Y, U, V, srcW, count, dstW, dstH, static_cast<int32_t>(step));
    return;
  }
  // Rows are made in pairs, so an odd count leaves its last line unconverted: 5 lines give 2
  // pairs.
  const int32_t pairs = count / 2;
  const int32_t cW = dstW / 2;
  const bool wide = srcW > 720;
  Scratch s(srcW);
  // Luma and chroma take turns in this buffer, so it is sized for the longer of the two kernel
  // outputs before any cut to the row width.
  AlignedLine out(static_cast<size_t>(std::max(ScaleLineOutputs(rc.luma, rc.nLuma),
                                               ScaleLineOutputs(rc.chroma, rc.nChroma))) + 16);
  uint8_t* luma = s.luma.data();
  for (int32_t i = 0; i < pairs; ++i) {
    const uint8_t* a = src + 2 * i * step;
    const uint8_t* b = a + step;
    if (wide) {
      SSE2_UYVYToYUV420_line(a, luma, nullptr, nullptr, srcW);
      LastLuma(a, luma, srcW);
      PickInto(rc.luma, luma, rc.nLuma, Line(Y, 2 * i, dstW), dstW, out);
      // This overwrites the luma of line a, so that line has to be picked into its row first.
      SSE2_UYVYToYUV420_line(b, luma, s.u.data(), s.v.data(), srcW);
      LastLuma(b, luma, srcW);
      PickInto(rc.luma, luma, rc.nLuma, Line(Y, 2 * i + 1, dstW), dstW, out);
    } else {
      SSE2_UYVYToYUV420_line420(a, luma, s.u.data(), s.v.data(), static_cast<int32_t>(step), srcW);
      LastLuma(a, luma, srcW);
      LastLuma(b, luma + srcW, srcW);
      PickInto(rc.luma, luma, rc.nLuma, Line(Y, 2 * i, dstW), dstW, out);
      PickInto(rc.luma, luma + srcW, rc.nLuma, Line(Y, 2 * i + 1, dstW), dstW, out);
    }
    PickInto(rc.chroma, s.u.data(), rc.nChroma, Line(U, i, cW), cW, out);
    PickInto(rc.chroma, s.v.data(), rc.nChroma, Line(V, i, cW), cW, out);
  }
}

void SSE2_UYVYToYUV422S_Line_XX(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW,
                                int32_t dstW) {
  if (srcW <= 0 || dstW <= 0) return;
  Scratch s(srcW);
  SSE2_UYVYToYUV420_line(src, s.luma.data(), s.u.data(), s.v.data(), srcW);
  LastLuma(src, s.luma.data(), srcW);
  FixedPhaseScaler* kernel = ChooseRatioKernel(srcW, dstW);
  kernel(Y, s.luma.data(), dstW, srcW);
  ScaleChroma(kernel, U, s.u.data(), dstW / 2, srcW / 2);
  ScaleChroma(kernel, V, s.v.data(), dstW / 2, srcW / 2);
}

void SSE2_UYVYToYUV422S(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                        int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int32_t cW = dstW / 2;
  for (int32_t r = 0; r < dstH; ++r) {
    const int32_t line = srcH == dstH ? r : srcH == 2 * dstH ? 2 * r : NearestSourceLine(r, srcH, dstH);
    SSE2_UYVYToYUV422S_Line_XX(Line(src, line, srcPitch), Line(Y, r, dstW), Line(U, r, cW), Line(V, r, cW), srcW,
                               dstW);
  }
}

void SSE2_UYVYToYUV422S_Ex(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcW, int32_t srcH,
                           int32_t dstW, int32_t dstH, int32_t srcPitch) {
  if (Nothing(srcW, srcH, dstW, dstH)) return;
  const int64_t step = srcH == 2 * dstH ? 2 * static_cast<int64_t>(srcPitch) : srcPitch;
  const int32_t count = std::min(srcH, dstH);
  const RatioClass rc = ChooseRatioClass(srcW, dstW, false);
  if (rc.luma == nullptr) {
    C_UYVYToYUV422S(src, Y, U, V, srcW, count, dstW, dstH, static_cast<int32_t>(step));
    return;
  }
  const int32_t cW = dstW / 2;
  Scratch s(srcW);
  AlignedLine out(static_cast<size_t>(std::max(ScaleLineOutputs(rc.luma, rc.nLuma),
                                               ScaleLineOutputs(rc.chroma, rc.nChroma))) + 16);
  // Each line yields one luma and one chroma row, so unlike the 4:2:0 form an odd count loses
  // nothing.
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* line = src + k * step;
    SSE2_UYVYToYUV420_line(line, s.luma.data(), s.u.data(), s.v.data(), srcW);
    LastLuma(line, s.luma.data(), srcW);
    PickInto(rc.luma, s.luma.data(), rc.nLuma, Line(Y, k, dstW), dstW, out);
    PickInto(rc.chroma, s.u.data(), rc.nChroma, Line(U, k, cW), cW, out);
    PickInto(rc.chroma, s.v.data(), rc.nChroma, Line(V, k, cW), cW, out);
  }
}
