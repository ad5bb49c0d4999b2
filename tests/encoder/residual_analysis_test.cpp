// Per-block analysis of a frame's residual: the intra rule, coded and
// not-coded blocks, forced intra without a prediction or in refreshed
// macroblocks, the frame/field choice, the perceptual-filter gate, and the
// same results whichever bands the rows are split into.
#include "Lib/encoder/residual_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Lib/common/fdct.h"
#include "Lib/common/kernel_slots.h"
#include "tests/encoder/residual_fixture.h"

namespace {

using zorl::test::ResidualFixture;

// A residual block whose GetVariance is m * m + 1: a checkerboard of +-m.
void Checkerboard(int16_t* block, int m) {
  // The sign follows the parity of row plus column, so the block sums to zero and its mean square
  // is m * m.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>((((i >> 3) + i) & 1) ? m : -m);
}

// ---- The intra rule ----

TEST(IntraRule, BoundariesOfEachTest) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  struct Case {
    const char* what;
    int q, activity, energy, checker;  // checker: m of the residual (v = m*m + 1)
    bool v8;
    int intra, coded;
  };
  // Activity and energy are set by hand and need not match the residual, which only supplies v;
  // this lets each row sit on one boundary. In "v > a + 50", E = 5000 is well under 2048 * 10, and
  // m = 8 gives v = 65 against a limit of 60, so the variance test alone makes the block intra.
  // With activity 20 the limit is 70 and the same residual stays inter.
  const Case cases[] = {
      {"flat, E = 2049 at q 20", 20, 1, 2049, 0, false, 1, 1},
      {"flat, E = 2048 at q 20", 20, 1, 2048, 0, false, 0, 1},
      {"flat, E = 2048 below q 20", 19, 1, 2048, 0, false, 1, 1},
      {"flat, E = 101 below q 20", 19, 1, 101, 0, false, 1, 1},
      {"flat, E = 100 below q 20", 19, 1, 100, 0, false, 0, 1},
      {"a = 2 below q 20 takes the general tests", 19, 2, 2048, 0, false, 0, 1},
      {"E = 313600 under 2048a", 30, 1000, 313600, 0, false, 0, 1},
      {"E = 313601", 30, 1000, 313601, 0, false, 1, 1},
      {"v > 90", 30, 10, 5000, 10, false, 1, 1},
      {"v > a + 50", 30, 10, 5000, 8, false, 1, 1},
      {"v not above a + 50 nor 90", 30, 20, 5000, 8, false, 0, 1},
      {"E = 4096 skips the variance test", 30, 10, 4096, 10, false, 0, 1},
      {"a = 50 skips the variance test", 30, 50, 5000, 10, false, 0, 1},
      {"a = 49 takes it", 30, 49, 5000, 10, false, 1, 1},
      {"zero energy is not coded", 30, 10, 0, 0, false, 0, 0},
      {"negative energy is not coded", 30, 10, -5, 0, false, 0, 0},
      {"8x8-vector mode is never intra", 30, 1, 400000, 10, true, 0, 1},
  };
  alignas(16) int16_t residual[64];
  for (const Case& c : cases) {
    f.inst->Quantizer = c.q;
    f.inst->Vector8x8Mode = c.v8 ? 1 : 0;
    if (c.checker == 0) std::memset(residual, 0, sizeof(residual));
    else Checkerboard(residual, c.checker);
    // An all-zero residual has variance 1, not 0, so the rows without a checkerboard hold v at its
    // smallest value.
    ASSERT_EQ(GetVariance(residual), c.checker * c.checker + 1) << c.what;
    BlockDescriptor d{};
    Clear_DCT_Block(&d, 0);
    // Set after Clear_DCT_Block, which zeroes it, so that a 0 further down can only come from
    // ModeSelect_intra.
    d.NonZero = 1;
    d.Activity = static_cast<uint16_t>(c.activity);
    d.Energy = c.energy;
    ModeSelect_intra(f.inst, 0, &d, residual);
    EXPECT_EQ(d.Intra, c.intra) << c.what;
    EXPECT_EQ(d.Coded, c.coded) << c.what;
    if (!c.coded) {
      EXPECT_EQ(d.NonZero, 0) << c.what;
    }
  }
}

