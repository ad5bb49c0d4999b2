// Vertical cubic-spline scalers: the row worker's edge cases on each form,
// and the picture-level operations against a model of the row mapping.
#include "Receiver/output/scalers/vertical_cubic_spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/output_scalers/feature_masks.h"
#include "tests/output_scalers/scaler_model.h"

namespace {

using zorl::output::CubicSplineWeightsFor;
using zorl::output::VerticalTapsFor;
using zorl::test::ModelStep;
using zorl::test::RandomBytes;

// One implementation of the row worker in its three variants: fn stores the interpolated row, clip
// also holds each byte between the old destination and one reference row, and clip3 does so with
// two reference rows. The name goes into failure messages, because the tests loop over the forms
// and a bare mismatch would not tell which one was running.
struct RowForm {
  const char* name;
  zorl::output::VerticalLineFn* fn;
  zorl::output::VerticalLineClipFn* clip;
  zorl::output::VerticalLineClip3Fn* clip3;
};
// The C form is listed unconditionally. SSE2 joins if the processor reports it, since running
// those instructions elsewhere could end the whole test program with an illegal-instruction fault.
// On such a machine the tests still pass, but they cover the C form alone.
std::vector<RowForm> RowForms() {
  std::vector<RowForm> forms = {{"C", C_Vertical_Super_Scale_Line_XX_CubicSpline,
                                 C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip,
                                 C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3}};
  if (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2) {
    forms.push_back({"SSE2", SSE2_Vertical_Super_Scale_Line_XX_CubicSpline,
                     SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip,
                     SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3});
  }
  return forms;
}

TEST(VerticalRowWorker, HalfwayWeightsOnThePartsBytes) {
  const auto w = CubicSplineWeightsFor(1, 2);
  struct Case {
    uint8_t rows[4];
    uint8_t want;
  };
  // The result starts from the second row and adds weighted row-to-row steps. In the first case
  // the steps are 100, 100 and 55 from a base of 100; a straight line halfway would give 150, and
  // the cubic gives 153. In the second the steps are -255, 255 and -255 from 0, where the midpoint
  // is 127.5, so 127 also pins the side on which the weights land.
  const Case cases[] = {{{0, 100, 200, 255}, 153}, {{255, 0, 255, 0}, 127}};
  for (const RowForm& form : RowForms()) {
    for (const Case& c : cases) {
      // 20 bytes, so the SSE2 form runs one whole group and a tail.
      std::vector<uint8_t> r[4];
      // Rows of one repeated value make the expected byte the same in each column, so the vector
      // group and the tail after it are held to the same number.
      for (int k = 0; k < 4; ++k) r[k].assign(20, c.rows[k]);
      std::vector<uint8_t> dst(20, 7);
      form.fn(dst.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), 20, w.w1, w.w2, w.w3);
      for (uint8_t v : dst) ASSERT_EQ(v, c.want) << form.name;
    }
  }
}

