// SSE2 scaling input converters and fixed-ratio line scalers: the ratio
// kernel choice and the ratio classes, block counts and fixed-phase values,
// what the class conversions write (and leave), and footprints at odd and
// large sizes against guard pages.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/scaled_input.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"
#include "Lib/x86/scaled_input_sse2.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/guard_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::GuardBuffer;
using zorl::x86::ChooseRatioClass;
using zorl::x86::ChooseRatioKernel;
using zorl::x86::ScaleLineOutputs;

// The initializer runs before main, so the environment is registered before the tests start and
// its setup precedes them all. GoogleTest takes ownership of the object, so nothing here may
// delete it; the variable exists to give the call a place at namespace scope.
const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

TEST(RatioKernelChoice, PicksTheFixedRatioKernelOfTheWidths) {
  struct Case {
    int32_t srcW, dstW;
    FixedPhaseScaler* kernel;
  };
  // The fallback expected wherever no fixed-ratio kernel applies.
  FixedPhaseScaler* const spline = &Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  // An exact ratio is not enough to get a fixed kernel: 720 to 540 is 3/4 just as 1440 to 1080 is,
  // and 720 to 360 is 1/2, yet both expect the spline. Equal widths and the pair 0, 0 must fall
  // back to it too, so a zero width has to be handled without a division.
  const Case cases[] = {
      {1440, 1080, &SSE2_Super_Scale_Down_Line_34}, {1280, 960, &SSE2_Super_Scale_Down_Line_34},
      {64, 48, &SSE2_Super_Scale_Down_Line_34},     {1920, 1280, &SSE2_Super_Scale_Down_Line_23},
      {1920, 1200, &SSE2_Super_Scale_Down_Line_58}, {1280, 640, &SSE2_Super_Scale_Down_Line_12},
      {720, 540, spline},                           {720, 360, spline},
      {720, 480, spline},                           {1000, 700, spline},
      {640, 640, spline},                           {0, 0, spline},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseRatioKernel(c.srcW, c.dstW), c.kernel) << c.srcW << " to " << c.dstW;
  }
}

TEST(RatioClass, ClassesTakeTheirKernelsAndCounts) {
  struct Case {
    int32_t srcW, dstW;
    bool is420;
    int32_t cls;
    SamplePickScaler* luma;
    SamplePickScaler* chroma;
    int32_t nLuma, nChroma;
  };
  // The class is the width ratio in 256ths, rounded down: 352 * 256 / 720 = 125.15 gives 125, and
  // 480 * 256 / 720 = 170.67 gives 170. Sources 640 to 720 wide expect the averaging "lin"
  // kernels, those from 1280 up the plain ones. Class 125 feeds twice the destination width (704
  // of 720 samples), the other classes with a kernel the full source width; chroma gets half the
  // luma count. A class without kernels has null pointers and counts of 0.
  const Case cases[] = {
      {720, 352, true, 125, SSE2_ScaleLine_lin_1_2, SSE2_ScaleLine_lin_1_2, 704, 352},
      {1440, 704, false, 125, SSE2_ScaleLine_1_2, SSE2_ScaleLine_1_2, 1408, 704},
      {1280, 640, true, 128, SSE2_ScaleLine_1_2, SSE2_ScaleLine_1_2, 1280, 640},
      {704, 352, false, 128, SSE2_ScaleLine_lin_1_2, SSE2_ScaleLine_lin_1_2, 704, 352},
      {720, 480, true, 170, SSE2_ScaleLine_lin_2_3, SSE2_ScaleLine_lin_2_3, 720, 360},
      {1920, 1280, false, 170, SSE2_ScaleLine_2_3, SSE2_ScaleLine_2_3, 1920, 960},
      {1280, 800, true, 160, SSE2_ScaleLine_2_3, SSE2_ScaleLine_2_3, 1280, 640},
      {1280, 800, false, 160, nullptr, nullptr, 0, 0},  // the 4:2:2 form has no class 160
      {720, 528, true, 187, SSE2_ScaleLine_lin_11_15, SSE2_ScaleLine_lin_11_15_ua, 720, 360},
      {1920, 1408, false, 187, SSE2_ScaleLine_11_15, SSE2_ScaleLine_11_15, 1920, 960},
      {640, 480, false, 192, SSE2_ScaleLine_lin_3_4, SSE2_ScaleLine_lin_3_4, 640, 320},
      {1920, 1440, true, 192, SSE2_ScaleLine_3_4, SSE2_ScaleLine_3_4, 1920, 960},
      {720, 640, true, 227, nullptr, nullptr, 0, 0},
      {720, 576, false, 204, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + " to " + std::to_string(c.dstW) + (c.is420 ? " 420" : " 422"));
    const auto r = ChooseRatioClass(c.srcW, c.dstW, c.is420);
    EXPECT_EQ(r.cls, c.cls);
    EXPECT_EQ(r.luma, c.luma);
    EXPECT_EQ(r.chroma, c.chroma);
    EXPECT_EQ(r.nLuma, c.nLuma);
    EXPECT_EQ(r.nChroma, c.nChroma);
  }
  EXPECT_EQ(ChooseRatioClass(0, 352, true).luma, nullptr);  // no division by a width of 0
}

