// Line scalers: the cubic spline against an independent evaluation of the
// natural spline, its exact weights and position rules, the nearest-sample
// scaler's half-sample grid, footprints at the widest lines the receiver
// asks, and scalings of different widths running at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Lib/convert/line_scalers.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/guard_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::GuardBuffer;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

Bytes RandomLine(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(n));
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The natural cubic spline through (-1, a), (0, b), (1, c), (2, d) with zero
// second derivative at -1 and 2, solved from its moment equations and
// evaluated (on its [0, 1] piece) at t.
double NaturalSpline(double a, double b, double c, double d, double t) {
  // 4 M0 + M1 = 6 (a - 2b + c), M0 + 4 M1 = 6 (b - 2c + d).
  const double r0 = 6 * (a - 2 * b + c);
  const double r1 = 6 * (b - 2 * c + d);
  const double M0 = (4 * r0 - r1) / 15;
  const double M1 = (4 * r1 - r0) / 15;
  const double u = 1 - t;
  return u * b + t * c + (u * u * u - u) * M0 / 6 + (t * t * t - t) * M1 / 6;
}

// The centre-aligned source coordinate of output x: its sample and the
// offset from it, from integer arithmetic alone.
void SourceCoordinate(int32_t x, int32_t srcW, int32_t dstW, int32_t* p, double* t) {
  const int32_t pos = x * srcW + (srcW - dstW) / 2;
  *p = pos / dstW;  // the integer part, toward zero
  *t = static_cast<double>(pos - *p * dstW) / dstW;
}

uint8_t ReferenceSample(const Bytes& src, int32_t srcW, int32_t dstW, int32_t x) {
  int32_t p;
  double t;
  SourceCoordinate(x, srcW, dstW, &p, &t);
  const double s0 = src[p];
  const double sm1 = p > 0 ? src[p - 1] : s0;
  const double s1 = p + 1 < srcW ? src[p + 1] : s0;
  const double s2 = p + 2 < srcW ? src[p + 2] : s1;
  const double v = std::round(NaturalSpline(sm1, s0, s1, s2, t));
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

struct WidthPair {
  int32_t srcW, dstW;
};
const WidthPair kSplineWidths[] = {{720, 360}, {360, 720}, {720, 480}, {704, 720}, {1920, 720}, {176, 704},
                                   {721, 719}, {3, 11},    {640, 7},   {1000, 333}, {2, 720},  {720, 720}};

TEST(CubicSplineLine, MatchesTheNaturalSplineWithinOne) {
  for (const auto& w : kSplineWidths) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const Bytes src = RandomLine(w.srcW, seed * 7919 + static_cast<uint32_t>(w.srcW));
      Bytes dst(static_cast<size_t>(w.dstW));
      Super_Scale_Down_Line_XX_CubicSpline(dst.data(), src.data(), w.dstW, w.srcW);
      for (int32_t x = 0; x < w.dstW; ++x) {
        const int ref = ReferenceSample(src, w.srcW, w.dstW, x);
        ASSERT_LE(std::abs(dst[x] - ref), 1) << w.srcW << " to " << w.dstW << " output " << x;
      }
    }
  }
}

TEST(CubicSplineLine, WeightsAndPositionsOfTheRatioRules) {
  CubicSplineTables t;
  // Halving: every output sits half-way, t = 1/2.
  PrepareCubicSplineTables(t, 360, 720);
  for (int32_t x = 0; x < 360; ++x) {
    ASSERT_EQ(t.Src_Index[x], 2 * x);
    ASSERT_EQ(t.K1[x], 1092);
    ASSERT_EQ(t.K2[x], 1638);
    ASSERT_EQ(t.K3[x], 1365);
  }
  // Doubling: output 0 extrapolates left of sample 0 (t = -1/4), output 1
  // lies a quarter to its right.
  PrepareCubicSplineTables(t, 720, 360);
  EXPECT_EQ(t.Src_Index[0], 0);
  EXPECT_EQ(t.K1[0], -546);
  EXPECT_EQ(t.K2[0], 409);
  EXPECT_EQ(t.K3[0], -170);
  EXPECT_EQ(t.Src_Index[1], 0);
  EXPECT_EQ(t.K1[1], 546);
  EXPECT_EQ(t.K2[1], 409);
  EXPECT_EQ(t.K3[1], 170);
  EXPECT_EQ(t.Src_Index[719], 359);
}