TEST(VerticalRowWorker, WritesExactlyTheWidthAndClipFormsKeepTheReference) {
  std::mt19937 rng(5);
  for (const RowForm& form : RowForms()) {
    // The widths sit around the 16-byte group: a tail alone (1, 15), one group exactly (16), and
    // groups followed by a single byte (17, 33). The buffers are 48 bytes, so even at 33 there are
    // 15 bytes behind the row in which an overrun shows.
    for (int32_t width : {1, 15, 16, 17, 33}) {
      std::vector<uint8_t> r[4];
      for (auto& row : r) row = RandomBytes(rng, 48);
      // The numerator runs from 0 to 96, so the fraction can be 0 but stays below 1, as a
      // remainder divided by the line count does in the picture-level mapping.
      const auto w = CubicSplineWeightsFor(static_cast<int32_t>(rng() % 97), 97);
      std::vector<uint8_t> dst(48, 0xA5);
      form.fn(dst.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), width, w.w1, w.w2, w.w3);
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(dst[x], ModelStep(r[0][x], r[1][x], r[2][x], r[3][x], w.w1, w.w2, w.w3)) << form.name << x;
      }
      for (int32_t x = width; x < 48; ++x) ASSERT_EQ(dst[x], 0xA5) << form.name << " width " << width;

      // A destination equal to its reference stays whatever the
      // interpolation gives; so does one equal to both references.
      const std::vector<uint8_t> ref = RandomBytes(rng, 48);
      // With the old destination equal to the reference, the lower and upper clip bounds coincide
      // and leave one possible value. The buffer can go on to the clip3 call without a reset
      // because the first call has to leave it unchanged.
      std::vector<uint8_t> same = ref;
      form.clip(same.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), width, w.w1, w.w2, w.w3,
                ref.data());
      EXPECT_EQ(same, ref) << form.name;
      form.clip3(same.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), width, w.w1, w.w2, w.w3,
                 ref.data(), ref.data());
      EXPECT_EQ(same, ref) << form.name;

      // Otherwise the clip bounds are the previous byte and the reference(s).
      const std::vector<uint8_t> before = RandomBytes(rng, 48), refB = RandomBytes(rng, 48);
      // The clip forms read the destination as one of their bounds, so each call needs its own
      // copy of the old bytes. Sharing a buffer would make the output of clip a bound for clip3.
      std::vector<uint8_t> c1 = before, c3 = before;
      form.clip(c1.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), width, w.w1, w.w2, w.w3,
                ref.data());
      form.clip3(c3.data(), r[0].data(), r[1].data(), r[2].data(), r[3].data(), width, w.w1, w.w2, w.w3,
                 ref.data(), refB.data());
      for (int32_t x = 0; x < 48; ++x) {
        if (x >= width) {
          ASSERT_EQ(c1[x], before[x]);
          ASSERT_EQ(c3[x], before[x]);
          continue;
        }
        // The model value is computed without clipping and then limited. For an old byte of 10, a
        // reference of 20 and an interpolated 35, clip must give 20; with a second reference of
        // 30, clip3 must give 30.
        const uint8_t v = ModelStep(r[0][x], r[1][x], r[2][x], r[3][x], w.w1, w.w2, w.w3);
        ASSERT_EQ(c1[x], std::clamp(v, std::min(before[x], ref[x]), std::max(before[x], ref[x]))) << form.name;
        ASSERT_EQ(c3[x], std::clamp(v, std::min({before[x], ref[x], refB[x]}),
                                    std::max({before[x], ref[x], refB[x]})))
            << form.name;
      }
    }
  }
}

TEST(VerticalTaps, RowsAndFractionsOfThePartsCases) {
  struct Case {
    int32_t i, dstLines, srcLines, phase;
    int32_t rows[4];
    int32_t remainder;
  };
  // Destination row i lies at p = phase + i * srcLines, counted in units of 1/dstLines of a source
  // row. The quotient is the second tap and the remainder is the fraction. For row 7 of 4 -> 8
  // lines, p = 28 gives row 3 and remainder 4, and the two taps after it are held at row 3. Where
  // p falls outside the source, the remainder must become 0 as well, or the held row would still
  // be blended.
  const Case cases[] = {
      {0, 540, 720, 360, {0, 0, 1, 2}, 360},      // 720 -> 540, phase 360: f = 2/3
      {1, 540, 720, 360, {1, 2, 3, 4}, 0},        // p = 1080: row 2 exactly
      {0, 8, 4, 0, {0, 0, 1, 2}, 0},              // first row repeats row 0
      {7, 8, 4, 0, {2, 3, 3, 3}, 4},              // last rows repeat row 3
      {5, 10, 10, 0, {4, 5, 6, 7}, 0},            // equal counts: row for row
      {0, 10, 10, -25, {0, 0, 1, 2}, 0},          // a phase before the source is held at row 0
      {9, 10, 10, 500, {8, 9, 9, 9}, 0},          // one past the end is held at the last row
  };
  for (const Case& c : cases) {
    const auto t = VerticalTapsFor(c.i, c.dstLines, c.srcLines, c.phase);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t.rows[k], c.rows[k]) << "row " << c.i << " tap " << k;
    EXPECT_EQ(t.remainder, c.remainder) << c.i;
  }
  // The remainder 360 of 540 lines is the fraction 2/3, and the weights must equal those asked for
  // as 2 over 3. So they depend on the ratio and not on the line counts it came from.
  const auto t = VerticalTapsFor(0, 540, 720, 360);
  const auto twoThirds = CubicSplineWeightsFor(2, 3);
  EXPECT_EQ(t.weights.w1, twoThirds.w1);
  EXPECT_EQ(t.weights.w2, twoThirds.w2);
  EXPECT_EQ(t.weights.w3, twoThirds.w3);
}

// The fixture takes its parameter from the mask list at the end of the file, so each TEST_P below
// runs once per mask. The row-worker tests above use plain TEST and pick their forms themselves.
class VerticalPicture : public zorl::test::ScalerMaskTest {};

