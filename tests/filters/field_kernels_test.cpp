// Field wave split, field interleaving, horizontal band split, the median
// cleaner and the DC division.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/filters/band_split.h"
#include "Lib/filters/dc_division.h"
#include "Lib/filters/impulse_filter.h"
#include "Lib/filters/wave_split.h"
#include "tests/filters/pooled_instance.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::NoisePlane;
using zorl::test::PooledInstance;

class FieldKernels : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests can run in any order or singly and
  // still find the clip table initialised.
  static void SetUpTestSuite() { ClipTableInit(); }
};

TEST_F(FieldKernels, WaveSlotsHoldThePortableKernels) {
  EXPECT_EQ(MakeWave, &C_MakeWave);
  EXPECT_EQ(InverseWave, &C_InverseWave);
}

// MakeWave pairs row y with row y + rows / 2 and puts the means in the first half and the halved
// differences, offset by 128, in the second. Equal rows have no difference, hence 128.
TEST_F(FieldKernels, WaveOfEqualHalvesIsMeanAnd128) {
  const int32_t width = 5, rows = 6;
  for (uint8_t v : {0, 1, 77, 128, 255}) {
    // The fill of 9 is none of the tested values, so a sample that a kernel leaves unwritten shows
    // up.
    std::vector<uint8_t> src(width * rows, v), wave(width * rows, 9), back(width * rows, 9);
    C_MakeWave(src.data(), wave.data(), width, rows);
    for (int i = 0; i < width * rows; ++i) EXPECT_EQ(wave[i], i < width * rows / 2 ? v : 128) << int(v) << " " << i;
    // The second width is the row stride of the destination; here the rows lie close together.
    C_InverseWave(wave.data(), back.data(), width, width, rows);
    EXPECT_EQ(back, src) << int(v);
  }
}

TEST_F(FieldKernels, WaveExamples) {
  // (a, b) -> mean, halved difference + 128 -> back within one level.
  struct Case {
    int a, b, mean, diff, backA, backB;
  } cases[] = {
      {10, 20, 15, 123, 10, 20}, {20, 10, 15, 133, 20, 10}, {0, 255, 128, 0, 0, 255},
      {255, 0, 128, 255, 255, 1}, {11, 10, 11, 128, 11, 11},
  };
  // The mean rounds up and the halved difference rounds down: (0, 255) gives 128 and -128, stored
  // as 0. Going back, mean plus difference gives a and mean minus difference gives b, so 128 + 128
  // = 256 must be clamped to 255. For (255, 0), 128 - 127 = 1 shows the one level that can be
  // lost.
  for (const Case& c : cases) {
    uint8_t src[2] = {uint8_t(c.a), uint8_t(c.b)}, wave[2], back[2];
    C_MakeWave(src, wave, 1, 2);
    EXPECT_EQ(wave[0], c.mean) << c.a << "," << c.b;
    EXPECT_EQ(wave[1], c.diff) << c.a << "," << c.b;
    C_InverseWave(wave, back, 1, 1, 2);
    EXPECT_EQ(back[0], c.backA) << c.a << "," << c.b;
    EXPECT_EQ(back[1], c.backB) << c.a << "," << c.b;
  }
}

TEST_F(FieldKernels, WaveRoundTripWithinOneLevel) {
  for (auto [width, rows] : {std::pair{720, 576}, std::pair{17, 10}}) {
    const auto src = NoisePlane(width, rows, 1);
    std::vector<uint8_t> wave(src.size()), out(src.size());
    // Goes through the slots, unlike the other wave tests, which call the portable kernels
    // directly.
    MakeWave(src.data(), wave.data(), width, rows);
    InverseWave(wave.data(), out.data(), width, width, rows);
    for (std::size_t i = 0; i < src.size(); ++i) ASSERT_LE(std::abs(out[i] - src[i]), 1) << i;
  }
}