TEST(IntraRule, AnAlreadyIntraBlockStaysIntraOutsideTheVectorMode) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  alignas(16) int16_t residual[64] = {};
  for (int v8 : {0, 1}) {
    f.inst->Vector8x8Mode = v8;
    BlockDescriptor d{};
    Clear_DCT_Block(&d, 0);
    // Energy 10 against activity 500 passes none of the intra tests, so a flag that is still 1
    // afterwards was carried over and not decided anew. The vector mode clears it.
    d.Intra = 1;
    d.Activity = 500;
    d.Energy = 10;
    ModeSelect_intra(f.inst, 0, &d, residual);
    EXPECT_EQ(d.Intra, v8 ? 0 : 1);
  }
}

TEST(ClearDctBlock, ResetsTheAnalysisFieldsOnly) {
  BlockDescriptor d;
  // A fill pattern that matches none of the reset values: a field that still reads 0xA5 was not
  // touched by the reset.
  std::memset(&d, 0xA5, sizeof(d));
  Clear_DCT_Block(&d, 2);
  EXPECT_EQ(d.Plane, 2);
  EXPECT_EQ(d.Coded, 1);
  EXPECT_EQ(d.NonZero, 0);
  EXPECT_EQ(d.Intra, 0);
  EXPECT_EQ(d.FrameOrder, 1);
  EXPECT_EQ(d.HalfRes, 0);
  // The quantiser index has to survive, since tests below set it before an analysis whose filter
  // gate reads it.
  EXPECT_EQ(d.QuantIndex, 0xA5);
  EXPECT_EQ(static_cast<uint32_t>(d.Energy), 0xA5A5A5A5u);
}

// ---- Whole planes ----

TEST(DctResidual, IntraFrameTransformsEverySourceBlock) {
  for (int v8 : {0, 1}) {  // a forced I frame in the 8x8-vector mode reads no prediction
    ResidualFixture f(64, 48);
    ASSERT_TRUE(f.ok);
    f.inst->Vector8x8Mode = v8;
    // Intra blocks are filtered only above 70, so at 30 the coefficients must be the bare
    // transform of the source.
    f.inst->Quantizer = 30;
    f.inst->HalfResEnable = 1;  // the luma blocks are kept for the halving
    for (int p = 0; p < 3; ++p) f.FillNoise(p, 7 + p);
    // A marker: without a prediction there is no residual to measure, and the energy must come
    // through the analysis unchanged.
    for (int32_t b = 0; b < f.TotalBlocks(); ++b) f.Desc(b).Energy = 12345;
    const auto r = f.Analyse(false);
    EXPECT_EQ(r.intra[0], f.NL);
    EXPECT_EQ(r.intra[1], f.NC);
    EXPECT_EQ(r.intra[2], f.NC);
    int64_t activity = 0;
    for (int p = 0; p < 3; ++p)
      for (int32_t br = 0; br < f.BlockRows(p); ++br)
        for (int32_t bc = 0; bc < f.BlocksPerRow(p); ++bc) {
          const int32_t b = f.BlockIndex(p, br, bc);
          const BlockDescriptor& d = f.Desc(b);
          ASSERT_EQ(d.Intra, 1) << "v8 " << v8 << " block " << b;
          ASSERT_EQ(d.Coded, 1);
          ASSERT_EQ(d.Plane, p);
          ASSERT_EQ(d.Energy, 12345);
          alignas(16) int16_t s[64], c[64];
          f.ReadBlock(p, br, bc, s);
          // The returned activity is a sum over luma blocks alone.
          if (p == 0) activity += d.Activity;
          // A frame-order block is its own source (field order is tested
          // on its own below).
          if (d.FrameOrder == 1) {
            // The descriptor holds 16 bits, so the expected variance is cut to the same width
            // before comparing.
            ASSERT_EQ(d.Activity, static_cast<uint16_t>(GetVariance(s)));
            C_IEEE_FDCT(s, c);
            ASSERT_EQ(0, std::memcmp(c, f.Coef(b), sizeof(c))) << "block " << b;
            if (p == 0) {
              ASSERT_EQ(0, std::memcmp(s, f.Residual(b), sizeof(s))) << "block " << b;
            }
          }
        }
    EXPECT_EQ(r.activity, activity);
  }
}