// Model of a picture-level operation, straight from the row mapping rule.
std::vector<uint8_t> ModelPicture(const std::vector<uint8_t>& src, int32_t width, int32_t srcPitch, int32_t dstPitch,
                                  int32_t dstLines, int32_t srcLines, int32_t phase) {
  // The gap between width and pitch stays 0 here. The caller zeroes its destination too, so
  // comparing whole buffers also catches writes into the padding.
  std::vector<uint8_t> out(static_cast<size_t>(dstPitch) * dstLines, 0);
  for (int32_t i = 0; i < dstLines; ++i) {
    // The second tap d is not clamped here, so a caller must keep the phase from 0 to below
    // srcLines. The last position is then under dstLines * srcLines and d is at most srcLines - 1.
    // For 72 -> 54 lines with phase 36, row 1 has p = 108, which is row 2 with remainder 0, and
    // the last row has p = 3852, which is row 71.
    const int64_t p = phase + static_cast<int64_t>(i) * srcLines;
    const int64_t d = p / dstLines;
    const auto w = CubicSplineWeightsFor(static_cast<int32_t>(p % dstLines), dstLines);
    const int64_t rows[4] = {std::max<int64_t>(d - 1, 0), d, std::min<int64_t>(d + 1, srcLines - 1),
                             std::min<int64_t>(d + 2, srcLines - 1)};
    for (int32_t x = 0; x < width; ++x) {
      out[i * dstPitch + x] = ModelStep(src[rows[0] * srcPitch + x], src[rows[1] * srcPitch + x],
                                        src[rows[2] * srcPitch + x], src[rows[3] * srcPitch + x], w.w1, w.w2, w.w3);
    }
  }
  return out;
}

TEST_P(VerticalPicture, RatiosAndPhasesMatchTheModel) {
  std::mt19937 rng(11);
  struct Case {
    int32_t width, dstLines, srcLines, phase;
  };
  // The list covers shrinking (72 -> 54, 12 -> 9), enlarging (18 -> 27, 5 -> 48), equal counts and
  // a single output row. In 7 -> 1 with phase 3, p is 3 and the divisor 1, so the output is source
  // row 3 unblended.
  const Case cases[] = {{37, 54, 72, 36}, {20, 27, 18, 0}, {33, 9, 12, 5}, {17, 10, 10, 0}, {5, 1, 7, 3},
                        {64, 48, 5, 4}};
  for (const Case& c : cases) {
    // The two pitches differ from the width and from each other, so swapping them, or using the
    // width in place of a pitch, moves rows and fails the comparison.
    const int32_t srcPitch = c.width + 3, dstPitch = c.width + 5;
    const auto src = RandomBytes(rng, static_cast<size_t>(srcPitch) * c.srcLines);
    const auto want = ModelPicture(src, c.width, srcPitch, dstPitch, c.dstLines, c.srcLines, c.phase);
    std::vector<uint8_t> dst(static_cast<size_t>(dstPitch) * c.dstLines, 0);
    Vertical_Super_Scale_XX_CubicSpline2(dst.data(), src.data(), c.width, dstPitch, srcPitch, c.dstLines, c.srcLines,
                                         c.phase);
    EXPECT_EQ(dst, want) << c.width << " " << c.srcLines << "->" << c.dstLines;

    // One pitch for both pictures.
    const auto want1 = ModelPicture(src, c.width, srcPitch, srcPitch, c.dstLines, c.srcLines, c.phase);
    std::vector<uint8_t> dst1(static_cast<size_t>(srcPitch) * c.dstLines, 0);
    Vertical_Super_Scale_XX_CubicSpline(dst1.data(), src.data(), c.width, srcPitch, c.dstLines, c.srcLines, c.phase);
    EXPECT_EQ(dst1, want1);

    // Clip forms: each output is the model clamped by the old destination
    // and the reference row(s) i.
    const auto old = RandomBytes(rng, dst1.size());
    // The references have the size and pitch of the destination, because row i of the output is
    // clipped by row i of each reference, not by the source rows it was interpolated from.
    const auto refA = RandomBytes(rng, dst1.size()), refB = RandomBytes(rng, dst1.size());
    std::vector<uint8_t> c1 = old, c3 = old;
    Vertical_Super_Scale_XX_CubicSpline_Clip(c1.data(), src.data(), c.width, srcPitch, c.dstLines, c.srcLines,
                                             c.phase, refA.data());
    Vertical_Super_Scale_XX_CubicSpline_Clip3(c3.data(), src.data(), c.width, srcPitch, c.dstLines, c.srcLines,
                                              c.phase, refA.data(), refB.data());
    for (size_t k = 0; k < old.size(); ++k) {
      // The column is k modulo the pitch. Columns from the width on are padding, which the clip
      // forms must leave as it was.
      if (static_cast<int32_t>(k % srcPitch) >= c.width) {
        ASSERT_EQ(c1[k], old[k]);
        ASSERT_EQ(c3[k], old[k]);
        continue;
      }
      ASSERT_EQ(c1[k], std::clamp(want1[k], std::min(old[k], refA[k]), std::max(old[k], refA[k])));
      ASSERT_EQ(c3[k], std::clamp(want1[k], std::min({old[k], refA[k], refB[k]}),
                                  std::max({old[k], refA[k], refB[k]})));
    }
  }
}