TEST(CubicSplineLine, EqualWidthsCopyAndFlatLinesStayFlat) {
  for (int32_t w : {1, 16, 720, 721, 1920, kLargestScaledWidth}) {
    const Bytes src = RandomLine(w, static_cast<uint32_t>(w));
    Bytes dst(static_cast<size_t>(w));
    Super_Scale_Down_Line_XX_CubicSpline(dst.data(), src.data(), w, w);
    EXPECT_EQ(dst, src) << w;
  }
  for (const auto& w : kSplineWidths) {
    const Bytes flat(static_cast<size_t>(w.srcW), 201);
    Bytes dst(static_cast<size_t>(w.dstW));
    Super_Scale_Down_Line_XX_CubicSpline(dst.data(), flat.data(), w.dstW, w.srcW);
    EXPECT_EQ(dst, Bytes(static_cast<size_t>(w.dstW), 201)) << w.srcW << " to " << w.dstW;
  }
}

TEST(CubicSplineLine, InterpolatesUpTo720OutputsAndTakesTheNearestSampleAbove) {
  const Bytes src = RandomLine(1000, 99);
  CubicSplineTables t;
  Bytes dst(721);
  ScaleLineCubicSpline(t, dst.data(), src.data(), 721, 1000);
  for (int32_t x = 0; x < 721; ++x) ASSERT_EQ(dst[x], src[t.Src_Index[x]]) << x;
  ScaleLineCubicSpline(t, dst.data(), src.data(), 720, 1000);
  int interpolated = 0;
  for (int32_t x = 0; x < 720; ++x) interpolated += dst[x] != src[t.Src_Index[x]];
  EXPECT_GT(interpolated, 360);
}

TEST(CubicSplineLine, HalfWidthsReuseTheTablesAndDoubleWidthsRebuild) {
  CubicSplineTables t;
  PrepareCubicSplineTables(t, 720, 722);
  const std::vector<int32_t> index = t.Src_Index;
  const std::vector<int32_t> k1 = t.K1;
  // The chroma line of a 722 to 720 picture reads the luma tables.
  PrepareCubicSplineTables(t, 360, 361);
  EXPECT_EQ(t.Src_Wo, 722);
  EXPECT_EQ(t.Dst_Wo, 720);
  EXPECT_EQ(t.Src_Index, index);
  EXPECT_EQ(t.K1, k1);
  // Odd widths: the chroma line needs its own build.
  PrepareCubicSplineTables(t, 720, 721);
  PrepareCubicSplineTables(t, 360, 360);
  EXPECT_EQ(t.Src_Wo, 360);
  EXPECT_EQ(t.Dst_Wo, 360);
  PrepareCubicSplineTables(t, 720, 720);
  EXPECT_EQ(t.Src_Wo, 720);
  // A width of 0 takes the keys and builds nothing.
  PrepareCubicSplineTables(t, 0, 100);
  EXPECT_EQ(t.Src_Wo, 100);
  EXPECT_EQ(t.Dst_Wo, 0);
}

