// Horizontal scaling by transposition, against a per-pixel model of the
// column rule; FlipBuffer's footprint; the refusals a caller falls back on.
#include "Receiver/output/scalers/horizontal_cubic_spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Receiver/output/scalers/cubic_spline_weights.h"
#include "Receiver/output/scalers/flip_buffer.h"
#include "tests/output_scalers/feature_masks.h"
#include "tests/output_scalers/scaler_model.h"

namespace {

using zorl::output::CubicSplineWeightsFor;
using zorl::output::HorizontalScaleResult;
using zorl::output::TransBuffer;
using zorl::test::ModelStep;
using zorl::test::RandomBytes;

// Computes the expected picture straight from the column rule, without transposing. Source rows
// are packed at srcW bytes, while output rows are dstPitch apart, and the bytes between dstW and
// dstPitch keep the fill value.
std::vector<uint8_t> Model(const std::vector<uint8_t>& src, int32_t dstW, int32_t srcW, int32_t phase, int32_t rows,
                           int32_t dstPitch, uint8_t fill) {
  std::vector<uint8_t> out(static_cast<size_t>(dstPitch) * rows, fill);
  for (int32_t i = 0; i < dstW; ++i) {
    // Positions are counted in units of 1/dstW source column, phase included, so the division
    // gives the base column and the remainder the fraction. For 12 -> 17 with phase 0, i = 16
    // gives p = 192: base column 11, fraction 5/17.
    const int64_t p = phase + static_cast<int64_t>(i) * srcW;
    const int64_t t = p / dstW;
    const auto w = CubicSplineWeightsFor(static_cast<int32_t>(p % dstW), dstW);
    // The outer taps are held at the picture's edges: base column 11 of 12 reads columns 10, 11,
    // 11, 11. The base itself is not clamped, so the phase must keep it within 0..srcW - 1.
    const int64_t c[4] = {std::max<int64_t>(t - 1, 0), t, std::min<int64_t>(t + 1, srcW - 1),
                          std::min<int64_t>(t + 2, srcW - 1)};
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* r = src.data() + static_cast<size_t>(y) * srcW;
      out[static_cast<size_t>(y) * dstPitch + i] = ModelStep(r[c[0]], r[c[1]], r[c[2]], r[c[3]], w.w1, w.w2, w.w3);
    }
  }
  return out;
}

// The base fixture forces the CPU mask given as the parameter and restores the previous one
// afterwards, so the same test bodies run on each form.
class Horizontal : public zorl::test::ScalerMaskTest {};

TEST_P(Horizontal, RatiosMatchTheModel) {
  // The fixed seed is set inside the test, so each form is given the same pictures.
  std::mt19937 rng(41);
  struct Case {
    int32_t dstW, srcW, phase, rows;
  };
  const Case cases[] = {
      {17, 12, 0, 5},     // W = 17: one block at i = 15, the 17th column by the final partial transpose
      {40, 40, 0, 3},     // equal widths
      {1, 7, 3, 1},       // one row, one column
      {50, 20, 10, 1},    // one row: blocks of d = 16
      {64, 37, 0, 33},    // enlargement over three source blocks
      {30, 45, 7, 18},    // mild reduction
      {64, 48, 0, 16},
      {8, 100, 0, 4},     // reduction by 12.5 columns per output column: still inside the window
      {100, 3, 2, 9},     // a source narrower than the first 32 columns
  };
  // Lives across the cases on purpose: each later size runs over whatever the previous one left in
  // the scratch.
  TransBuffer shared;
  for (const Case& c : cases) {
    const auto src = RandomBytes(rng, static_cast<size_t>(c.srcW) * c.rows);
    // Three spare bytes per row stay at 0xC3 in the model too, so comparing the whole vectors also
    // catches writes beyond dstW.
    const int32_t dstPitch = c.dstW + 3;
    const auto want = Model(src, c.dstW, c.srcW, c.phase, c.rows, dstPitch, 0xC3);
    std::vector<uint8_t> dst(want.size(), 0xC3);
    ASSERT_EQ(Horizontal_Super_Scale_XX_CubicSpline(dst.data(), src.data(), c.dstW, c.srcW, c.phase, c.rows,
                                                    dstPitch),
              HorizontalScaleResult::kDone);
    EXPECT_EQ(dst, want) << c.srcW << "->" << c.dstW << " rows " << c.rows;
    // A scratch owned by the caller, reused across sizes, gives the same.
    std::vector<uint8_t> again(want.size(), 0xC3);
    ASSERT_EQ(Horizontal_Super_Scale_XX_CubicSpline(shared, again.data(), src.data(), c.dstW, c.srcW, c.phase,
                                                    c.rows, dstPitch),
              HorizontalScaleResult::kDone);
    EXPECT_EQ(again, want);
  }
}

