// Perceptual coefficient filters, their per-frame thresholds, and the block
// energy and activity that the residual coder measures. Slot kernels run on
// guarded 64-entry blocks.
#include "Lib/encoder/visual_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/quant_sse2.h"
#include "tests/support/guarded_array.h"
#include "tests/support/kernel_param.h"

namespace {

using zorl::test::GuardedArray;
using zorl::test::Kernel;
using zorl::test::KernelName;
using zorl::test::kGuardSides;

// An instance reduced to what the threshold preset and the filter read.
struct ThresholdInstance {
  // Value-initialised on the heap, so every field that a test does not set starts at zero.
  std::unique_ptr<_CodecInstanceStruct> inst = std::make_unique<_CodecInstanceStruct>();
  // Holds the 64 thresholds that inst points to. The struct owns both, so the pointer stays good
  // for as long as the struct lives.
  GuardedArray<int16_t> table;
  // `before` picks the side of the table on which GuardedArray puts its guard. The fill with -1
  // marks entries that Preset failed to write: the first quantiser of the scaling test expects 0
  // everywhere, so a leftover -1 fails there.
  explicit ThresholdInstance(bool before) : table(64, before) {
    *inst = _CodecInstanceStruct{};
    // Must be set before Preset or a filter runs, since both reach the thresholds through this
    // pointer.
    inst->VisualThresholds = table.data();
    for (int i = 0; i < 64; ++i) table[i] = -1;
  }
  // The quantiser has to be stored first because the preset function gets nothing but the
  // instance. The result lands in `table`, overwriting what an earlier call left there, so one
  // instance can serve a whole list of quantisers.
  void Preset(int q) {
    inst->Quantizer = q;
    FilterHVS_dct2_Preset(inst.get());
  }
};

// ---- Thresholds ----

TEST(VisualThresholds, BaseTablesAreSymmetricAboutTheDiagonal) {
  // Swapping row and column must give the same entry, so horizontal and vertical frequencies are
  // weighted alike.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(VisualThreshold2[8 * r + c], VisualThreshold2[8 * c + r]) << r << "," << c;
      EXPECT_EQ(VisualThreshold[8 * r + c], VisualThreshold[8 * c + r]) << r << "," << c;
    }
}

// The scale is the quantiser less 12, so 13 gives a factor of 1 and shows the base table unscaled.
TEST(VisualThresholds, QuantiserThirteenGivesTheBaseTable) {
  ThresholdInstance t(false);
  t.Preset(13);
  // Corners and a few inner entries of the base table, raster order.
  const struct {
    int index, value;
  } spots[] = {{0, 0}, {1, 2}, {7, 10}, {9, 4}, {27, 8}, {39, 16}, {47, 24}, {56, 10}, {62, 32}, {63, 32}};
  for (const auto& s : spots) EXPECT_EQ(t.table[s.index], s.value) << "position " << s.index;
  // This comparison takes its expected values from the table itself and would not notice an edited
  // entry; the literal spots above do.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.table[i], VisualThreshold2[i]);
}

// The expected scale is q - 12 held within 0 to 90: q 50 gives 38, q 102 gives 90 and q 255 still
// gives 90, while q 12 and below, negative values included, give 0.
TEST(VisualThresholds, ScaleWithTheQuantiserAboveTwelveUpToNinetySteps) {
  struct Case {
    int q, scale;
  };
  // The order matters a little: the last case, -4, follows 255 on the same instance, so it passes
  // only if the preset really writes zeros over the large thresholds left behind.
  const Case cases[] = {{0, 0}, {5, 0}, {12, 0}, {13, 1}, {14, 2}, {50, 38}, {101, 89}, {102, 90}, {103, 90},
                        {255, 90}, {-4, 0}};
  for (bool before : kGuardSides) {
    ThresholdInstance t(before);
    for (const Case& c : cases) {
      t.Preset(c.q);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(t.table[i], c.scale * VisualThreshold2[i]) << "q " << c.q << " i " << i;
      // The base entry for DC is 0, so no scale can raise its threshold.
      EXPECT_EQ(t.table[0], 0);
    }
  }
}

// ---- Threshold filter of the residual coder ----

const Kernel<FilterHVS_dct2_fn> kFilterKernels[] = {{"C_FilterHVS_dct2", C_FilterHVS_dct2},
                                                    {"SSE2_FilterHVS_dct2", SSE2_FilterHVS_dct2}};