// Every width pair within the widest line of the receiver, with both lines
// ending on a guard page: the scalers read srcW samples and write dstW.
TEST(CubicSplineLine, StaysInsideItsLinesUpToTheWidestOutput) {
  const WidthPair pairs[] = {{720, 1920},  {720, 3840},  {720, kLargestScaledWidth}, {kLargestScaledWidth, 720},
                             {3840, 1920}, {1, 4928},    {kLargestScaledWidth, kLargestScaledWidth - 1},
                             {720, 20},    {17, 33}};
  const bool sse2 = (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2) != 0;
  for (const auto& w : pairs) {
    for (bool before : {false, true}) {
      GuardBuffer src(static_cast<size_t>(w.srcW), before);
      GuardBuffer dst(static_cast<size_t>(w.dstW), before);
      std::memset(src.data(), 77, src.size());
      const Bytes flat(static_cast<size_t>(w.dstW), 77);
      std::memset(dst.data(), 0, dst.size());
      Super_Scale_Down_Line_XX_CubicSpline(dst.data(), src.data(), w.dstW, w.srcW);
      EXPECT_EQ(Bytes(dst.data(), dst.data() + w.dstW), flat) << w.srcW << " to " << w.dstW;
      if (!sse2) continue;
      std::memset(dst.data(), 0, dst.size());
      Super_Scale_Down_Line_XX_CubicSpline_INTEL(dst.data(), src.data(), w.dstW, w.srcW);
      EXPECT_EQ(Bytes(dst.data(), dst.data() + w.dstW), flat) << "SSE2, " << w.srcW << " to " << w.dstW;
    }
  }
}

// Interpolating forms agree at every width, the widest included.
TEST(CubicSplineLine, ProcessorFormGivesThePortableSplineAtEveryWidth) {
  if (!(zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2)) GTEST_SKIP() << "no SSE2";
  const WidthPair pairs[] = {{720, 360},  {360, 720},  {1920, 720}, {720, 1920}, {720, 3840},
                             {720, kLargestScaledWidth}, {kLargestScaledWidth, 1920}, {5, 3}, {3, 20}, {1, 9}};
  for (const auto& w : pairs) {
    const Bytes src = RandomLine(w.srcW, static_cast<uint32_t>(w.dstW));
    CubicSplineTables t;
    PrepareCubicSplineTables(t, w.dstW, w.srcW);
    Bytes ref(static_cast<size_t>(w.dstW)), got(static_cast<size_t>(w.dstW));
    InterpolateLineCubicSpline(t, ref.data(), src.data(), w.dstW, w.srcW);
    Super_Scale_Down_Line_XX_CubicSpline_INTEL(got.data(), src.data(), w.dstW, w.srcW);
    EXPECT_EQ(got, ref) << w.srcW << " to " << w.dstW;
  }
}