// The kept luma blocks are written only while the halving can read them.
// Frames analysed before it is switched on leave nothing behind that it
// could read in place of the present frame's blocks, whatever the order of
// switches and pictures.
TEST(DctResidual, KeptBlocksAreThoseOfTheFrameThatHalvesThem) {
  ResidualFixture f(64, 32);
  ASSERT_TRUE(f.ok);
  f.inst->FrameType = kFrameI;
  // With field order ruled out, a kept block must equal the source block at the same place, line
  // for line.
  f.inst->InterlacedCoding = 0;
  struct Step {
    int halfRes;
    uint32_t seed;
  };
  // The switch goes on after one frame without it, then after two, and then stays on for a second
  // picture, so kept blocks could be stale in each of these ways.
  const Step steps[] = {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}};
  for (const Step& step : steps) {
    f.inst->HalfResEnable = step.halfRes;
    // The seeds never repeat across planes and pictures (40 to 42 for picture 1, 80 to 82 for
    // picture 2), so a block left from an earlier picture cannot pass for the present one.
    for (int p = 0; p < 3; ++p) f.FillNoise(p, 40 * step.seed + p);
    f.Analyse(false);
    if (step.halfRes == 0) continue;
    for (int32_t br = 0; br < f.BlockRows(0); ++br)
      for (int32_t bc = 0; bc < f.BlocksPerRow(0); ++bc) {
        alignas(16) int16_t s[64];
        f.ReadBlock(0, br, bc, s);
        ASSERT_EQ(0, std::memcmp(s, f.Residual(f.BlockIndex(0, br, bc)), sizeof(s)))
            << "picture " << step.seed << " block " << br << "," << bc;
      }
  }
}

TEST(DctResidual, BlockEqualToItsPredictionIsNotCoded) {
  for (int v8 : {0, 1}) {
    ResidualFixture f(32, 32);
    ASSERT_TRUE(f.ok);
    f.inst->Vector8x8Mode = v8;
    f.FillNoise(0, 3);
    f.pred[0] = f.src[0];
    const int32_t b = f.BlockIndex(0, 1, 2);
    // Recognisable values: a block that is not coded gets no transform, so these must still be
    // there at the end.
    for (int i = 0; i < 64; ++i) f.Coef(b)[i] = static_cast<int16_t>(1000 + i);
    f.Analyse(true);
    const BlockDescriptor& d = f.Desc(b);
    EXPECT_EQ(d.Energy, 0);
    EXPECT_EQ(d.Coded, 0);
    EXPECT_EQ(d.NonZero, 0);
    EXPECT_EQ(d.Intra, 0);
    // Activity 1 is what GetVariance gives for a block of zeros, as the residual is here; outside
    // the vector mode the activity is that of the noisy source.
    if (v8) {
      EXPECT_EQ(d.Activity, 1);
    } else {
      EXPECT_GT(d.Activity, 1);
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Coef(b)[i], 1000 + i) << "kept coefficients";
  }
}

