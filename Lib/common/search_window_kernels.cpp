/*
 * Keeps a moving window of reference samples for a block search and cuts 8x8 blocks out of it; a
 * separate routine builds a half-sample grid straight from a plane. A fill function makes the
 * window of block column 0, and the matching next-column function derives each later one from the
 * bytes of the column before, so columns must be visited from 1 upwards without gaps. Both finish
 * by rebuilding the margin lines from the completed picture lines.
 */
#include "Lib/common/search_window_kernels.h"

#include <cstring>

#include "Lib/common/kernel_slots.h"

namespace {

constexpr int kNarrow = 32;
constexpr int kNarrowMargin = 12;
constexpr int kWide = 56;
constexpr int kWideMargin = 24;

inline uint8_t* Line(uint8_t* window, int32_t line, int lineBytes) {
  return window + static_cast<intptr_t>(line) * lineBytes;
}

inline const uint8_t* StripLine(const uint8_t* strip, int32_t line, int32_t pitch) {
  return strip + static_cast<intptr_t>(line) * pitch;
}

// Lines above and below the strip repeat its first and last lines.
void RepeatEdgeLines(uint8_t* window, int32_t rows, int margin, int lineBytes) {
  const uint8_t* first = Line(window, margin, lineBytes);
  const uint8_t* last = Line(window, rows + margin - 1, lineBytes);
  for (int i = 0; i < margin; ++i) {
    std::memmove(Line(window, i, lineBytes), first, lineBytes);
    std::memmove(Line(window, rows + margin + i, lineBytes), last, lineBytes);
  }
}

void FillFirstColumn(const uint8_t* strip, uint8_t* window, int32_t pitch, int32_t rows, int margin,
                     int lineBytes) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = StripLine(strip, r, pitch);
    uint8_t* out = Line(window, margin + r, lineBytes);
    std::memset(out, in[0], margin);
    std::memcpy(out + margin, in, lineBytes - margin);
  }
  // Has to follow the row loop: whole lines are copied, side margins included, which also fills
  // the corners.
  RepeatEdgeLines(window, rows, margin, lineBytes);
}

// x and y count from the window's corner, margins included, so zero displacement is (12, 12) in
// the narrow window.
void Get8x8FromWindow(int32_t x, uint8_t* block, const uint8_t* window, int32_t y, int lineBytes) {
  for (int i = 0; i < 8; ++i) {
    std::memcpy(block + 8 * i, window + static_cast<intptr_t>(y + i) * lineBytes + x, 8);
  }
}

}  // namespace

void C_FillVerticalLag(const uint8_t* strip, uint8_t* window, int32_t pitch, int32_t rows) {
  FillFirstColumn(strip, window, pitch, rows, kNarrowMargin, kNarrow);
}

void C_NextVerticalLag(int32_t column, const uint8_t* strip, uint8_t* window, int32_t width, int32_t rows) {
  const int32_t blocks = width / 8;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = Line(window, kNarrowMargin + r, kNarrow);
    const uint8_t* in = StripLine(strip, r, width);
    // Source and destination overlap, hence memmove.
    std::memmove(out, out + 8, 24);
    // The new columns start at plane column 8 * column + 12. With width 64, column 6 starts at 60,
    // leaving 4 real samples; column 7 starts at 68, past the edge, and out[23] already holds the
    // repeated sample.
    if (column == blocks - 2) {
      // The new columns straddle the right edge.
      std::memcpy(out + 24, in + width - 4, 4);
      std::memset(out + 28, in[width - 1], 4);
    } else if (column == blocks - 1) {
      // All new columns lie right of the picture.
      memset_kyr(out + 24, out[23], 8);
    } else {
      std::memcpy(out + 24, in + 8 * column + 12, 8);
    }
  }
  RepeatEdgeLines(window, rows, kNarrowMargin, kNarrow);
}

void C_FillVerticalLag56x56(const uint8_t* strip, uint8_t* window, int32_t pitch, int32_t rows) {
  FillFirstColumn(strip, window, pitch, rows, kWideMargin, kWide);
}

void C_NextVerticalLag56x56(int32_t column, const uint8_t* strip, uint8_t* window, int32_t width, int32_t rows) {
  const int32_t blocks = width / 8;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* out = Line(window, kWideMargin + r, kWide);
    // Window column 48 is plane column 8 * column + 24, which equals width here, so out[47] is the
    // last real sample. Each further block column moves that sample 8 bytes left.
    if (column == blocks - 3) {
      std::memset(out + 48, out[47], 8);
    } else if (column == blocks - 2) {
      std::memset(out + 40, out[39], 16);
    } else if (column == blocks - 1) {
      memset_kyr(out + 32, out[31], 24);
    } else {
      std::memcpy(out + 48, StripLine(strip, r, width) + 8 * column + 24, 8);
    }
  }
  RepeatEdgeLines(window, rows, kWideMargin, kWide);
}

void C_Get8x8From32x32BlockNew(int32_t x, uint8_t* block, const uint8_t* window, int32_t y) {
  Get8x8FromWindow(x, block, window, y, kNarrow);
}

void C_Get8x8From56x56BlockNew(int32_t x, uint8_t* block, const uint8_t* window, int32_t y) {
  Get8x8FromWindow(x, block, window, y, kWide);
}

// Odd grid indices are whole samples, even ones lie half a sample before sample n or m. Rows and
// columns -1 to 8 of block are read, so it needs a one-sample surround.
void C_GetInterpolated17x17(const uint8_t* block, uint8_t* grid, int32_t pitch) {
  auto s = [&](int y, int x) -> int { return block[static_cast<intptr_t>(y) * pitch + x]; };
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  // Horizontal half position between columns n - 1 and n of line y.
  auto half = [&](int y, int n) { return avg(s(y, n - 1), s(y, n)); };
  for (int gy = 0; gy < 17; ++gy) {
    const int m = gy >> 1;
    uint8_t* out = grid + 17 * gy;
    for (int gx = 0; gx < 17; ++gx) {
      const int n = gx >> 1;
      int v;
      if (gy & 1) {
        v = (gx & 1) ? s(m, n) : half(m, n);
      } else {
        // The diagonal case rounds up twice: samples 0, 1 over 0, 0 give 1, where a single
        // four-sample average would give 0.
        v = (gx & 1) ? avg(s(m - 1, n), s(m, n)) : avg(half(m - 1, n), half(m, n));
      }
      out[gx] = static_cast<uint8_t>(v);
    }
  }
}