// Each kernel writes exactly its whole blocks: a destination of that many
// bytes ends at a guard page, and every byte of it is written.
TEST(SamplePicking, BlockCountsDecideTheOutputs) {
  struct Case {
    const char* name;
    SamplePickScaler* kernel;
    int32_t count, outputs;
  };
  // Outputs come in whole blocks. The 1/2 kernels turn 32 samples into 16, so 636 gives 19 * 16 =
  // 304; the 3/4 kernels turn 64 into 48, so 1276 gives 19 * 48 = 912. The 2/3 kernels write 16
  // bytes more than they pick: 24 samples give 16 + 16 = 32, and 360 give 15 * 16 + 16 = 256.
  // Callers must leave room for that tail. Counts below one block, negative ones included, give 0.
  const Case cases[] = {
      {"lin_11_15", SSE2_ScaleLine_lin_11_15, 1080, 792}, {"lin_11_15", SSE2_ScaleLine_lin_11_15, 179, 88},
      {"lin_11_15", SSE2_ScaleLine_lin_11_15, 59, 0},     {"11_15", SSE2_ScaleLine_11_15, 720, 528},
      {"lin_11_15_ua", SSE2_ScaleLine_lin_11_15_ua, 360, 264}, {"2_3", SSE2_ScaleLine_2_3, 24, 32},
      {"2_3", SSE2_ScaleLine_2_3, 23, 0},                 {"lin_2_3", SSE2_ScaleLine_lin_2_3, 360, 256},
      {"1_2", SSE2_ScaleLine_1_2, 636, 304},              {"lin_1_2", SSE2_ScaleLine_lin_1_2, 318, 144},
      {"3_4", SSE2_ScaleLine_3_4, 1276, 912},             {"lin_3_4", SSE2_ScaleLine_lin_3_4, 63, 0},
      {"3_4", SSE2_ScaleLine_3_4, -5, 0},
  };
  std::mt19937 rng(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(c.count));
    EXPECT_EQ(ScaleLineOutputs(c.kernel, c.count), c.outputs);
    // Counts of 0 or less still need a buffer to point at, so both buffers hold at least one byte.
    const size_t n = c.count > 0 ? static_cast<size_t>(c.count) : 1;
    GuardBuffer src(n);
    // An odd source byte is at least 1, and so is the rounded mean of two of them. A 0 left in the
    // cleared destination therefore means a byte that was not written.
    for (auto& b : src.bytes()) b = static_cast<uint8_t>(rng() | 1);  // never 0
    GuardBuffer dst(c.outputs > 0 ? static_cast<size_t>(c.outputs) : 1);
    std::memset(dst.data(), 0, dst.size());
    c.kernel(src.data(), dst.data(), c.count);
    for (int i = 0; i < c.outputs; ++i) ASSERT_NE(dst.data()[i], 0) << i;
  }
}