TEST_F(FieldKernels, WaveOnOddRowCountsStaysInsideThePlane) {
  // With an odd row count the two halves meet on the middle row, which the
  // last pair decides; every other row pair still comes back within one level.
  for (auto [width, rows] : {std::pair{721, 577}, std::pair{17, 9}, std::pair{3, 1}}) {
    const auto src = NoisePlane(width, rows, 31);
    // Guarded buffers of exactly the plane's size catch an access outside it, which is the whole
    // check for the 3 x 1 plane, where no pair exists and the loop below does not run.
    zorl::test::GuardBuffer wave(src.size()), out(src.size());
    std::copy(src.begin(), src.end(), out.data());
    C_MakeWave(src.data(), wave.data(), width, rows);
    C_InverseWave(wave.data(), out.data(), width, width, rows);
    const int32_t half = rows / 2;
    // Starts at the second pair. With 9 rows, half is 4, so rows 1 to 3 and 5 to 7 are compared,
    // while rows 0, 4 and 8 are left out.
    for (int32_t i = 1; i < half; ++i)
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_LE(std::abs(out.data()[i * width + x] - src[i * width + x]), 1) << width << "x" << rows;
        ASSERT_LE(std::abs(out.data()[(i + half) * width + x] - src[(i + half) * width + x]), 1);
      }
  }
}

TEST_F(FieldKernels, InverseWaveSecondHalfStartsAfterWidthTimesHalfRows) {
  // width 2, 4 rows, stride 3: first-half rows land at 0 and 3, second-half
  // rows at 4 and 7 (4 = width * 2), one row pair after the other, so the
  // second first-half row (3, 4) overwrites the first sample of the first
  // second-half row.
  const uint8_t src[8] = {100, 100, 50, 50,     // sums
                          128, 138, 118, 128};  // differences + 128
  uint8_t dst[9];
  std::fill(dst, dst + 9, 7);
  C_InverseWave(src, dst, 2, 3, 4);
  // The first pair writes 100, 110 at 0 and 100, 90 at 4. The second writes 40, 50 at 3, replacing
  // the 100 at 4, and then 60, 50 at 7. Positions 2 and 6 are never written and keep their 7.
  // Another order of writes would give a different result at 4.
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 9), (std::vector<uint8_t>{100, 110, 7, 40, 50, 90, 7, 60, 50}));
}

// A zero width, zero rows or a single row leaves no pair to process, so the destination must keep
// its 9s.
TEST_F(FieldKernels, WaveWithNothingToDo) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
  C_MakeWave(a, b, 0, 2);
  C_MakeWave(a, b, 2, 0);
  C_InverseWave(a, b, 4, 4, 1);  // one row: no pair
  C_InverseWave(a, b, 0, 0, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(4, 9));
}

// Even rows move to the upper half and odd rows to the lower half, in place. With 9 rows, rows 0,
// 2, 4, 6 land on 0 to 3 and rows 1, 3, 5, 7 on 4 to 7; the unpaired last row is checked through
// the restored plane.
TEST_F(FieldKernels, DeinterlaceSeparatesFieldsAndInterlaceRestores) {
  for (int32_t rows : {2, 8, 9, 577}) {
    for (int32_t width : {1, 17, 721}) {
      std::vector<uint8_t> plane(std::size_t(width) * rows);
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) plane[std::size_t(y) * width + x] = uint8_t(y * 7 + x);
      const auto original = plane;
      // Half the rows, rounded down, is all the work space the split is given. Interlacing back
      // takes none from the caller.
      std::vector<uint8_t> scratch(std::size_t(width) * (rows / 2));
      C_Deinterlace(plane.data(), width, rows, scratch.data());
      for (int32_t y = 0; y < rows / 2; ++y) {
        EXPECT_EQ(plane[std::size_t(y) * width], original[std::size_t(2 * y) * width]) << rows << "x" << width;
        EXPECT_EQ(plane[std::size_t(y + rows / 2) * width], original[std::size_t(2 * y + 1) * width]);
      }
      C_Interlace(plane.data(), width, rows);
      EXPECT_EQ(plane, original) << rows << "x" << width;
    }
  }
}

