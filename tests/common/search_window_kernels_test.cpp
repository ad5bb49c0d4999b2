// Search-window kernels: edge-extended lag windows that follow an 8x8 search
// across a strip, block extraction from them, and the 17x17 half-pel grid.
#include "Lib/common/search_window_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::GuardBuffer;

// What window line i, column k of block column c must hold: the strip sample
// at line i - margin and plane column 8c + k - margin, both clamped to the
// strip.
int Expected(const uint8_t* strip, int width, int rows, int margin, int c, int i, int k) {
  const int line = std::clamp(i - margin, 0, rows - 1);
  const int column = std::clamp(8 * c + k - margin, 0, width - 1);
  return strip[line * width + column];
}

// Both window shapes go through this check: lineBytes 32 with margin 12 and lineBytes 56 with
// margin 24, each being 8 + 2 * margin. The ASSERT leaves this helper at the first wrong byte but
// not the calling test, so the caller goes on to its next window.
void ExpectWindow(const uint8_t* window, int lineBytes, const uint8_t* strip, int width, int rows, int margin,
                  int c) {
  for (int i = 0; i < rows + 2 * margin; ++i)
    for (int k = 0; k < lineBytes; ++k)
      ASSERT_EQ(window[i * lineBytes + k], Expected(strip, width, rows, margin, c, i, k))
          << "width " << width << " column " << c << " line " << i << " byte " << k;
}

// The seed is fixed by the caller, so a failing case gives the same bytes on the next run. The
// cast keeps the low 8 bits of each 32-bit draw.
void FillRandom(GuardBuffer& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& p : b.bytes()) p = static_cast<uint8_t>(rng());
}

// Widths must be multiples of 8, because the tests take width / 8 as the number of block columns.
struct WindowCase {
  int width;
  int rows;
};

// At width 24 the window of block column 1 covers plane columns -4 to 27, so one window line is
// extended at both edges at once.
const WindowCase kNarrowCases[] = {{24, 8}, {32, 16}, {40, 8}, {64, 24}, {176, 16}};
const WindowCase kWideCases[] = {{32, 8}, {40, 16}, {48, 8}, {64, 16}, {176, 24}};

TEST(SearchWindow, NarrowWindowFollowsTheBlockColumns) {
  for (const auto& wc : kNarrowCases) {
    for (bool guard_before : {false, true}) {
      GuardBuffer strip(static_cast<size_t>(wc.width) * wc.rows, guard_before);
      FillRandom(strip, wc.width + wc.rows);
      // The 24 extra lines are 12 above and 12 below the strip, and 32 bytes hold an 8-sample
      // block with 12 samples on each side.
      GuardBuffer window(static_cast<size_t>(wc.rows + 24) * 32, !guard_before);
      FillVerticalLag(strip.data(), window.data(), wc.width, wc.rows);
      ExpectWindow(window.data(), 32, strip.data(), wc.width, wc.rows, 12, 0);
      // The same window buffer is advanced in place, so the block columns are visited in ascending
      // order from 1, and each state is compared before the next call changes it.
      for (int c = 1; c < wc.width / 8; ++c) {
        NextVerticalLag(c, strip.data(), window.data(), wc.width, wc.rows);
        ExpectWindow(window.data(), 32, strip.data(), wc.width, wc.rows, 12, c);
      }
    }
  }
}