TEST(SamplePicking, PatternsPickAndAverageTheirSamples) {
  Bytes src(240);
  // The extra 40 on odd samples sets neighbours well apart, so a wrong pick or a shifted pair
  // shows up in the value.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(3 * i + (i & 1) * 40);
  // Rounds halves up and repeats sample 0 to the left of the line. With k = 1 the samples are 43
  // and 6, so the mean is (43 + 6 + 1) >> 1 = 25.
  auto mean = [&](int k) { return (src[k < 0 ? 0 : k] + src[k + 1] + 1) >> 1; };
  Bytes out(256);
  SSE2_ScaleLine_lin_1_2(src.data(), out.data(), 64);
  EXPECT_EQ(out[0], src[0]);
  for (int j = 1; j < 32; ++j) ASSERT_EQ(out[j], mean(2 * j - 1)) << j;
  SSE2_ScaleLine_3_4(src.data(), out.data(), 64);  // every fourth sample's third dropped
  for (int m = 0; m < 16; ++m) {
    ASSERT_EQ(out[3 * m], src[4 * m]);
    ASSERT_EQ(out[3 * m + 1], src[4 * m + 1]);
    ASSERT_EQ(out[3 * m + 2], src[4 * m + 3]);
  }
  SSE2_ScaleLine_lin_11_15(src.data(), out.data(), 240);
  // Offsets of the two source samples behind each of the 11 outputs of a 15-sample group. Equal
  // offsets mean a plain copy; otherwise the second must be the first plus 1, because mean() takes
  // only the first. The -1 reaches back into the previous group: output 11 averages samples 14 and
  // 15, while output 0 stays at sample 0.
  const int lin[11][2] = {{-1, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 5}, {6, 7}, {7, 8}, {9, 9}, {10, 11}, {12, 12}, {13, 13}};
  for (int g = 0; g < 16; ++g) {
    for (int k = 0; k < 11; ++k) {
      const int a = 15 * g + lin[k][0], b = 15 * g + lin[k][1];
      const int want = a == b ? src[a] : mean(a);
      ASSERT_EQ(out[11 * g + k], want) << g << " " << k;
    }
  }
}

TEST(FixedPhase, HalvingAlternatingSamplesAndConstantLines) {
  Bytes alt(64);
  for (int i = 0; i < 64; ++i) alt[i] = i & 1 ? 255 : 0;
  Bytes out(32);
  // The fixed-phase kernels take the destination first and then both widths, the reverse of the
  // sample pickers' source, destination, count.
  SSE2_Super_Scale_Down_Line_12(out.data(), alt.data(), 32, 64);
  Bytes want(32, 128);
  // The interior settles at 128, the rounded mean of 0 and 255, but the two ends of the line come
  // out differently and are pinned on their own.
  want[0] = 147;
  want[31] = 108;
  EXPECT_EQ(out, want);
  for (FixedPhaseScaler* k : {SSE2_Super_Scale_Down_Line_34, SSE2_Super_Scale_Down_Line_23,
                              SSE2_Super_Scale_Down_Line_58, SSE2_Super_Scale_Down_Line_12}) {
    // A flat line must stay flat, so the weights of every phase have to add up to one after
    // rounding. The widths are 5/8 whatever the kernel: at 1/2, 600 outputs would call for 1200
    // samples, so the later ones must be made from within the 960 there are.
    Bytes flat(960, 77), got(600, 0);
    k(got.data(), flat.data(), 600, 960);
    EXPECT_EQ(got, Bytes(600, 77));
  }
}

// The mended tails: exactly dstW samples written, no sample past srcW read.
TEST(FixedPhase, WritesTheDestinationWidthAndReadsTheLineOnly) {
  struct Case {
    FixedPhaseScaler* kernel;
    int32_t srcW, dstW;
  };
  const Case cases[] = {{SSE2_Super_Scale_Down_Line_34, 1440, 1080}, {SSE2_Super_Scale_Down_Line_58, 1440, 900},
                        {SSE2_Super_Scale_Down_Line_23, 1917, 1278}, {SSE2_Super_Scale_Down_Line_12, 35, 17},
                        {SSE2_Super_Scale_Down_Line_34, 4, 3},       {SSE2_Super_Scale_Down_Line_58, 8, 5}};
  for (const Case& c : cases) {
    // Both placements of the guard page are tried, so that an access off either end of the line is
    // caught.
    for (bool before : {false, true}) {
      GuardBuffer src(static_cast<size_t>(c.srcW), before), dst(static_cast<size_t>(c.dstW), before);
      for (int i = 0; i < c.srcW; ++i) src.data()[i] = static_cast<uint8_t>(i * 13);
      // No expectation follows: the check is that the call returns without touching a guard page.
      // The widths cover a single group (4 to 3, 8 to 5) and an odd line whose last sample is left
      // over (35 to 17).
      c.kernel(dst.data(), src.data(), c.dstW, c.srcW);
    }
  }
}