// The last argument selects chroma. The first sample has no left neighbour: with the luma start of
// 0 its high value would be ((64 - 128) >> 1) + 128 = 96, so the expected 128 depends on chroma
// starting from mid-grey.
TEST_F(FieldKernels, BandSplitOf128sInChroma) {
  PooledInstance inst(1 << 20);
  std::vector<uint8_t> row(16, 128), split(16), back(16);
  C_ScaleDownHor(inst.get(), row.data(), split.data(), 16, 1, 1);
  EXPECT_EQ(split, row);  // low band 128s, high band 128s
  C_ScaleUpHor(inst.get(), split.data(), back.data(), 16, 1, 1);
  EXPECT_EQ(back, row);
}

TEST_F(FieldKernels, BandSplitExample) {
  PooledInstance inst(1 << 20);
  // Luma, prev starts at 0: pair (e, o) = (10, 20): high = (((0+20)>>1) - 10 >> 1) + 128 = 128;
  // pair (30, 40): high = ((((20+40)>>1) - 30) >> 1) + 128 = 128; pair (0, 40):
  // ((((40+40)>>1) - 0) >> 1) + 128 = 148; pair (90, 0): (((40 + 0) >> 1) - 90) >> 1 = -35 -> 93.
  const std::vector<uint8_t> src = {10, 20, 30, 40, 0, 40, 90, 0};
  std::vector<uint8_t> split(8), back(8);
  C_ScaleDownHor(inst.get(), src.data(), split.data(), 8, 1, 0);
  // The low band is simply the odd samples, 20, 40, 40, 0. The high band holds half the error of
  // predicting each even sample from the odd samples beside it.
  EXPECT_EQ(split, (std::vector<uint8_t>{20, 40, 40, 0, 128, 128, 148, 93}));
  C_ScaleUpHor(inst.get(), split.data(), back.data(), 8, 1, 0);
  // An even sample is its prediction minus twice the stored error: for the last pair, 20 + 70 =
  // 90. The errors here are all even, so halving loses nothing; an odd error costs one level.
  EXPECT_EQ(back, (std::vector<uint8_t>{10, 20, 30, 40, 0, 40, 90, 0}));
}

TEST_F(FieldKernels, BandSplitRoundTripInPlaceAndOddWidths) {
  PooledInstance inst(1 << 22);
  for (int32_t width : {16, 720, 721, 17, 1}) {
    for (int32_t chroma : {0, 1}) {
      const int32_t rows = 9;
      const auto src = NoisePlane(width, rows, 7 + width);
      auto plane = src;
      const int32_t before = inst.FreeBytes();
      // Source and destination are the same plane, so the kernels must not overwrite samples they
      // still have to read.
      C_ScaleDownHor(inst.get(), plane.data(), plane.data(), width, rows, chroma);
      C_ScaleUpHor(inst.get(), plane.data(), plane.data(), width, rows, chroma);
      // The work memory taken from the pool must be given back by both calls, or repeated frames
      // would drain it.
      EXPECT_EQ(inst.FreeBytes(), before);
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const int a = plane[std::size_t(y) * width + x], b = src[std::size_t(y) * width + x];
          // Odd samples, and the last sample of an odd width, come back exactly.
          if (x % 2 == 1 || (width % 2 == 1 && x == width - 1)) {
            EXPECT_EQ(a, b) << width << " " << x;
          }
          EXPECT_LE(std::abs(a - b), 1) << width << " " << x;
        }
    }
  }
}

