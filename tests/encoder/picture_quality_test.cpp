// Picture-quality measures on planes held in guarded buffers of exactly
// their size, so no measure reads past a plane.
#include "Lib/encoder/picture_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "tests/support/guarded_array.h"

namespace {

using zorl::test::GuardedArray;
using zorl::test::kGuardSides;

using Plane = GuardedArray<uint8_t>;

void FillPlane(Plane& p, int value) { std::memset(p.data(), value, p.size()); }

double PsnrDb(double sse, double count) { return 10.0 * std::log10(65025.0 * count / sse); }

TEST(VqmMatrix, IsTheDefaultIntraMatrixOfMpeg2VideoInRasterOrder) {
  // The default intra quantiser matrix as MPEG-2 lists it in zig-zag scan
  // order; mapped back through the scan it must give the raster table.
  const int32_t kScanOrder[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                  27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                  29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                  35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
  for (int k = 0; k < 64; ++k) EXPECT_EQ(VQM_mat[iZigZag[k]], kScanOrder[k]) << "scan position " << k;
  // Row 0 and column 0 in raster order, as the standard prints the matrix.
  const int32_t row0[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  const int32_t col0[8] = {8, 16, 19, 22, 22, 26, 26, 27};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(VQM_mat[i], row0[i]);
    EXPECT_EQ(VQM_mat[8 * i], col0[i]);
  }
}

// ---- Plane PSNR ----

TEST(PlanePsnr, IdenticalOrEmptyPlanesGive100) {
  for (bool before : kGuardSides) {
    Plane a(40 * 30, before), b(40 * 30, before);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(C_PSNR(a.data(), b.data(), 30, 40), 100.0f);
    EXPECT_EQ(C_PSNR(a.data(), b.data(), 0, 40), 100.0f);
    EXPECT_EQ(C_PSNR(a.data(), b.data(), 30, 0), 100.0f);
  }
}

TEST(PlanePsnr, KnownErrors) {
  struct Case {
    const char* what;
    int rows, width;
    int changed;  // samples one apart by delta, from the last sample backwards
    int delta;
    double want;
  };
  const Case cases[] = {
      {"one sample off by 1 in 100", 10, 10, 1, 1, PsnrDb(1, 100)},  // 68.13 dB
      {"every sample off by 255", 8, 8, 64, 255, 0.0},
      {"every sample off by 16", 9, 33, 297, 16, PsnrDb(256 * 297.0, 297)},
      {"a few samples of a wide row", 2, 1000, 5, 40, PsnrDb(5 * 1600.0, 2000)},
  };
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      const int n = c.rows * c.width;
      Plane a(n, before), b(n, before);
      FillPlane(a, 0);
      FillPlane(b, 0);
      for (int k = 0; k < c.changed; ++k) b[n - 1 - k] = static_cast<uint8_t>(c.delta);
      EXPECT_NEAR(C_PSNR(a.data(), b.data(), c.rows, c.width), c.want, 1e-4) << c.what;
    }
  }
}

TEST(PlanePsnr, KeepsTheStatedPrecisionOfEachStep) {
  // Large squared sums lose bits when rounded to single precision; the
  // result is that rounding followed by a single-precision mean and a
  // double-precision logarithm.
  const int rows = 1080, width = 1920;
  std::vector<uint8_t> va(static_cast<size_t>(rows) * width), vb(va.size());
  std::mt19937 rng(1);
  int64_t sse = 0;
  for (size_t i = 0; i < va.size(); ++i) {
    va[i] = static_cast<uint8_t>(rng());
    vb[i] = static_cast<uint8_t>(rng());
    const int d = va[i] - vb[i];
    sse += d * d;
  }
  Plane a(va.size(), false), b(vb.size(), false);
  a.Assign(va);
  b.Assign(vb);
  const float mse = static_cast<float>(sse) / static_cast<float>(rows * width);
  const float want = static_cast<float>(10.0 * std::log10(65025.0 / static_cast<double>(mse)));
  EXPECT_EQ(C_PSNR(a.data(), b.data(), rows, width), want);
  EXPECT_NEAR(C_PSNR(a.data(), b.data(), rows, width), PsnrDb(static_cast<double>(sse), rows * width), 1e-4);
}