// Two bytes per pixel in the order U, Y, V, Y: luma x lies at byte 2x + 1, and U of pixel pair g
// at byte 4g. The fixed seed makes a failure repeatable.
Bytes RandomUYVY(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(2 * w) * h);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Destination planes without padding. Chroma width rounds down and 4:2:0 chroma height rounds up,
// so 13x5 has chroma planes of 6x3. The fill value marks bytes a converter left alone. Keep the
// order of the members: u is sized from cw and v from u, so each must be declared after the one it
// uses.
struct Planes {
  Planes(int32_t w, int32_t h, bool is420, uint8_t fill = 0xAA)
      : w(w), cw(w / 2), y(static_cast<size_t>(w) * h, fill),
        u(static_cast<size_t>(cw) * (is420 ? (h + 1) / 2 : h), fill), v(u.size(), fill) {}
  int32_t w, cw;
  Bytes y, u, v;
  uint8_t Y(int r, int x) const { return y[static_cast<size_t>(r) * w + x]; }
  uint8_t U(int r, int x) const { return u[static_cast<size_t>(r) * cw + x]; }
};

TEST(RatioClassConversion, NarrowHalvingDropsTheRightEdgeAndMeansTheChroma) {
  constexpr int32_t W = 720, H = 4;
  const Bytes src = RandomUYVY(W, H, 1);
  Planes p(352, H, true);
  SSE2_UYVYToYUV420S_Ex(src.data(), p.y.data(), p.u.data(), p.v.data(), W, H, 352, H, 2 * W);
  auto luma = [&](int l, int x) { return src[static_cast<size_t>(2 * W) * l + 2 * x + 1]; };
  auto uOf = [&](int l, int g) { return src[static_cast<size_t>(2 * W) * l + 4 * g]; };
  for (int r = 0; r < H; ++r) {
    EXPECT_EQ(p.Y(r, 0), luma(r, 0));
    // Output k averages samples 2k - 1 and 2k, so the last, 351, ends at sample 702 and the rest
    // of the 720 are dropped.
    for (int k = 1; k < 352; ++k) ASSERT_EQ(p.Y(r, k), (luma(r, 2 * k - 1) + luma(r, 2 * k) + 1) >> 1);
  }
  // Chroma: the pair's rounded mean, halved the same way.
  auto c = [&](int i, int g) { return (uOf(2 * i, g) + uOf(2 * i + 1, g) + 1) >> 1; };
  for (int i = 0; i < H / 2; ++i) {
    EXPECT_EQ(p.U(i, 0), c(i, 0));
    // The mean is rounded twice, first down the line pair and then across. With 10 over 11 beside
    // 10 over 10 that gives 11 and 10, then 11, where a single mean of the four would give 10.
    for (int k = 1; k < 176; ++k) ASSERT_EQ(p.U(i, k), (c(i, 2 * k - 1) + c(i, 2 * k) + 1) >> 1);
  }
}

TEST(RatioClassConversion, WideSourcesTakeTheSecondLinesChroma) {
  constexpr int32_t W = 1920, H = 4;
  const Bytes src = RandomUYVY(W, H, 2);
  Planes p(960, H, true);
  SSE2_UYVYToYUV420S_Ex(src.data(), p.y.data(), p.u.data(), p.v.data(), W, H, 960, H, 2 * W);
  for (int i = 0; i < H / 2; ++i) {
    for (int k = 0; k < 960; ++k) {
      // Plain halving keeps the even samples: output k is luma sample 2k, at byte 4k + 1.
      ASSERT_EQ(p.Y(2 * i, k), src[static_cast<size_t>(2 * W) * (2 * i) + 4 * k + 1]);
      ASSERT_EQ(p.Y(2 * i + 1, k), src[static_cast<size_t>(2 * W) * (2 * i + 1) + 4 * k + 1]);
    }
    for (int k = 0; k < 480; ++k) ASSERT_EQ(p.U(i, k), src[static_cast<size_t>(2 * W) * (2 * i + 1) + 8 * k]);
  }
}