TEST_F(FieldKernels, BandSplitWithoutPoolWritesNothing) {
  PooledInstance inst(1024);  // room for the instance record only
  ASSERT_NE(inst.get(), nullptr);
  const int32_t width = 4096;
  std::vector<uint8_t> src(width, 50), dst(width, 7);
  // A row of 4096 samples does not fit in what is left of the pool. The fill of 7 shows that the
  // kernel then gives up before writing any output.
  C_ScaleDownHor(inst.get(), src.data(), dst.data(), width, 1, 0);
  EXPECT_EQ(dst, std::vector<uint8_t>(width, 7));
}

TEST_F(FieldKernels, ImpulseFilterThresholds) {
  const int32_t width = 31, rows = 23;
  const auto noisy = NoisePlane(width, rows, 3);
  // Thresholds of 0 and 1 admit no change, so even a noisy plane comes back as it was.
  for (int32_t threshold : {0, 1}) {
    auto plane = noisy;
    ImpulseFilter(plane.data(), width, rows, threshold);
    EXPECT_EQ(plane, noisy) << threshold;
  }
  // A spike far above its neighbours survives a small threshold; a small
  // bump is replaced by the median.
  std::vector<uint8_t> plane(width * rows, 100);
  plane[10 * width + 10] = 200;
  plane[5 * width + 20] = 103;
  // The spike differs from the median by 100, which is not under 10, so it is kept as real detail.
  // The bump differs by 3 and is smoothed away.
  ImpulseFilter(plane.data(), width, rows, 10);
  EXPECT_EQ(plane[10 * width + 10], 200);
  EXPECT_EQ(plane[5 * width + 20], 100);
}

TEST_F(FieldKernels, ImpulseFilterOnPlanesOfAnySize) {
  // Larger than 720 x 480 and odd: the work copy is the plane's own size.
  for (auto [width, rows] : {std::pair{721, 577}, std::pair{17, 9}, std::pair{1920, 1088}, std::pair{2, 1}}) {
    zorl::test::GuardBuffer buffer(std::size_t(width) * rows);
    // Values of 95 to 105 lie at most 10 apart, well under the threshold of 64, so the filter is
    // free to replace them.
    auto noise = NoisePlane(width, rows, 11, 95, 105);
    std::copy(noise.begin(), noise.end(), buffer.data());
    ImpulseFilter(buffer.data(), width, rows, 64);
    int changed = 0;
    for (std::size_t i = 0; i < noise.size(); ++i) changed += buffer.data()[i] != noise[i];
    // A plane two samples wide need not change; there the guards are the only check.
    if (width > 2) {
      EXPECT_GT(changed, 0) << width << "x" << rows;
    }
  }
}

// Rounds to the nearest quotient with exact halves going towards zero: 100 / 8 = 12.5 gives 12,
// while 101 / 8 gives 13. Steps 0 and 1 return the value itself. The case 1000 / 99 expects 16,
// which is 1000 / 63 rounded, so larger steps count as 63.
TEST_F(FieldKernels, DivDC) {
  struct Case {
    int32_t value, step, expected;
  } cases[] = {
      {0, 5, 0},      {100, 8, 12},  {-100, 8, -12}, {101, 8, 13},     {-101, 8, -13}, {7, 1, 7},
      {-7, 0, -7},    {30, 3, 10},   {31, 3, 10},    {32, 3, 11},      {1, 63, 0},     {32, 63, 1},
      {32767, 1, 32767}, {-32768, 1, -32768}, {1000, 99, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(DivDC(c.value, c.step), c.expected) << c.value << "/" << c.step;
  for (int32_t step = 0; step < 64; ++step)
    for (int32_t v = -2048; v <= 2048; v += 7) {
      // Rounding works on the magnitude, so a value and its negative give mirrored results; a
      // plain arithmetic shift or floor would break this for negative values.
      EXPECT_EQ(DivDC(-v, step), -DivDC(v, step)) << v << " " << step;
      if (step <= 1) {
        EXPECT_EQ(DivDC(v, step), v);
      }
    }
}

}  // namespace