TEST(PicturePsnr, ChromaPlaneSizeFollowsTheChromaCode) {
  struct Case {
    int chroma, cw, ch;  // for a 64 x 32 picture
  };
  // 2 counts 64 x 32 + 2 x 16 x 32 samples; an unknown code is 4:2:0.
  const Case cases[] = {{0, 32, 16}, {1, 32, 32}, {2, 16, 32}, {3, 64, 32}, {7, 32, 16}, {-1, 32, 16}};
  const int W = 64, H = 32;
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      const int cn = c.cw * c.ch;
      Plane y(W * H, before), y2(W * H, before), u(cn, before), u2(cn, before), v(cn, before), v2(cn, before);
      for (Plane* p : {&y, &y2, &u, &u2, &v, &v2}) FillPlane(*p, 128);
      // Errors at the last sample of every plane: 3^2 + 10^2 + 20^2.
      y2[W * H - 1] = 131;
      u2[cn - 1] = 118;
      v2[cn - 1] = 148;
      const double count = W * H + 2.0 * cn;
      EXPECT_NEAR(C_PSNRYUV(y.data(), y2.data(), u.data(), u2.data(), v.data(), v2.data(), W, H, c.chroma),
                  PsnrDb(9 + 100 + 400, count), 1e-4)
          << "chroma code " << c.chroma;
      EXPECT_EQ(C_PSNRYUV(y.data(), y.data(), u.data(), u.data(), v.data(), v.data(), W, H, c.chroma), 100.0f);
    }
  }
}

// ---- Local, block-edge and worst-block measures ----

TEST(LocalPsnr, WorstCompleteTileCounts) {
  for (bool before : kGuardSides) {
    {
      Plane a(63 * 200, before), b(63 * 200, before);
      FillPlane(a, 0);
      FillPlane(b, 9);
      EXPECT_EQ(LocalPSNR(a.data(), b.data(), 63, 200), 100.0f) << "no complete 64 x 64 tile";
    }
    // 130 x 70: tiles (0, 0) and (0, 1); the rest is partial and ignored.
    const int W = 130, H = 70;
    Plane a(W * H, before), b(W * H, before);
    FillPlane(a, 50);
    FillPlane(b, 50);
    for (int r = 64; r < H; ++r)
      for (int c = 0; c < W; ++c) b[r * W + c] = 250;  // below the tiles
    for (int r = 0; r < 64; ++r)
      for (int c = 128; c < W; ++c) b[r * W + c] = 250;  // right of the tiles
    EXPECT_EQ(LocalPSNR(a.data(), b.data(), H, W), 100.0f);
    // Tile (0, 1) gets 4096 samples off by 2 (PSNR 42.11), tile (0, 0) 100
    // samples off by 5.
    for (int r = 0; r < 64; ++r)
      for (int c = 64; c < 128; ++c) b[r * W + c] = 52;
    for (int k = 0; k < 100; ++k) b[(k / 10) * W + k % 10] = 55;
    EXPECT_NEAR(LocalPSNR(a.data(), b.data(), H, W), PsnrDb(4 * 4096.0, 4096), 1e-4);
    for (int r = 0; r < 64; ++r)
      for (int c = 64; c < 128; ++c) b[r * W + c] = 50;
    EXPECT_NEAR(LocalPSNR(a.data(), b.data(), H, W), PsnrDb(2500.0, 4096), 1e-4);
  }
}

