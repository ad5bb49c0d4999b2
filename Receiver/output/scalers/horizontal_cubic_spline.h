// Horizontal cubic-spline scaler: changes the width of an 8-bit plane by
// any ratio with the interpolation of the vertical scalers, by transposing
// the source 16 columns at a time (columns become rows), running the row
// worker once per output column and transposing every 16 finished columns
// back.
//
// Output column i takes p = phase + i x srcW, t = p / dstW, the weights of
// (p mod dstW) / dstW and source columns max(t - 1, 0), t, min(t + 1,
// srcW - 1), min(t + 2, srcW - 1), row by row.
#pragma once

#include <cstdint>
#include <vector>

namespace zorl::output {

// The transposition scratch: three blocks of 16 rows of d bytes (d = rows
// rounded up to 16): two of source columns (a ring), one of output columns.
// It belongs to a call or to the object that owns it; one call at a time.
class TransBuffer {
 public:
  // Largest plane height the scaler takes.
  static constexpr int32_t kMaxRows = 4096;
  // Blocks for planes of `rows` rows, 16-byte aligned (grows, never shrinks).
  uint8_t* Blocks(int32_t rows);
  static int32_t BlockPitch(int32_t rows) { return (rows + 15) & ~15; }

 private:
  std::vector<uint8_t> bytes_;
};

enum class HorizontalScaleResult {
  kDone,
  kNothing,         // destination width, source width or rows of 0 or less
  kTooManyRows,     // more than TransBuffer::kMaxRows
  kReductionTooStrong,  // some output column advances the source by more than 16 columns
  kPhaseOutside,    // phase < 0 or a base column past the source
};

}  // namespace zorl::output

// The source pitch equals the source width. A refused request writes
// nothing; the caller may fall back to another scaler.
zorl::output::HorizontalScaleResult Horizontal_Super_Scale_XX_CubicSpline(zorl::output::TransBuffer& scratch,
                                                                          uint8_t* dst, const uint8_t* src,
                                                                          int32_t dstW, int32_t srcW, int32_t phase,
                                                                          int32_t rows, int32_t dstPitch);
// The same with the call's own scratch.
zorl::output::HorizontalScaleResult Horizontal_Super_Scale_XX_CubicSpline(uint8_t* dst, const uint8_t* src,
                                                                          int32_t dstW, int32_t srcW, int32_t phase,
                                                                          int32_t rows, int32_t dstPitch);