// With equal widths and phase 0 the remainder is 0 in every column, so all three weights are zero
// and the base column passes through unchanged.
TEST_P(Horizontal, EqualWidthsCopy) {
  std::mt19937 rng(43);
  const auto src = RandomBytes(rng, 70 * 21);
  std::vector<uint8_t> dst(src.size());
  ASSERT_EQ(Horizontal_Super_Scale_XX_CubicSpline(dst.data(), src.data(), 70, 70, 0, 21, 70),
            HorizontalScaleResult::kDone);
  EXPECT_EQ(dst, src);
}

TEST_P(Horizontal, RefusalsWriteNothing) {
  struct Case {
    int32_t dstW, srcW, phase, rows;
    HorizontalScaleResult want;
  };
  // Ratios of 20 are refused here while the 12.5 of the ratio test is accepted, so the two tables
  // bracket the limit. Each zero dimension has its own row.
  const Case cases[] = {
      {5, 100, 0, 4, HorizontalScaleResult::kReductionTooStrong},  // 20 columns per output column
      {10, 200, 0, 2, HorizontalScaleResult::kReductionTooStrong},
      {8, 8, 0, TransBuffer::kMaxRows + 1, HorizontalScaleResult::kTooManyRows},
      {8, 8, -1, 4, HorizontalScaleResult::kPhaseOutside},
      {8, 8, 8, 4, HorizontalScaleResult::kPhaseOutside},  // the last base column would be 8
      {0, 8, 0, 4, HorizontalScaleResult::kNothing},
      {8, 0, 0, 4, HorizontalScaleResult::kNothing},
      {8, 8, 0, 0, HorizontalScaleResult::kNothing},
  };
  for (const Case& c : cases) {
    // The max with 1 keeps the buffers non-empty when a dimension is zero. Source bytes are 100
    // and destination bytes 7, so scaled output would stand out.
    const std::vector<uint8_t> src(static_cast<size_t>(std::max(c.srcW, 1)) * std::max(c.rows, 1), 100);
    std::vector<uint8_t> dst(static_cast<size_t>(std::max(c.dstW, 1)) * std::max(c.rows, 1), 7);
    EXPECT_EQ(Horizontal_Super_Scale_XX_CubicSpline(dst.data(), src.data(), c.dstW, c.srcW, c.phase, c.rows,
                                                    std::max(c.dstW, 1)),
              c.want)
        << c.srcW << "->" << c.dstW;
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 7; }));
  }
  // The largest height is taken.
  const std::vector<uint8_t> tall(2 * TransBuffer::kMaxRows, 60);
  // Starts at 0 while the flat source is 60, so a row left out at exactly kMaxRows would show.
  std::vector<uint8_t> out(3 * TransBuffer::kMaxRows, 0);
  EXPECT_EQ(Horizontal_Super_Scale_XX_CubicSpline(out.data(), tall.data(), 3, 2, 0, TransBuffer::kMaxRows, 3),
            HorizontalScaleResult::kDone);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 60; }));
}

INSTANTIATE_TEST_SUITE_P(Forms, Horizontal, ::testing::ValuesIn(zorl::test::ScalerMasks()), zorl::test::MaskName);

TEST(FlipBuffer, ThreeRowsByTwentyColumnsTouchOnlyTheBlock) {
  // These forms are called by name rather than through the dispatch, so no mask is forced; the
  // SSE2 one is added only when the processor has it.
  std::vector<std::pair<const char*, zorl::output::FlipBufferFn*>> forms = {{"C", C_FlipBuffer}};
  if (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2) forms.push_back({"SSE2", SSE2_FlipBuffer});
  std::mt19937 rng(47);
  for (const auto& [name, flip] : forms) {
    struct Case {
      int32_t w, h, srcPitch, dstPitch;
    };
    // The sizes cover an exact 16 x 16, one past multiples of 16 in both directions (33 x 17), and
    // a single byte.
    for (const Case c : {Case{20, 3, 23, 7}, Case{16, 16, 16, 16}, Case{33, 17, 35, 19}, Case{1, 1, 1, 1}}) {
      const auto src = RandomBytes(rng, static_cast<size_t>(c.srcPitch) * c.h);
      // Source column x becomes destination row x, so the result has w rows of h bytes and
      // dstPitch must be at least h. One extra row after them catches writes past the last column.
      std::vector<uint8_t> dst(static_cast<size_t>(c.dstPitch) * (c.w + 1), 0x3C);
      flip(dst.data(), src.data(), c.w, c.h, c.dstPitch, c.srcPitch);
      for (int32_t x = 0; x <= c.w; ++x) {
        for (int32_t y = 0; y < c.dstPitch; ++y) {
          const uint8_t got = dst[x * c.dstPitch + y];
          if (x < c.w && y < c.h) {
            ASSERT_EQ(got, src[y * c.srcPitch + x]) << name << " " << x << "," << y;
          } else {
            // For 20 x 3 with a pitch of 7, that is the last 4 bytes of each of the 20 rows and
            // the whole spare row.
            ASSERT_EQ(got, 0x3C) << name << " outside " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