TEST_P(VerticalPicture, EqualCountsCopyAndFlatStaysFlat) {
  std::mt19937 rng(3);
  const int32_t width = 45, lines = 13;
  const auto src = RandomBytes(rng, static_cast<size_t>(width) * lines);
  std::vector<uint8_t> dst(src.size(), 0);
  // With equal counts and phase 0, p = i * 13 and the remainder is 0 for each row, so the
  // interpolation has to return the second tap itself.
  Vertical_Super_Scale_XX_CubicSpline(dst.data(), src.data(), width, width, lines, lines, 0);
  EXPECT_EQ(dst, src);

  // In a flat picture all three row-to-row differences are 0, so whatever the weights are, the
  // result must be 201 again, including in the repeated edge rows.
  const std::vector<uint8_t> flat(static_cast<size_t>(width) * 72, 201);
  std::vector<uint8_t> out(static_cast<size_t>(width) * 54, 0);
  Vertical_Super_Scale_XX_CubicSpline(out.data(), flat.data(), width, width, 54, 72, 36);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 201; }));
}

TEST_P(VerticalPicture, FieldsOfOneFrame) {
  // Source field: the even lines of a frame; destination: its odd lines.
  std::mt19937 rng(9);
  // Phase 4 with 8 lines on both sides gives p = 4 + 8i: source row i plus one half, which is
  // where an odd frame line lies between its even neighbours.
  const int32_t width = 24, frameLines = 16;
  auto frame = RandomBytes(rng, static_cast<size_t>(width) * frameLines);
  std::vector<uint8_t> even(static_cast<size_t>(width) * 8);
  for (int32_t k = 0; k < 8; ++k) std::copy_n(frame.begin() + 2 * k * width, width, even.begin() + k * width);
  const auto want = ModelPicture(even, width, width, width, 8, 8, 4);
  const auto before = frame;
  // Source and destination share one buffer here. Doubling the pitch makes each side step over the
  // other's lines, and starting one width further on selects the odd lines. The model therefore
  // works from the separate copy in even, taken before the call.
  Vertical_Super_Scale_XX_CubicSpline2(frame.data() + width, frame.data(), width, 2 * width, 2 * width, 8, 8, 4);
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_TRUE(std::equal(frame.begin() + 2 * k * width, frame.begin() + (2 * k + 1) * width,
                           before.begin() + 2 * k * width));
    EXPECT_TRUE(std::equal(frame.begin() + (2 * k + 1) * width, frame.begin() + (2 * k + 2) * width,
                           want.begin() + k * width))
        << "field row " << k;
  }
}

// A destination count of 0 would be a divisor in the row mapping, a source count of 0 leaves no
// row to clamp to, and -3 checks that a negative count is not taken for a large one. Each call
// must return with the 0xEE fill intact.
TEST_P(VerticalPicture, NothingForEmptySizes) {
  std::vector<uint8_t> src(64, 9), dst(64, 0xEE);
  Vertical_Super_Scale_XX_CubicSpline(dst.data(), src.data(), 8, 8, 0, 8, 0);
  Vertical_Super_Scale_XX_CubicSpline(dst.data(), src.data(), 8, 8, -3, 8, 0);
  Vertical_Super_Scale_XX_CubicSpline(dst.data(), src.data(), 0, 8, 8, 8, 0);
  Vertical_Super_Scale_XX_CubicSpline(dst.data(), src.data(), 8, 8, 8, 0, 0);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Forms, VerticalPicture, ::testing::ValuesIn(zorl::test::ScalerMasks()),
                         zorl::test::MaskName);

}  // namespace