TEST(DctResidual, InterBlockTransformsItsResidual) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  f.inst->InterlacedCoding = 0;
  // Source and prediction come from the same narrow range, so no sample differs by more than 40
  // and the energy stays at or below 64 * 1600 = 102400, under the 313600 that would force intra.
  f.FillNoise(0, 11, 100, 140);
  f.FillNoise(0, 12, 100, 140, true);
  f.Analyse(true);
  for (int32_t br = 0; br < f.BlockRows(0); ++br)
    for (int32_t bc = 0; bc < f.BlocksPerRow(0); ++bc) {
      const int32_t b = f.BlockIndex(0, br, bc);
      alignas(16) int16_t s[64], p[64], e[64], c[64];
      f.ReadBlock(0, br, bc, s);
      f.ReadBlock(0, br, bc, p, true);
      int32_t energy = 0;
      for (int i = 0; i < 64; ++i) {
        e[i] = static_cast<int16_t>(s[i] - p[i]);
        energy += e[i] * e[i];
      }
      const BlockDescriptor& d = f.Desc(b);
      ASSERT_EQ(d.Energy, energy);
      ASSERT_EQ(d.FrameOrder, 1);
      // The other intra tests may still pick a block, so the expected input follows the flag: the
      // source for intra, the difference for inter. The energy above is that of the difference in
      // both cases.
      C_IEEE_FDCT(d.Intra ? s : e, c);
      ASSERT_EQ(0, std::memcmp(c, f.Coef(b), sizeof(c))) << "block " << b << " intra " << int(d.Intra);
    }
}

TEST(DctResidual, RefreshedMacroblocksAreIntraOnlyOutsideTheVectorMode) {
  for (int v8 : {0, 1}) {
    for (int by_rows : {0, 1}) {
      ResidualFixture f(64, 32);
      ASSERT_TRUE(f.ok);
      _CodecInstanceStruct* inst = f.inst;
      inst->RefreshMode = 1;
      inst->Vector8x8Mode = v8;
      inst->RefreshMapByRows = by_rows;
      // The picture has 2 x 4 macroblocks, so the marked one is entry 1 * 4 + 2 = 6 when the map
      // runs by rows and 1 + 2 * 2 = 5 when it runs by columns.
      const int32_t mbr = f.H / 16, mbc = f.W / 16;
      std::memset(inst->RefreshMap, 0, static_cast<size_t>(mbr) * mbc);
      // Macroblock (row 1, column 2) is refreshed.
      inst->RefreshMap[by_rows ? 1 * mbc + 2 : 1 + 2 * mbr] = 1;
      for (int p = 0; p < 3; ++p) {
        f.FillNoise(p, 20 + p, 120, 136);
        f.pred[p] = f.src[p];  // a perfect prediction: nothing is intra by the tests
      }
      const auto r = f.Analyse(true);
      for (int32_t br = 0; br < f.BlockRows(0); ++br)
        for (int32_t bc = 0; bc < f.BlocksPerRow(0); ++bc) {
          // A macroblock covers 2 x 2 luma blocks, so the mark reaches block rows 2 and 3 in
          // columns 4 and 5. These are the four intra blocks counted below.
          const bool marked = br / 2 == 1 && bc / 2 == 2;
          EXPECT_EQ(f.Desc(f.BlockIndex(0, br, bc)).Intra, marked && !v8 ? 1 : 0)
              << "v8 " << v8 << " rows " << by_rows << " block " << br << "," << bc;
        }
      // 4:2:0 chroma block (r, c) lies in macroblock (r, c).
      for (int p = 1; p < 3; ++p)
        for (int32_t br = 0; br < f.BlockRows(p); ++br)
          for (int32_t bc = 0; bc < f.BlocksPerRow(p); ++bc)
            EXPECT_EQ(f.Desc(f.BlockIndex(p, br, bc)).Intra, br == 1 && bc == 2 && !v8 ? 1 : 0);
      EXPECT_EQ(r.intra[0], v8 ? 0 : 4);
      EXPECT_EQ(r.intra[1], v8 ? 0 : 1);
      // The arguments are the luma block's column, then its row: (4, 2) and (5, 3) lie in the
      // marked macroblock, (3, 2) in its left neighbour. The answer is the same in the vector
      // mode, so RecycleIntra only reports the mark and the mode is applied elsewhere.
      EXPECT_EQ(RecycleIntra(inst, 4, 2), 1);
      EXPECT_EQ(RecycleIntra(inst, 5, 3), 1);
      EXPECT_EQ(RecycleIntra(inst, 3, 2), 0);
      // With refreshing off, the mark still in the map is ignored.
      inst->RefreshMode = 0;
      EXPECT_EQ(RecycleIntra(inst, 4, 2), 0);
    }
  }
}