TEST(SearchWindow, NarrowWindowOverA24WidePlane) {
  constexpr int kWidth = 24, kRows = 8;
  std::vector<uint8_t> strip(kWidth * kRows);
  for (int r = 0; r < kRows; ++r)
    for (int x = 0; x < kWidth; ++x) strip[r * kWidth + x] = static_cast<uint8_t>(10 * r + x);
  std::vector<uint8_t> window((kRows + 24) * 32);
  C_FillVerticalLag(strip.data(), window.data(), kWidth, kRows);
  // Bytes 24 to 31 of block column 1 stand for plane columns 8 + 24 - 12 = 20 to 27. The plane
  // ends at column 23, so four real samples are followed by four copies of the last one.
  C_NextVerticalLag(1, strip.data(), window.data(), kWidth, kRows);  // c = blocks - 2
  const uint8_t* line = window.data() + 12 * 32;                   // strip line 0
  EXPECT_EQ(std::vector<int>(line + 24, line + 32), (std::vector<int>{20, 21, 22, 23, 23, 23, 23, 23}));
  // For block column 2 the same bytes stand for columns 28 to 35, which lie wholly past the edge.
  C_NextVerticalLag(2, strip.data(), window.data(), kWidth, kRows);  // c = blocks - 1
  EXPECT_EQ(std::vector<int>(line + 24, line + 32), (std::vector<int>{23, 23, 23, 23, 23, 23, 23, 23}));
  // The lines below the strip repeat its last line.
  const uint8_t* below = window.data() + (kRows + 23) * 32;
  EXPECT_EQ(below[31], 10 * (kRows - 1) + 23);
}

TEST(SearchWindow, ConstantLinesStayConstantAfterAnyNumberOfAdvances) {
  constexpr int kWidth = 64, kRows = 16;
  std::vector<uint8_t> strip(kWidth * kRows);
  for (int r = 0; r < kRows; ++r) std::fill_n(strip.begin() + r * kWidth, kWidth, static_cast<uint8_t>(3 * r + 7));
  std::vector<uint8_t> window((kRows + 24) * 32);
  C_FillVerticalLag(strip.data(), window.data(), kWidth, kRows);
  for (int c = 1; c < kWidth / 8; ++c) {
    C_NextVerticalLag(c, strip.data(), window.data(), kWidth, kRows);
    for (int i = 0; i < kRows + 24; ++i) {
      const int want = 3 * std::clamp(i - 12, 0, kRows - 1) + 7;
      for (int k = 0; k < 32; ++k) ASSERT_EQ(window[i * 32 + k], want) << c << " " << i << " " << k;
    }
  }
}

// The wide next-column kernel writes only the new right-hand columns; the
// window of each block column lies 8 bytes further on in one buffer, so the
// older columns fall into place.
TEST(SearchWindow, WideWindowSlidesEightBytesPerBlockColumn) {
  for (const auto& wc : kWideCases) {
    for (bool guard_before : {false, true}) {
      const int blocks = wc.width / 8;
      GuardBuffer strip(static_cast<size_t>(wc.width) * wc.rows, guard_before);
      FillRandom(strip, 3 * wc.width + wc.rows);
      // The last window starts 8 * (blocks - 1) bytes in, which is the extra space behind the
      // 56-byte lines. Width 32 with 8 rows needs 56 * 56 + 24 = 3160 bytes.
      GuardBuffer buffer(static_cast<size_t>(wc.rows + 48) * 56 + 8 * (blocks - 1), !guard_before);
      FillVerticalLag56x56(strip.data(), buffer.data(), wc.width, wc.rows);
      ExpectWindow(buffer.data(), 56, strip.data(), wc.width, wc.rows, 24, 0);
      for (int c = 1; c < blocks; ++c) {
        // The calls must follow the block columns without gaps. The last 8 bytes of line i in the
        // new window are the first 8 bytes of line i + 1 in the previous one, so an advance
        // destroys the old window, and it has to be compared before this call.
        NextVerticalLag56x56(c, strip.data(), buffer.data() + 8 * c, wc.width, wc.rows);
        ExpectWindow(buffer.data() + 8 * c, 56, strip.data(), wc.width, wc.rows, 24, c);
      }
    }
  }
}