// Runs each test below once per entry of kFilterKernels, so the portable and the SSE2 filter are
// held to the same literal expectations instead of being compared with each other.
class FilterHVSdct2Test : public testing::TestWithParam<Kernel<FilterHVS_dct2_fn>> {};

// A coefficient goes when 8 x |coeff| < threshold, and equality keeps it. At q 102 and position 1
// the threshold is 2 x 90 = 180: 22 gives 176 and is zeroed, 23 gives 184 and stays.
TEST_P(FilterHVSdct2Test, ZeroesCoefficientsWhoseEightfoldMagnitudeIsBelowTheThreshold) {
  struct Case {
    int q, position, coeff;
    bool kept;
  };
  // q 102: thresholds 90 x base: position 1 -> 180, position 63 -> 2880.
  const Case cases[] = {
      {102, 1, 22, false},   {102, 1, 23, true},    {102, 1, -22, false}, {102, 1, -23, true},
      {102, 63, 360, true},  // 8 x 360 = 2880 is not below 2880
      {102, 63, 359, false}, {102, 63, -360, true}, {102, 0, 1, true},  // DC never changes
      {13, 1, 0, true},      {13, 9, 1, true},      // 8 is not below 4
      {13, 63, 3, false},    // 24 below 32
      {12, 63, 1, true},     {12, 5, 1, true},      // nothing below 0
      {200, 63, 4000, true}, {200, 63, -4095, true}, {200, 62, 359, false},
  };
  for (bool before : kGuardSides) {
    ThresholdInstance t(before);
    GuardedArray<int16_t> coeffs(64, before);
    for (const Case& c : cases) {
      t.Preset(c.q);
      // The filter works in place, so the block is cleared to remove the coefficient of the
      // previous case, which may sit at another position.
      for (int i = 0; i < 64; ++i) coeffs[i] = 0;
      coeffs[c.position] = static_cast<int16_t>(c.coeff);
      GetParam().fn(t.inst.get(), coeffs.data());
      EXPECT_EQ(coeffs[c.position], c.kept ? c.coeff : 0) << "q " << c.q << " position " << c.position;
    }
  }
}

// The expected block is recomputed from the rule for each input. Quantiser 10 covers the all-zero
// thresholds, where nothing may be removed, and 120 the capped scale of 90.
TEST_P(FilterHVSdct2Test, RandomBlocksKeepExactlyTheVisibleCoefficients) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-2048, 2047);
  for (bool before : kGuardSides) {
    ThresholdInstance t(before);
    GuardedArray<int16_t> coeffs(64, before);
    for (int q : {10, 20, 45, 70, 120}) {
      t.Preset(q);
      for (int n = 0; n < 20; ++n) {
        std::vector<int16_t> in(64);
        // The extra right shift by 0 to 7 spreads the magnitudes: a shift of 7 leaves only
        // -16..15. Without it, most values would lie far above the smaller thresholds and few
        // would be zeroed.
        for (auto& c : in) c = static_cast<int16_t>(d(rng) >> (rng() % 8));
        coeffs.Assign(in);
        GetParam().fn(t.inst.get(), coeffs.data());
        EXPECT_EQ(coeffs[0], in[0]);
        for (int i = 1; i < 64; ++i) {
          // Computed in int, where 8 x 2048 = 16384 cannot overflow. The >= keeps a coefficient
          // that exactly meets its threshold.
          const bool visible = std::abs(8 * in[i]) >= t.table[i];
          ASSERT_EQ(coeffs[i], visible ? in[i] : 0) << "q " << q << " i " << i;
        }
      }
    }
  }
}
TEST_P(FilterHVSdct2Test, ThresholdEdgeAndTheDcPosition) {
  // 8 x 1 = 8 is not below 8, so a 1 stays against 8 and goes against 9;
  // position 0 never changes, whatever its threshold.
  for (bool before : kGuardSides) {
    ThresholdInstance t(before);
    GuardedArray<int16_t> coeffs(64, before);
    for (int threshold : {8, 9}) {
      for (int i = 0; i < 64; ++i) {
        // Written straight into the table instead of through Preset, which would always give DC a
        // threshold of 0. Only this way does position 0 face a threshold that would remove it.
        t.table[i] = static_cast<int16_t>(threshold);
        // Alternating signs send both +1 and -1 through the comparison, and position 0 gets -1.
        coeffs[i] = static_cast<int16_t>(i % 2 ? 1 : -1);
      }
      GetParam().fn(t.inst.get(), coeffs.data());
      EXPECT_EQ(coeffs[0], -1) << "threshold " << threshold;
      for (int i = 1; i < 64; ++i) {
        EXPECT_EQ(coeffs[i], threshold == 8 ? (i % 2 ? 1 : -1) : 0) << "threshold " << threshold << " i " << i;
      }
    }
  }
}