TEST(RatioClassConversion, SamplesBeyondTheWholeBlocksKeepTheirContents) {
  struct Case {
    UYVYToYUV420S_fnt* fn;
    bool is420;
    int32_t srcW, dstW, lumaWritten, chromaWritten;
  };
  // The written widths follow from the block counts: 1276 luma samples make 19 * 48 = 912 of the
  // 960 outputs, and 638 chroma samples 9 * 48 = 432. In the 2/3 cases the blocks would pass the
  // row, 1280 / 24 = 53 blocks or 848 samples for a width of 800, so there the destination width
  // is the limit.
  const Case cases[] = {{SSE2_UYVYToYUV420S_Ex, true, 1276, 960, 912, 432},
                        {SSE2_UYVYToYUV422S_Ex, false, 636, 320, 304, 144},
                        {SSE2_UYVYToYUV422S_Ex, false, 640, 320, 320, 160},
                        {SSE2_UYVYToYUV420S_Ex, true, 720, 480, 480, 240},
                        {SSE2_UYVYToYUV420S_Ex, true, 1280, 800, 800, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + " to " + std::to_string(c.dstW));
    constexpr int32_t H = 4;
    const Bytes src = RandomUYVY(c.srcW, H, 3);
    Planes p(c.dstW, H, c.is420, 0);
    // Exactly the planes: a 2/3 block that runs past a row must not reach
    // the next row or past the plane.
    GuardBuffer y(p.y.size()), u(p.u.size()), v(p.v.size());
    std::memset(y.data(), 0, y.size());
    std::memset(u.data(), 0, u.size());
    c.fn(src.data(), y.data(), u.data(), v.data(), c.srcW, H, c.dstW, H, 2 * c.srcW);
    for (int r = 0; r < H; ++r) {
      int lastWritten = -1;
      for (int x = 0; x < c.dstW; ++x) {
        if (y.data()[static_cast<size_t>(r) * c.dstW + x] != 0) lastWritten = x;
      }
      // A random source byte can itself be 0 and look unwritten, so the lower bound allows 8
      // samples of slack. The upper bound is exact, since a nonzero byte past it must have been
      // written.
      EXPECT_GE(lastWritten, c.lumaWritten - 8) << r;
      EXPECT_LT(lastWritten, c.lumaWritten) << r;
    }
    const int cw = c.dstW / 2;
    int lastChroma = -1;
    for (int x = 0; x < cw; ++x) {
      if (u.data()[x] != 0) lastChroma = x;
    }
    EXPECT_GE(lastChroma, c.chromaWritten - 8);
    EXPECT_LT(lastChroma, c.chromaWritten);
  }
}

TEST(RatioClassConversion, OtherClassesGoToThePortableFormCutToTheDestination) {
  // 720 to 640 (class 227): the portable form's line-converter path.
  const Bytes src = RandomUYVY(720, 12, 5);
  Planes a(640, 6, true), b(640, 6, true);
  SSE2_UYVYToYUV420S_Ex(src.data(), a.y.data(), a.u.data(), a.v.data(), 720, 12, 640, 6, 1440);
  // The 4:2:0 form brings 12 lines down to 6 by skipping every second one. The portable call gets
  // the same lines by being told of 6 lines at twice the pitch.
  C_UYVYToYUV420S(src.data(), b.y.data(), b.u.data(), b.v.data(), 720, 6, 640, 6, 2 * 1440);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  Planes c(576, 12, false), d(576, 12, false);
  SSE2_UYVYToYUV422S_Ex(src.data(), c.y.data(), c.u.data(), c.v.data(), 720, 12, 576, 12, 1440);
  C_UYVYToYUV422S_Ex(src.data(), d.y.data(), d.u.data(), d.v.data(), 720, 12, 576, 12, 1440);
  EXPECT_EQ(c.y, d.y);
  EXPECT_EQ(c.v, d.v);
}

TEST(RatioClassConversion, ShorterSourcesLeaveTheRowsBelowAndTooFewLinesWriteNothing) {
  const Bytes src = RandomUYVY(640, 6, 6);
  Planes p(480, 8, true, 0xAA);
  SSE2_UYVYToYUV420S_Ex(src.data(), p.y.data(), p.u.data(), p.v.data(), 640, 6, 480, 8, 1280);
  // Six source lines fill luma rows 0 to 5 and three chroma rows, so rows 6 and 7 and chroma row 3
  // keep their fill.
  for (int r = 6; r < 8; ++r) EXPECT_EQ(p.Y(r, 0), 0xAA);
  EXPECT_EQ(p.U(3, 0), 0xAA);
  // A single 4:2:0 row cannot form a row pair, so the plane must keep its fill.
  Planes q(480, 1, true, 0xAA);
  SSE2_UYVYToYUV420S_Ex(src.data(), q.y.data(), q.u.data(), q.v.data(), 640, 6, 480, 1, 1280);
  EXPECT_EQ(q.y, Bytes(q.y.size(), 0xAA));
}