TEST(SearchWindow, BlocksComeOutOfBothWindowWidths) {
  for (int lineBytes : {32, 56}) {
    const int lines = lineBytes == 32 ? 40 : 64;
    GuardBuffer window(static_cast<size_t>(lines) * lineBytes);
    FillRandom(window, lineBytes);
    // The third position ends exactly on the last byte of the window, and the others cover the
    // first byte, the centre of the search margin for the narrow window and an odd offset.
    const struct {
      int x, y;
    } at[] = {{0, 0}, {12, 12}, {lineBytes - 8, lines - 8}, {5, 17}};
    for (const auto& p : at) {
      uint8_t block[64];
      if (lineBytes == 32) {
        C_Get8x8From32x32BlockNew(p.x, block, window.data(), p.y);
      } else {
        Get8x8From56x56BlockNew(p.x, block, window.data(), p.y);
      }
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
          ASSERT_EQ(block[8 * i + j], window.data()[(p.y + i) * lineBytes + p.x + j]) << lineBytes << " " << i << "," << j;
    }
  }
}

TEST(SearchWindow, HalfPelGrid) {
  // The block's own 8x8 samples and its one-sample border, nothing more.
  for (bool guard_before : {false, true}) {
    constexpr int kPitch = 10;
    GuardBuffer area(kPitch * 10, guard_before);
    FillRandom(area, 99);
    // The block starts one line and one sample into the 10x10 area, so y and x from -1 to 8 stay
    // inside it.
    uint8_t* block = area.data() + kPitch + 1;
    auto s = [&](int y, int x) -> int { return block[y * kPitch + x]; };
    block[-kPitch - 1] = 1;  // the four samples around the top-left corner:
    block[-kPitch] = 0;      // 1 and 0 round to 1, 0 and 0 to 0, then 1 and 0
    block[-1] = 0;           // to 1, though the four together average 0.25
    block[0] = 0;
    uint8_t grid[289];
    GetInterpolated17x17(block, grid, kPitch);
    auto g = [&](int y, int x) -> int { return grid[17 * y + x]; };
    EXPECT_EQ(g(0, 0), 1);
    // Corners of the block.
    EXPECT_EQ(g(1, 1), s(0, 0));
    EXPECT_EQ(g(1, 15), s(0, 7));
    EXPECT_EQ(g(15, 1), s(7, 0));
    EXPECT_EQ(g(15, 15), s(7, 7));
    for (int m = 0; m <= 8; ++m)
      for (int n = 0; n <= 8; ++n) {
        auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
        if (m < 8 && n < 8) {
          ASSERT_EQ(g(2 * m + 1, 2 * n + 1), s(m, n));
        }
        if (m < 8) {
          ASSERT_EQ(g(2 * m + 1, 2 * n), avg(s(m, n - 1), s(m, n))) << m << "," << n;
        }
        if (n < 8) {
          ASSERT_EQ(g(2 * m, 2 * n + 1), avg(s(m - 1, n), s(m, n))) << m << "," << n;
        }
        // The two horizontal averages are rounded before the vertical one, and the order matters.
        // Rows {1, 0} and {3, 0} give 1 and 2, then 2, whereas averaging the columns first gives 2
        // and 0, then 1.
        ASSERT_EQ(g(2 * m, 2 * n), avg(avg(s(m - 1, n - 1), s(m - 1, n)), avg(s(m, n - 1), s(m, n))))
            << m << "," << n;
      }
  }
}

// Function addresses are compared, so this holds while no processor form has been installed in
// these slots; calls through the slots then run the portable kernels.
TEST(SearchWindow, SlotsHoldThePortableKernels) {
  EXPECT_EQ(FillVerticalLag, &C_FillVerticalLag);
  EXPECT_EQ(NextVerticalLag, &C_NextVerticalLag);
  EXPECT_EQ(FillVerticalLag56x56, &C_FillVerticalLag56x56);
  EXPECT_EQ(NextVerticalLag56x56, &C_NextVerticalLag56x56);
  EXPECT_EQ(Get8x8From56x56BlockNew, &C_Get8x8From56x56BlockNew);
  EXPECT_EQ(GetInterpolated17x17, &C_GetInterpolated17x17);
}

}  // namespace