TEST_P(FilterHVSdct2Test, MagnitudesBeyondTheTransformRangeAreKept) {
  // 8 |v| of 32768 and more exceeds every 16-bit threshold.
  ThresholdInstance t(false);
  GuardedArray<int16_t> coeffs(64, false);
  // 4096 is the smallest magnitude whose eightfold, 32768, no longer fits in a signed 16-bit lane;
  // a product that wrapped would turn negative and look small. -32768 is the value whose magnitude
  // itself does not fit.
  const int16_t extremes[] = {4096, -4096, 32767, -32768, 5000, -12345};
  for (int i = 0; i < 64; ++i) {
    // The largest threshold the table can hold, so if a coefficient survives here it survives any
    // threshold.
    t.table[i] = 32767;
    coeffs[i] = extremes[i % std::size(extremes)];
  }
  GetParam().fn(t.inst.get(), coeffs.data());
  for (int i = 1; i < 64; ++i) EXPECT_EQ(coeffs[i], extremes[i % std::size(extremes)]) << i;
}

INSTANTIATE_TEST_SUITE_P(Kernels, FilterHVSdct2Test, testing::ValuesIn(kFilterKernels),
                         KernelName<Kernel<FilterHVS_dct2_fn>>);

// ---- Energy and activity of a block ----

const Kernel<GetMSE64_fn> kMseKernels[] = {{"C_GetMSE64", C_GetMSE64}};
const Kernel<GetVariance_fn> kVarianceKernels[] = {{"C_GetVariance", C_GetVariance}};
// One kernel is listed so far; a further entry in kMseKernels would go through the same cases.
class GetMSE64Test : public testing::TestWithParam<Kernel<GetMSE64_fn>> {};
class GetVarianceTest : public testing::TestWithParam<Kernel<GetVariance_fn>> {};