TEST(BlockEdgePsnr, CountsOnlySamplesWhereTheSecondPictureSteps) {
  for (bool before : kGuardSides) {
    {
      Plane a(15 * 15, before), b(15 * 15, before);
      FillPlane(a, 0);
      FillPlane(b, 200);
      EXPECT_EQ(BlockPSNR(nullptr, a.data(), b.data(), 15, 15), 100.0f) << "count 1, sum 0";
    }
    const int W = 24, H = 16;
    Plane a(W * H, before), b(W * H, before);
    // B: columns 0..7 at 100, 8..15 at 106 (a step of 6 at x = 8), 16..23 at
    // 111 (a step of 5 at x = 16, not counted); the rows are alike, so the
    // edge at y = 8 has no step.
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) b[r * W + c] = static_cast<uint8_t>(c < 8 ? 100 : c < 16 ? 106 : 111);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i];
    EXPECT_EQ(BlockPSNR(nullptr, a.data(), b.data(), H, W), 100.0f) << "identical planes";
    for (int r = 0; r < H; ++r) {
      a[r * W + 8] = 109;   // off by 3 on the counted edge
      a[r * W + 9] = 0;     // inside a block: not measured
      a[r * W + 16] = 100;  // off by 11 on an edge without a step
    }
    // 16 samples counted, plus the count's start of 1.
    EXPECT_NEAR(BlockPSNR(nullptr, a.data(), b.data(), H, W), PsnrDb(16 * 9.0, 17), 1e-4);

    // A horizontal edge: rows 8.. of B one step of 7 brighter.
    for (int r = 8; r < H; ++r)
      for (int c = 0; c < W; ++c) b[r * W + c] = static_cast<uint8_t>(b[r * W + c] + 7);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i];
    for (int c = 0; c < W; ++c) a[8 * W + c] = static_cast<uint8_t>(b[8 * W + c] + 2);
    // Row 8: 24 samples off by 2; column 8 also steps there (row 8 counted
    // twice: once by the column pass, once by the row pass).
    EXPECT_NEAR(BlockPSNR(nullptr, a.data(), b.data(), H, W), PsnrDb(4.0 * (24 + 1), 1 + 16 + 24), 1e-4);
  }
}

TEST(WorstBlockPsnr, ActivityMasksTheErrorOfEachBlock) {
  for (bool before : kGuardSides) {
    const int W = 16, H = 8;
    Plane a(W * H, before), b(W * H, before);
    // Block 0 flat (activity 1), block 1 half 0 / half 255 (activity 16257).
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) a[r * W + c] = static_cast<uint8_t>(c < 8 ? 100 : (r < 4 ? 0 : 255));
    for (size_t i = 0; i < a.size(); ++i) b[i] = a[i];
    EXPECT_EQ(BlockPSNR_3(nullptr, a.data(), b.data(), H, W), 100.0f);
    const double m = (1 + 16257) / 2.0;
    // Block 0 off by 2 everywhere: e = 256.
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < 8; ++c) b[r * W + c] = 102;
    const double v0 = (2 * m + 1) * 256 / (2 * 1 + m);
    EXPECT_NEAR(BlockPSNR_3(nullptr, a.data(), b.data(), H, W), 10 * std::log10(65025 / v0), 1e-4);
    // The same error in the busy block is masked: block 0 stays the worst.
    for (int r = 0; r < 4; ++r)
      for (int c = 8; c < 16; ++c) b[r * W + c] = 2;
    const double v1 = (2 * m + 16257) * (32 * 4) / (2 * 16257 + m);
    ASSERT_LT(v1, v0);
    EXPECT_NEAR(BlockPSNR_3(nullptr, a.data(), b.data(), H, W), 10 * std::log10(65025 / v0), 1e-4);
  }
}