TEST(DctResidual, PerceptualFilterIsSkippedForRefreshedPairs) {
  // Intra blocks of q 80 are filtered, except in a pair whose upper block's
  // macroblock (column-indexed map) is refreshed.
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  _CodecInstanceStruct* inst = f.inst;
  inst->Quantizer = 80;
  inst->InterlacedCoding = 0;
  f.FillNoise(0, 5);
  // Any index but 0 will do; a block with index 0 is not filtered at any quantiser tried in the
  // gate test below.
  for (int32_t b = 0; b < f.TotalBlocks(); ++b) f.Desc(b).QuantIndex = 5;
  inst->RefreshMode = 1;
  inst->RefreshMapByRows = 0;
  std::memset(inst->RefreshMap, 0, 4);
  // Read by rows, entry 2 would be row 1, column 0, so a mix-up of the two map orders would exempt
  // the wrong blocks.
  inst->RefreshMap[0 + 1 * 2] = 1;  // macroblock row 0, column 1
  f.Analyse(false);
  FilterHVS_dct2_Preset(inst);
  for (int32_t br = 0; br < 4; ++br)
    for (int32_t bc = 0; bc < 4; ++bc) {
      const int32_t b = f.BlockIndex(0, br, bc);
      alignas(16) int16_t s[64], c[64];
      f.ReadBlock(0, br, bc, s);
      C_IEEE_FDCT(s, c);
      // The exempt blocks are rows 0 and 1 in columns 2 and 3; their expected coefficients stay
      // unfiltered even though q 80 is past the gate.
      const bool gated = br / 2 == 0 && bc / 2 == 1;
      if (!gated) FilterHVS_dct2(inst, c);
      EXPECT_EQ(0, std::memcmp(c, f.Coef(b), sizeof(c))) << br << "," << bc;
    }
}

TEST(BlockFilter, GateByQuantiserIntraAndIndex) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  struct Case {
    int q, intra, qi;
    bool filtered;
  };
  // Inter blocks are filtered from q 46 and intra blocks from 71, each tried on both sides of its
  // boundary. Index 0 turns the filter off, even at q 200.
  const Case cases[] = {{46, 0, 3, true},  {45, 0, 3, false}, {70, 1, 3, false},
                        {71, 1, 3, true},  {46, 0, 0, false}, {200, 1, 0, false}};
  for (const Case& c : cases) {
    f.inst->Quantizer = c.q;
    FilterHVS_dct2_Preset(f.inst);
    BlockDescriptor d{};
    Clear_DCT_Block(&d, 0);
    d.Intra = static_cast<uint8_t>(c.intra);
    d.QuantIndex = static_cast<uint8_t>(c.qi);
    alignas(16) int16_t coeffs[64];
    for (int i = 0; i < 64; ++i) coeffs[i] = 1;  // below every threshold from q 13 on
    Block_Filter(f.inst, &d, coeffs);
    // The filter leaves the first coefficient alone, however small; only the later ones can be
    // zeroed.
    EXPECT_EQ(coeffs[0], 1);
    EXPECT_EQ(coeffs[63], c.filtered ? 0 : 1) << "q " << c.q << " intra " << c.intra << " qi " << c.qi;
  }
}

