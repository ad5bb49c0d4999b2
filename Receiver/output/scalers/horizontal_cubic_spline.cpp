// Horizontal cubic-spline scaler by transposition.
#include "Receiver/output/scalers/horizontal_cubic_spline.h"

#include <algorithm>
#include <cstddef>

#include "Receiver/output/scalers/flip_buffer.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"

namespace zorl::output {

uint8_t* TransBuffer::Blocks(int32_t rows) {
  // The 16 spare bytes leave room to move the start up to an aligned address: 1080 rows give a
  // pitch of 1088 and 48 x 1088 + 16 = 52240 bytes.
  const size_t need = 3 * 16 * static_cast<size_t>(BlockPitch(rows)) + 16;
  // Growing may move the storage, so pointers from an earlier call must not be kept.
  if (bytes_.size() < need) bytes_.resize(need);
  const auto p = reinterpret_cast<uintptr_t>(bytes_.data());
  // The outer mask turns a shift of 16 into 0 when the data is already aligned.
  return bytes_.data() + ((16 - (p & 15)) & 15);
}

namespace {

struct Column {
  int64_t t;      // base column
  int32_t rem;    // p mod dstW
};
Column ColumnOf(int32_t i, int32_t dstW, int32_t srcW, int32_t phase) {
  // For 1280 to 1920 with phase 0, column 5 has p = 6400, so t = 3 and rem = 640, a third of the
  // way to column 4.
  const int64_t p = static_cast<int64_t>(phase) + static_cast<int64_t>(i) * srcW;
  return {p / dstW, static_cast<int32_t>(p % dstW)};
}
int32_t LastTap(int64_t t, int32_t srcW) { return static_cast<int32_t>(std::min<int64_t>(t + 2, srcW - 1)); }

// Walks the columns as the scaler will and says whether its window of two
// blocks, advanced by at most 16 columns per output column, holds every
// column it needs.
HorizontalScaleResult Check(int32_t dstW, int32_t srcW, int32_t phase) {
  if (phase < 0) return HorizontalScaleResult::kPhaseOutside;
  // off is the first column not yet loaded. For 400 to 10, column 1 needs 42 and one advance to 48
  // suffices; column 2 needs 82, but off only reaches 64, so the request is refused.
  int64_t off = 32;
  for (int32_t i = 0; i < dstW; ++i) {
    const Column c = ColumnOf(i, dstW, srcW, phase);
    if (c.t >= srcW) return HorizontalScaleResult::kPhaseOutside;
    const int32_t last = LastTap(c.t, srcW);
    if (last >= off) off += 16;
    if (last >= off) return HorizontalScaleResult::kReductionTooStrong;
  }
  return HorizontalScaleResult::kDone;
}

}  // namespace
}  // namespace zorl::output

using zorl::output::HorizontalScaleResult;

HorizontalScaleResult Horizontal_Super_Scale_XX_CubicSpline(zorl::output::TransBuffer& scratch, uint8_t* dst,
                                                            const uint8_t* src, int32_t dstW, int32_t srcW,
                                                            int32_t phase, int32_t rows, int32_t dstPitch) {
  using namespace zorl::output;
  if (dstW <= 0 || srcW <= 0 || rows <= 0) return HorizontalScaleResult::kNothing;
  if (rows > TransBuffer::kMaxRows) return HorizontalScaleResult::kTooManyRows;
  // This runs before any write, and it lets the loop below advance once per column without testing
  // again.
  if (const HorizontalScaleResult r = Check(dstW, srcW, phase); r != HorizontalScaleResult::kDone) return r;

  const int32_t d = TransBuffer::BlockPitch(rows);
  uint8_t* blocks = scratch.Blocks(rows);
  uint8_t* const block[2] = {blocks, blocks + 16 * static_cast<ptrdiff_t>(d)};
  uint8_t* const out = blocks + 32 * static_cast<ptrdiff_t>(d);
  // Column x lives in row x mod 16 of block (x / 16) mod 2.
  auto transposeIn = [&](int32_t first) {
    // The last block may be short: with srcW = 40, the load at 32 takes 8 columns.
    const int32_t n = std::min(16, srcW - first);
    if (n > 0) FlipBuffer(block[(first >> 4) & 1], src + first, n, rows, d, srcW);
  };
  auto column = [&](int32_t x) -> const uint8_t* { return block[(x >> 4) & 1] + static_cast<ptrdiff_t>(x & 15) * d; };

  // Only columns inside the source are transposed, even for a source
  // narrower than the first 32 columns.
  transposeIn(0);
  transposeIn(16);
  int32_t off = 32;
  for (int32_t i = 0; i < dstW; ++i) {
    const Column c = ColumnOf(i, dstW, srcW, phase);
    const int32_t t = static_cast<int32_t>(c.t);
    const int32_t last = LastTap(c.t, srcW);
    if (last >= off) {
      // This overwrites the older block. The four taps span at most four columns, so the leftmost
      // is still in the block that stays.
      transposeIn(off);
      off += 16;
    }
    // One weight set serves a whole source column, since the fraction depends only on i.
    const CubicSplineWeights w = CubicSplineWeightsFor(c.rem, dstW);
    Vertical_Super_Scale_Line_XX_CubicSpline(out + static_cast<ptrdiff_t>(i & 15) * d, column(std::max(t - 1, 0)),
                                             column(t), column(std::min(t + 1, srcW - 1)), column(last), rows, w.w1,
                                             w.w2, w.w3);
    // The output block is full and its rows are reused by the next 16 columns, so it must be
    // flipped out now.
    if ((i & 15) == 15) FlipBuffer(dst + (i - 15), out, rows, 16, dstPitch, d);
  }
  // Leftover columns sit in the first rows of the block: dstW = 100 leaves 4, written from column
  // 96.
  if (const int32_t rest = dstW & 15; rest != 0) FlipBuffer(dst + (dstW - rest), out, rows, rest, dstPitch, d);
  return HorizontalScaleResult::kDone;
}

HorizontalScaleResult Horizontal_Super_Scale_XX_CubicSpline(uint8_t* dst, const uint8_t* src, int32_t dstW,
                                                            int32_t srcW, int32_t phase, int32_t rows,
                                                            int32_t dstPitch) {
  // This scratch is allocated anew on each call; repeated callers can avoid that by passing their
  // own.
  zorl::output::TransBuffer scratch;
  return Horizontal_Super_Scale_XX_CubicSpline(scratch, dst, src, dstW, srcW, phase, rows, dstPitch);
}