TEST(DarkeningScore, MostDarkenedTwoByTwoGroup) {
  for (bool before : kGuardSides) {
    const int W = 8, H = 6;
    Plane a(W * H, before), b(W * H, before);
    FillPlane(a, 100);
    FillPlane(b, 100);
    EXPECT_FLOAT_EQ(BlockPSNR_4(nullptr, a.data(), b.data(), H, W), 100.0f);
    FillPlane(b, 140);  // brighter everywhere: no group darker
    EXPECT_FLOAT_EQ(BlockPSNR_4(nullptr, a.data(), b.data(), H, W), 100.0f);
    FillPlane(b, 100);
    // One aligned group 10 darker: s = 40.
    for (int k = 0; k < 4; ++k) b[(2 + k / 2) * W + 4 + k % 2] = 90;
    EXPECT_FLOAT_EQ(BlockPSNR_4(nullptr, a.data(), b.data(), H, W), (51100.0f - 4000.0f) / 511.0f);
    FillPlane(b, 100);
    // The same darkening across group borders is split four ways: s = 10.
    for (int k = 0; k < 4; ++k) b[(1 + k / 2) * W + 3 + k % 2] = 90;
    EXPECT_FLOAT_EQ(BlockPSNR_4(nullptr, a.data(), b.data(), H, W), (51100.0f - 1000.0f) / 511.0f);
  }
}

TEST(VisualQuality, DcErrorOfAFlatBlock) {
  // A flat block of 128 transforms to a DC of 1024 and no AC; 136 to 1088.
  alignas(16) int16_t s[64], c128[64], c136[64];
  for (auto& x : s) x = 128;
  FDCT(s, c128);
  for (auto& x : s) x = 136;
  FDCT(s, c136);
  ASSERT_EQ(c128[0], 1024);
  ASSERT_EQ(c136[0], 1088);
  for (int i = 1; i < 64; ++i) {
    ASSERT_EQ(c128[i], 0);
    ASSERT_EQ(c136[i], 0);
  }

  for (bool before : kGuardSides) {
    Plane a(64, before), b(64, before);
    FillPlane(a, 128);
    FillPlane(b, 136);
    // w = (1024 / 1024)^0.65 / 1024; e[0] = 8 x 64 x w / 8 = 1/16; the mean
    // over the block adds e / 64, and 0.005 x the largest e.
    const double e = 1.0 / 16;
    EXPECT_NEAR(GetVQM(a.data(), b.data(), 8, 8), 10 * std::log10(1 / (e / 64 + 0.005 * e)), 1e-4);
    // With two blocks, only one of them in error, the mean halves.
    Plane a2(128, before), b2(128, before);
    FillPlane(a2, 128);
    FillPlane(b2, 128);
    for (int r = 0; r < 8; ++r)
      for (int c = 8; c < 16; ++c) b2[r * 16 + c] = 136;
    EXPECT_NEAR(GetVQM(a2.data(), b2.data(), 8, 16), 10 * std::log10(1 / (e / 128 + 0.005 * e)), 1e-4);
  }
}

TEST(VisualQuality, MoreErrorScoresLower) {
  std::mt19937 rng(4);
  const int W = 32, H = 24;
  std::vector<uint8_t> va(W * H);
  for (auto& x : va) x = static_cast<uint8_t>(60 + rng() % 120);
  float last = INFINITY;
  for (int amp : {1, 4, 16, 48}) {
    Plane a(W * H, true), b(W * H, true);
    a.Assign(va);
    for (int i = 0; i < W * H; ++i) b[i] = static_cast<uint8_t>(va[i] + ((i * 37) % 3 - 1) * amp);
    const float score = GetVQM(a.data(), b.data(), H, W);
    EXPECT_LT(score, last) << "amplitude " << amp;
    last = score;
  }
}

TEST(InitPsnr, NeedsNoState) {
  InitPSNR();
  Plane a(16, false), b(16, false);
  FillPlane(a, 1);
  FillPlane(b, 2);
  EXPECT_NEAR(C_PSNR(a.data(), b.data(), 4, 4), PsnrDb(16, 16), 1e-4);
}

}  // namespace