// The result is the plain sum of squares, not divided by 64: a block of 255s gives 4161600. The
// largest case, 64 x 510 x 510 = 16646400, still fits easily in 32 bits.
TEST_P(GetMSE64Test, SumsSquares) {
  struct Case {
    const char* what;
    std::vector<int16_t> block;
    int32_t want;
  };
  std::vector<Case> cases = {
      {"zeros", std::vector<int16_t>(64, 0), 0},
      {"64 values 255", std::vector<int16_t>(64, 255), 64 * 255 * 255},
      {"64 values -255", std::vector<int16_t>(64, -255), 64 * 255 * 255},
      {"residual extremes", std::vector<int16_t>(64, -510), 64 * 510 * 510},
  };
  std::vector<int16_t> ramp(64);
  // Unequal values reveal a kernel that skips one entry and counts another twice, which the
  // uniform blocks above cannot show.
  for (int i = 0; i < 64; ++i) ramp[i] = static_cast<int16_t>(i - 32);
  cases.push_back({"ramp -32..31", ramp, 21856});  // 11440 + 10416: squares of 1..32 and 1..31
  for (bool before : kGuardSides) {
    GuardedArray<int16_t> b(64, before);
    for (const Case& c : cases) {
      b.Assign(c.block);
      EXPECT_EQ(GetParam().fn(b.data()), c.want) << c.what;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, GetMSE64Test, testing::ValuesIn(kMseKernels), KernelName<Kernel<GetMSE64_fn>>);

// The rule written out with a 64-bit sum: the population variance of the
// block, rounded, plus one.
int32_t VarianceOf(const std::vector<int16_t>& v) {
  int64_t s = 0;
  for (int16_t x : v) s += x;
  // 64 bits are needed: for half 0 and half 255 this sum reaches 64 x 8160 x 8160 = 4261478400,
  // beyond a signed 32-bit integer.
  int64_t D = 0;
  // s - 64 * x is 64 times the distance of x from the mean, which keeps the deviation a whole
  // number. D is therefore 64 x 64 x 64 times the variance.
  for (int16_t x : v) D += (s - 64 * x) * (s - 64 * x);
  // The shift by 6 averages over the 64 entries and the shift by 12 removes the squared factor of
  // 64, each rounding to nearest. The final 1 keeps the result above zero even for a flat block.
  return static_cast<int32_t>((((D + 32) >> 6) + 2048) >> 12) + 1;
}

TEST_P(GetVarianceTest, DocumentedBlocks) {
  std::vector<int16_t> half(64, 0);
  // The sum is 32 x 255 = 8160 and each scaled deviation is 8160 in magnitude, so the variance is
  // 8160 x 8160 / 4096 = 16256.25, which rounds to 16256 and becomes 16257 with the added 1.
  for (int i = 32; i < 64; ++i) half[i] = 255;
  std::vector<int16_t> checker(64);
  // Adding the row number i / 8 shifts the pattern by one on each row: entry 7 is 100 and so is
  // entry 8, as a checkerboard needs.
  for (int i = 0; i < 64; ++i) checker[i] = static_cast<int16_t>(((i + i / 8) % 2) * 100);
  const struct {
    const char* what;
    std::vector<int16_t> block;
    int32_t want;
  } cases[] = {
      {"64 equal values", std::vector<int16_t>(64, 77), 1},
      {"all zero", std::vector<int16_t>(64, 0), 1},
      {"32 of 0 and 32 of 255", half, 16257},
      // Variance 2500: 64^2 x 64 x 2500 / 64 = 10240000, >> 12 with rounding: 2500, plus 1.
      {"checkerboard 0 / 100", checker, 2501},
  };
  for (bool before : kGuardSides) {
    GuardedArray<int16_t> b(64, before);
    for (const auto& c : cases) {
      b.Assign(c.block);
      EXPECT_EQ(GetParam().fn(b.data()), c.want) << c.what;
    }
  }
}

TEST_P(GetVarianceTest, SamplesAndResidualsFollowTheRule) {
  std::mt19937 rng(17);
  for (bool before : kGuardSides) {
    GuardedArray<int16_t> b(64, before);
    // Three kinds of input: 0 gives samples with every second block pushed to extremes, 255 gives
    // plain samples and -255 gives signed residuals.
    for (int range : {0, 255, -255}) {
      for (int n = 0; n < 100; ++n) {
        std::vector<int16_t> v(64);
        for (auto& x : v) {
          // Samples 0..255, or residuals -255..255 when range is negative.
          x = static_cast<int16_t>(range >= 0 ? rng() % 256 : static_cast<int>(rng() % 511) - 255);
          // Tests bits 7 and 0, so 2 becomes 0 while 3 and 128 become 255. About three values in
          // four end up at 255, which makes the blocks uneven as well as extreme.
          if (range == 0 && n % 2) x = static_cast<int16_t>(x & 0x81 ? 255 : 0);  // extreme blocks
        }
        b.Assign(v);
        ASSERT_EQ(GetParam().fn(b.data()), VarianceOf(v));
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, GetVarianceTest, testing::ValuesIn(kVarianceKernels),
                         KernelName<Kernel<GetVariance_fn>>);

// The slots are shared by the whole process, so this check depends on no earlier test in the same
// process having replaced them.
TEST(MeasureSlots, ResidualCoderSlotsStartWithThePortableKernels) {
  // Installed by the processor selection only after an instance initialises.
  EXPECT_EQ(PSNR, &C_PSNR);
  EXPECT_EQ(FilterHVS, &C_FilterHVS);
}

// ---- Experimental DCT-domain filters and measures ----

TEST(FilterHVS, ScaledThresholdsOfTheFixedTable) {
  struct Case {
    int factor, position, coeff;
    bool kept;
  };
  const Case cases[] = {
      {1, 1, 1, true},   // 8 is not below 4
      {3, 1, 1, false},  // 8 below 12
      {3, 1, 2, true},   {3, 63, 281, false},  // 2248 below 2253
      {3, 63, 282, true}, {3, 0, 1, true},     {0, 5, 1, true}, {2, 8, -4, true},  // 32 is not below 2 x 4
  };
  for (bool before : kGuardSides) {
    GuardedArray<int16_t> c(64, before);
    for (const Case& k : cases) {
      for (int i = 0; i < 64; ++i) c[i] = 0;
      c[k.position] = static_cast<int16_t>(k.coeff);
      FilterHVS_dct(c.data(), k.factor);
      EXPECT_EQ(c[k.position], k.kept ? k.coeff : 0) << "factor " << k.factor << " position " << k.position;
    }
  }
}

TEST(FilterHVS, TheSlotKernelTakesAnyThresholds) {
  GuardedArray<int16_t> c(64, true), thr(64, true);
  // With a factor of 4 the effective threshold is 8i, so at i = 10 both sides are 80 and the
  // coefficient stays; 11 is the first position to be zeroed.
  for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(i % 2 ? 10 : -10), thr[i] = static_cast<int16_t>(2 * i);
  C_FilterHVS(c.data(), thr.data(), 4);
  // |8 x 10| = 80 < 4 x 2i when i > 10.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], i == 0 || i <= 10 ? (i % 2 ? 10 : -10) : 0) << i;
}

// The first eight entries in storage order pass unchanged, not just DC. Beyond them zero stays
// zero, and other values shrink to magnitude 1.
TEST(FilterExp, HighCoefficientsKeepOnlyTheirSign) {
  std::vector<int16_t> in(64);
  for (int i = 0; i < 64; ++i) in[i] = static_cast<int16_t>((i % 3 == 0) ? 0 : (i % 3 == 1 ? 37 + i : -5 - i));
  // These three override the pattern with the edges of the range: the most negative value, and the
  // two values that already have magnitude 1.
  in[63] = -32768;
  in[62] = 1;
  in[61] = -1;
  GuardedArray<int16_t> c(64, false);
  c.Assign(in);
  FilterExp_dct(c.data());
  for (int i = 0; i < 64; ++i) {
    int16_t want = in[i];
    if (i >= 8 && in[i] > 0) want = 1;
    // Minus one in sign and magnitude form: the top bit is the sign and the low bits hold 1. An
    // input of -1, which is 0xFFFF in two's complement, must therefore change as well.
    if (i >= 8 && in[i] < 0) want = static_cast<int16_t>(0x8001);
    EXPECT_EQ(c[i], want) << i;
  }
}

// The measure is the sum of absolute differences between the samples and the inverse transform of
// the coefficients. The same coefficients serve every call, so the test relies on them being left
// unaltered.
TEST(ErrorHVS, MeasuresSamplesAgainstTheInverseTransform) {
  alignas(16) int16_t coeffs[64] = {};
  alignas(16) int16_t recon[64];
  coeffs[0] = 800;
  coeffs[1] = -120;
  coeffs[9] = 64;
  IDCT(coeffs, recon);
  std::vector<int16_t> samples(recon, recon + 64);
  EXPECT_EQ(ErrorHVS_dct(coeffs, samples.data()), 0);
  samples[3] = static_cast<int16_t>(samples[3] + 5);
  samples[60] = static_cast<int16_t>(samples[60] - 7);
  // The two changes have opposite signs, so 5 + 7 = 12 shows that the differences are added as
  // magnitudes; a signed sum would give 2 in size.
  EXPECT_EQ(ErrorHVS_dct(coeffs, samples.data()), 12);
  const int16_t zeros[64] = {};
  int32_t magnitude = 0;
  for (int i = 0; i < 64; ++i) magnitude += std::abs(recon[i]);
  // Against zero samples the error is the total magnitude of the reconstruction itself.
  EXPECT_EQ(ErrorHVS_dct(coeffs, zeros), magnitude);
}

TEST(AdaptiveMatrix, BuiltOnceFromTheInverseTransformOfEachStep) {
  // The table is shared by the process and stays built, so this test must be the first there to
  // call AdaptiveMatix_Init.
  ASSERT_EQ(DCT_step_Error[0], 0) << "not built before the first call";
  AdaptiveMatix_Init();
  ASSERT_NE(DCT_step_Error[0], 0);
  for (int i = 0; i < 64; ++i) {
    alignas(16) int16_t step[64] = {};
    alignas(16) int16_t out[64];
    step[i] = 100;
    IDCT(step, out);
    double s = 0;
    for (int16_t v : out) s += std::abs(v);
    // Each entry is the summed magnitude of one coefficient's response, divided by the square root
    // of its weight and cut down to a whole number, not rounded.
    EXPECT_EQ(DCT_step_Error[i], static_cast<int16_t>(s / std::sqrt(static_cast<double>(PerceptualWeight[i])))) << i;
  }
  // A flat step of 100 spreads over all 64 samples (about 12.5 each) and is
  // divided by sqrt(1000).
  EXPECT_NEAR(DCT_step_Error[0], 800 / std::sqrt(1000.0), 2.0);
  const int16_t kept = DCT_step_Error[5];
  // A marker that a second build would overwrite. The real value is put back afterwards so that
  // later users of the shared table do not see it.
  DCT_step_Error[5] = 4321;
  AdaptiveMatix_Init();
  EXPECT_EQ(DCT_step_Error[5], 4321) << "a built table is not built again";
  DCT_step_Error[5] = kept;
  EXPECT_EQ(AdaptiveMatix_Create(), 0);
}

}  // namespace