// Two threads scale lines of different widths at once; each gets what a
// lone scaling of its widths gives.
TEST(CubicSplineLine, DifferentWidthsRunAtTheSameTime) {
  const Bytes src = RandomLine(1440, 3);
  auto expected = [&](int32_t dstW, int32_t srcW) {
    CubicSplineTables t;
    Bytes out(static_cast<size_t>(dstW));
    ScaleLineCubicSpline(t, out.data(), src.data(), dstW, srcW);
    return out;
  };
  const Bytes a = expected(704, 1440), b = expected(352, 700);
  std::atomic<int> wrong{0};
  auto run = [&](int32_t dstW, int32_t srcW, const Bytes& want) {
    Bytes out(static_cast<size_t>(dstW));
    for (int i = 0; i < 400; ++i) {
      Super_Scale_Down_Line_XX_CubicSpline(out.data(), src.data(), dstW, srcW);
      if (out != want) ++wrong;
    }
  };
  std::thread t1(run, 704, 1440, std::cref(a));
  std::thread t2(run, 352, 700, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(NearestSampleLine, DoublingPutsTheMeanBeforeEachSample) {
  const Bytes src = {10, 20, 255, 0, 7};
  GuardBuffer out(10);
  scale_x2_lin(src.data(), out.data(), 5);
  EXPECT_EQ(Bytes(out.data(), out.data() + 10), (Bytes{10, 10, 15, 20, 138, 255, 128, 0, 4, 7}));
}

// Expected outputs of a luma line (chroma lines follow the same rule at half
// the widths).
struct NearestCase {
  const char* what;
  int32_t W, N;
  int (*sample)(const Bytes& s, int i);
};
int Mean(int a, int b) { return (a + b + 1) >> 1; }
const NearestCase kNearestCases[] = {
    {"720 to 720: the mean of a sample and its left neighbour", 720, 720,
     [](const Bytes& s, int i) { return Mean(s[i > 0 ? i - 1 : 0], s[i]); }},
    {"720 to 360: the mean of samples 2i - 1 and 2i", 720, 360,
     [](const Bytes& s, int i) { return Mean(s[i > 0 ? 2 * i - 1 : 0], s[2 * i]); }},
    {"736 to 736: a copy", 736, 736, [](const Bytes& s, int i) { return int{s[i]}; }},
    {"721 to 721: direct path, a copy", 721, 721, [](const Bytes& s, int i) { return int{s[i]}; }},
    {"1440 to 720: every other sample", 1440, 720, [](const Bytes& s, int i) { return int{s[2 * i]}; }},
};

TEST(NearestSampleLine, PositionRulesOfBothPaths) {
  for (const auto& c : kNearestCases) {
    const Bytes y = RandomLine(c.W, 1), u = RandomLine(c.W / 2, 2), v = RandomLine(c.W / 2, 3);
    Bytes oy(static_cast<size_t>(c.N)), ou(static_cast<size_t>(c.N / 2)), ov(static_cast<size_t>(c.N / 2));
    ScaleSingleLineYUV(y.data(), u.data(), v.data(), oy.data(), ou.data(), ov.data(), c.W, c.N);
    for (int i = 0; i < c.N; ++i) ASSERT_EQ(oy[i], c.sample(y, i)) << c.what << ", luma " << i;
    for (int i = 0; i < c.N / 2; ++i) {
      ASSERT_EQ(ou[i], c.sample(u, i)) << c.what << ", U " << i;
      ASSERT_EQ(ov[i], c.sample(v, i)) << c.what << ", V " << i;
    }
  }
}

// A table built on the direct path is never read as half-sample positions:
// 1440 to 720 and then 720 to 360 (precisely half) gives 720 to 360's own
// result.
TEST(NearestSampleLine, TheTableRemembersWhichPathBuiltIt) {
  const Bytes wide = RandomLine(1440, 4), y = RandomLine(720, 5), c = RandomLine(360, 6);
  Bytes oy(720), ou(360), ov(360);
  ScaleSingleLineYUV(wide.data(), wide.data(), wide.data(), oy.data(), ou.data(), ov.data(), 1440, 720);
  ScaleSingleLineYUV(y.data(), c.data(), c.data(), oy.data(), ou.data(), ov.data(), 720, 360);
  for (int i = 0; i < 360; ++i) ASSERT_EQ(oy[i], Mean(y[i > 0 ? 2 * i - 1 : 0], y[2 * i])) << i;
}

TEST(NearestSampleLine, WritesItsWidthsAndNoMore) {
  for (const WidthPair w : {WidthPair{720, 3840}, WidthPair{720, kLargestScaledWidth}, WidthPair{1920, 4928},
                            WidthPair{720, 20}, WidthPair{720, 2}, WidthPair{1440, 1}}) {
    GuardBuffer y(static_cast<size_t>(w.srcW)), u(static_cast<size_t>(w.srcW / 2)), v(static_cast<size_t>(w.srcW / 2));
    GuardBuffer oy(static_cast<size_t>(w.dstW)), ou(static_cast<size_t>(std::max(w.dstW / 2, 1)));
    GuardBuffer ov(static_cast<size_t>(std::max(w.dstW / 2, 1)));
    std::memset(y.data(), 50, y.size());
    std::memset(u.data(), 60, u.size());
    std::memset(v.data(), 70, v.size());
    ScaleSingleLineYUV(y.data(), u.data(), v.data(), oy.data(), ou.data(), ov.data(), w.srcW, w.dstW);
    EXPECT_EQ(Bytes(oy.data(), oy.data() + w.dstW), Bytes(static_cast<size_t>(w.dstW), 50)) << w.dstW;
    EXPECT_EQ(Bytes(ou.data(), ou.data() + w.dstW / 2), Bytes(static_cast<size_t>(w.dstW / 2), 60)) << w.dstW;
  }
}

}  // namespace