// Alternate lines of very different values: field order wins.
void Interlace(ResidualFixture& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < f.H; ++y)
    for (int32_t x = 0; x < f.W; ++x) f.src[0][static_cast<size_t>(y) * f.W + x] = (y & 1) ? 200 + rng() % 8 : 30 + rng() % 8;
}

TEST(DctResidual, FieldOrderForInterlacedPairs) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  Interlace(f, 1);
  f.Analyse(false);
  for (int32_t br = 0; br < 4; br += 2)
    for (int32_t bc = 0; bc < 4; ++bc) {
      const int32_t up = f.BlockIndex(0, br, bc), lo = f.BlockIndex(0, br + 1, bc);
      ASSERT_EQ(f.Desc(up).FrameOrder, 0);
      ASSERT_EQ(f.Desc(lo).FrameOrder, 0);
      // The upper block carries the even lines of the 16-line column.
      alignas(16) int16_t s[2][64], c[64];
      f.ReadBlock(0, br, bc, s[0]);
      f.ReadBlock(0, br + 1, bc, s[1]);
      alignas(16) int16_t field[2][64];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) field[y & 1][8 * (y >> 1) + x] = s[y >> 3][8 * (y & 7) + x];
      for (int k = 0; k < 2; ++k) {
        const int32_t b = k ? lo : up;
        // The activity is also taken from the reordered lines, so it reflects one field and not
        // the strong line-to-line contrast of the picture.
        EXPECT_EQ(f.Desc(b).Activity, static_cast<uint16_t>(GetVariance(field[k])));
        C_IEEE_FDCT(field[k], c);
        EXPECT_EQ(0, std::memcmp(c, f.Coef(b), sizeof(c))) << "block " << b;
      }
    }
  // Chroma is never reordered.
  for (int32_t b = f.NL; b < f.TotalBlocks(); ++b) EXPECT_EQ(f.Desc(b).FrameOrder, 1);
}

TEST(DctResidual, FrameOrderWhenInterlacingIsOffOrTheIntraFlagsDiffer) {
  {
    ResidualFixture f(32, 32);
    ASSERT_TRUE(f.ok);
    f.inst->InterlacedCoding = 0;
    Interlace(f, 2);
    f.Analyse(false);
    for (int32_t b = 0; b < f.TotalBlocks(); ++b) EXPECT_EQ(f.Desc(b).FrameOrder, 1);
  }
  {
    ResidualFixture f(32, 32);
    ASSERT_TRUE(f.ok);
    Interlace(f, 3);
    // The prediction matches the upper blocks of the first pair row (inter),
    // and is flat under the lower ones (intra by E > 2048a).
    f.pred[0] = f.src[0];
    // Against a prediction of 0 the lines of 30 and more and of 200 and more give an energy of at
    // least 32 * 900 + 32 * 40000 = 1308800, past the 313600 limit whatever the activity.
    for (int32_t bc = 0; bc < 4; ++bc) f.FillBlock(0, 1, bc, 0, true);
    // Flips one sample per line at x = 0, so the upper block of column 0 gets energy 8: enough to
    // be coded, far too little to be intra. Both blocks of that pair are then coded, and the
    // checks below see a pair that differs in its intra flags.
    for (int32_t y = 0; y < 8; ++y) f.pred[0][static_cast<size_t>(y) * f.W] ^= 1;  // upper blocks coded
    f.Analyse(true);
    const int32_t up = f.BlockIndex(0, 0, 0), lo = f.BlockIndex(0, 1, 0);
    ASSERT_EQ(f.Desc(up).Intra, 0);
    ASSERT_EQ(f.Desc(up).Coded, 1);
    ASSERT_EQ(f.Desc(lo).Intra, 1);
    EXPECT_EQ(f.Desc(up).FrameOrder, 1);
    EXPECT_EQ(f.Desc(lo).FrameOrder, 1);
  }
}