// SSE2 row pairs: the same split and source lines as the portable form;
// with equal heights 64 to 48 chroma row 0 is the rounded mean (100 and 101
// give 101) shrunk by the 3/4 kernel.
TEST(ScaledSse2, ChromaMeanAndSourceLines) {
  Bytes src(static_cast<size_t>(128) * 12);
  for (int l = 0; l < 12; ++l) {
    for (int g = 0; g < 32; ++g) {
      uint8_t* q = src.data() + 128 * l + 4 * g;
      q[0] = static_cast<uint8_t>(100 + (l & 1));
      // Luma carries its line number times 10, which lets an output row tell the source line it
      // came from.
      q[1] = q[3] = static_cast<uint8_t>(10 * l);
      q[2] = 50;
    }
  }
  Planes p(48, 2, true);
  SSE2_UYVYToYUV420S(src.data(), p.y.data(), p.u.data(), p.v.data(), 64, 2, 48, 2, 128);
  // Taking the first line alone, or rounding the mean down, would give 100 here.
  EXPECT_EQ(p.u, Bytes(24, 101));
  Bytes rows(48, 0);
  rows.resize(96, 10);
  EXPECT_EQ(p.y, rows);
  Planes q(48, 8, true), r(48, 8, false);
  SSE2_UYVYToYUV420S(src.data(), q.y.data(), q.u.data(), q.v.data(), 64, 12, 48, 8, 128);
  SSE2_UYVYToYUV422S(src.data(), r.y.data(), r.u.data(), r.v.data(), 64, 12, 48, 8, 128);
  const int lines[8] = {0, 1, 3, 4, 6, 7, 9, 10};
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(q.Y(row, 20), 10 * lines[row]) << row;
    EXPECT_EQ(r.Y(row, 20), 10 * lines[row]) << row;
  }
}

TEST(ScaledSse2, OddAndLargeSizesStayInsideThePictures) {
  struct Form {
    const char* name;
    // One pointer type holds the 4:2:2 functions as well, which works only while both families
    // share a signature.
    UYVYToYUV420S_fnt* fn;
    bool is420;
  };
  const Form forms[] = {{"SSE2_UYVYToYUV420S", SSE2_UYVYToYUV420S, true},
                        {"SSE2_UYVYToYUV420S_Ex", SSE2_UYVYToYUV420S_Ex, true},
                        {"SSE2_UYVYToYUV422S", SSE2_UYVYToYUV422S, false},
                        {"SSE2_UYVYToYUV422S_Ex", SSE2_UYVYToYUV422S_Ex, false}};
  struct Size {
    int32_t srcW, srcH, dstW, dstH;
  };
  // The mix covers widths with and without a ratio kernel, odd widths, a source one pixel wide,
  // and heights that are kept, halved or enlarged.
  const Size sizes[] = {{17, 5, 13, 5},     {1440, 3, 1080, 3},  {1917, 5, 1278, 5}, {1276, 4, 960, 4},
                        {721, 3, 352, 3},    {720, 5, 480, 5},    {1, 3, 7, 3},       {2560, 4, 1280, 2},
                        {3841, 3, 2880, 3},  {1920, 3, 1200, 7},  {33, 11, 17, 23},   {1283, 3, 641, 3},
                        {1280, 5, 800, 5},   {4000, 2, 3000, 1},  {15, 2, 11, 2},     {722, 2, 528, 2}};
  std::mt19937 rng(7);
  for (const Form& f : forms) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + " to " +
                   std::to_string(s.dstW) + "x" + std::to_string(s.dstH));
      for (bool before : {false, true}) {
        GuardBuffer src(static_cast<size_t>(2 * s.srcW) * s.srcH, before);
        for (auto& b : src.bytes()) b = static_cast<uint8_t>(rng());
        const int32_t cW = s.dstW / 2;
        const int32_t cH = f.is420 ? (s.dstH + 1) / 2 : s.dstH;
        GuardBuffer y(static_cast<size_t>(s.dstW) * s.dstH, before);
        // A destination one pixel wide would have no chroma columns; the extra byte keeps the
        // buffer from being empty.
        GuardBuffer u(static_cast<size_t>(cW) * cH + (cW == 0 ? 1 : 0), before);
        GuardBuffer v(u.size(), before);
        // Output values are not compared here; a run passes when no form touches a guard page.
        f.fn(src.data(), y.data(), u.data(), v.data(), s.srcW, s.srcH, s.dstW, s.dstH, 2 * s.srcW);
      }
    }
  }
}

}  // namespace