TEST(DctResidual, FillBlocksOfTheVectorModeTakeTheirFieldFlag) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  f.inst->Vector8x8Mode = 1;
  f.inst->RefreshMode = 1;
  std::memset(f.inst->RefreshMap, 0, 4);
  f.FillNoise(0, 9, 0, 255);
  f.FillNoise(0, 10, 0, 255, true);
  // Pair column 0: fill block with field vectors; column 1: fill block
  // without; column 2 and 3: ordinary blocks, decided by the line test.
  f.inst->MotionRecords[0].AltRef = 1;
  // The flags are set in the upper block's record only, but both blocks of the pair must follow
  // them.
  f.inst->MotionRecords[0].FieldVectors = 1;
  f.inst->MotionRecords[1].AltRef = 1;
  f.inst->MotionRecords[1].FieldVectors = 0;
  // Column 1's lower block matches its prediction: only one block is coded.
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) f.pred[0][y * 32 + x] = f.src[0][y * 32 + x];
  f.Analyse(true);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 0, 0)).FrameOrder, 0);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 1, 0)).FrameOrder, 0);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 1, 1)).Coded, 0);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 0, 1)).FrameOrder, 1);
  // With field vectors set, one coded block of the pair is enough.
  f.inst->MotionRecords[1].FieldVectors = 1;
  // The same picture is analysed again with only the flag changed, so the lower block still has
  // nothing to code and the switch to field order comes from the flag alone.
  f.Analyse(true);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 0, 1)).FrameOrder, 0);
  EXPECT_EQ(f.Desc(f.BlockIndex(0, 1, 1)).FrameOrder, 0);
}

TEST(ProcessBlockIpBlock, AnalysesOneBlockLikeTheFramePath) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  // Source at offset 0, prediction 16 columns to the right, pitch 32.
  std::vector<uint8_t> plane(32 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // A ramp from 100 to 163, the same on each line, so sample 7 is 163; with a prediction of 0
      // the residual equals the source.
      plane[y * 32 + x] = static_cast<uint8_t>(100 + 9 * x);
      plane[y * 32 + 16 + x] = 0;
    }
  alignas(16) int16_t s[64], e[64];
  for (int forced : {0, 1})
    for (int v8 : {0, 1}) {
      f.inst->Vector8x8Mode = v8;
      f.inst->Quantizer = 30;
      BlockDescriptor d{};
      // A marker that no sum of squares can produce: if it is still there afterwards, no energy
      // was computed.
      d.Energy = -77;
      const int32_t intra = ProcessBlockIP_Block(f.inst, forced, 0, &d, 0, plane.data(), 32, 16, 0, s, e);
      EXPECT_EQ(intra, d.Intra);
      EXPECT_EQ(s[7], 163);
      // A forced block skips the prediction altogether. In the vector mode the force has no
      // effect: the residual is computed and the block stays inter.
      if (forced && !v8) {
        EXPECT_EQ(d.Intra, 1);
        EXPECT_EQ(d.Energy, -77);
      } else {
        EXPECT_EQ(e[7], 163);
        int32_t energy = 0;
        for (int i = 0; i < 64; ++i) energy += e[i] * e[i];
        EXPECT_EQ(d.Energy, energy);
        // The squares of one line add up to 141740 and eight lines to 1133920, well over the
        // limit.
        EXPECT_EQ(d.Intra, v8 ? 0 : 1) << "E > 313600: a ramp against a black prediction";
      }
      EXPECT_EQ(d.Activity, static_cast<uint16_t>(GetVariance(s)));
      EXPECT_EQ(SetActivity(&d, e), static_cast<uint16_t>(GetVariance(e)));
    }
}

// ---- Bands ----

// Random picture against a prediction with a mix of exact, near and far
// blocks, interlaced in places.
void MixedFrame(ResidualFixture& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int p = 0; p < 3; ++p) {
    f.FillNoise(p, seed + 17 * p, 0, 255);
    f.pred[p] = f.src[p];
    const int32_t pw = f.PlaneWidth(p);
    for (int32_t br = 0; br < f.BlockRows(p); ++br)
      for (int32_t bc = 0; bc < f.BlocksPerRow(p); ++bc) {
        // Kind 0 keeps the exact copy, which is not coded. Kind 1 changes the low two bits, for an
        // energy of at most 64 * 9 = 576. Kind 2 is unrelated noise, and kind 3 shifts the odd
        // lines by 40, wrapping past 255.
        const int kind = static_cast<int>(rng() % 4);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            uint8_t& v = f.pred[p][static_cast<size_t>(8 * br + y) * pw + 8 * bc + x];
            if (kind == 1) v = static_cast<uint8_t>(v ^ (rng() & 3));
            if (kind == 2) v = static_cast<uint8_t>(rng());
            if (kind == 3 && (y & 1)) v = static_cast<uint8_t>(v + 40);
          }
      }
  }
}

TEST(DctResidual, SameResultsWhateverTheBandPlan) {
  for (int chroma : {kChroma420, kChroma422}) {
    ResidualFixture f(176, 144, chroma);
    ASSERT_TRUE(f.ok);
    f.inst->Quantizer = 60;  // inter blocks are filtered
    // Every third block gets index 0 and stays unfiltered, so filtered and unfiltered inter blocks
    // lie side by side in the comparison.
    for (int32_t b = 0; b < f.TotalBlocks(); ++b) f.Desc(b).QuantIndex = static_cast<uint8_t>(b % 3);
    MixedFrame(f, 42 + chroma);
    const auto serial = f.Analyse(true);
    // Copies, because the banded runs write to the same areas of the instance.
    const std::vector<BlockDescriptor> descs(f.inst->BlockDescriptorArea, f.inst->BlockDescriptorArea + f.TotalBlocks());
    const std::vector<int16_t> coefs(f.inst->CoefficientBlocks, f.inst->CoefficientBlocks + 64 * f.TotalBlocks());
    // Makes sure the frame holds both intra and inter luma blocks; with only one kind the
    // comparison would say little about the other.
    EXPECT_GT(serial.intra[0], 0);
    EXPECT_LT(serial.intra[0], f.NL);
    for (int threads : {1, 4, 8}) {
      f.inst->Threads = threads;
      // Without this, a block missed by the bands would still show the serial run's coefficients
      // and pass. Blocks that are not coded keep what was there before, so the zeros must also
      // match what the serial run started from.
      std::memset(f.inst->CoefficientBlocks, 0, coefs.size() * sizeof(int16_t));
      const auto banded = f.AnalyseInBands(true, threads);
      EXPECT_EQ(banded.activity, serial.activity) << threads;
      for (int p = 0; p < 3; ++p) EXPECT_EQ(banded.intra[p], serial.intra[p]) << threads;
      EXPECT_EQ(0, std::memcmp(descs.data(), f.inst->BlockDescriptorArea, descs.size() * sizeof(BlockDescriptor)))
          << "threads " << threads;
      EXPECT_EQ(0, std::memcmp(coefs.data(), f.inst->CoefficientBlocks, coefs.size() * sizeof(int16_t)))
          << "threads " << threads;
    }
  }
}

TEST(DctResidual, OtherPlaneIndexOrChromaCodeAnalysesNothing) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  // Starts at a value other than 0, so that a reset would show as well as an addition.
  int64_t activity = 5;
  ResidualPlane rp = f.Plane(0, false);
  rp.plane = 3;
  EXPECT_EQ(DCTResidual(&rp, 0, 4, &activity), 0);
  f.inst->ChromaFormat = 7;
  // Back to a valid plane, so that only the chroma code can be the reason for the second refusal.
  rp.plane = 1;
  EXPECT_EQ(DCTResidual(&rp, 0, 4, &activity), 0);
  EXPECT_EQ(activity, 5);
}

}  // namespace
