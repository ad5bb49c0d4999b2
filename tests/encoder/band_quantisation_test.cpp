// Band quantisation and the quantisation steps of a coding pass: the
// quantiser index of each macroblock (retry levels, clamps, refresh
// reduction), half-resolution macroblocks, fill blocks of the 8x8-vector
// mode, the band's quality adaptation in 64 bits, the band plan and the
// class map in scan order, and the same result for any thread count.
#include "Lib/encoder/band_quantisation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/fdct.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/quant_block.h"
#include "tests/encoder/residual_fixture.h"

namespace {

using zorl::test::ResidualFixture;

// ---- Pure pieces ----

TEST(ScaleDown4x8x8, MeansOfTwoByTwoGroupsPerQuadrant) {
  int16_t q[4][64];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 64; ++i) q[k][i] = static_cast<int16_t>(100 * k + i);
  int16_t out[64];
  ScaleDown4x8x8(out, q[0], q[1], q[2], q[3]);
  struct Spot {
    int r, c, value;
  } spots[] = {{0, 0, (0 + 1 + 8 + 9) >> 2},       {0, 3, (6 + 7 + 14 + 15) >> 2},
               {0, 4, (100 + 101 + 108 + 109) >> 2}, {3, 0, (48 + 49 + 56 + 57) >> 2},
               {4, 0, (200 + 201 + 208 + 209) >> 2}, {7, 7, (354 + 355 + 362 + 363) >> 2}};
  for (const Spot& s : spots) EXPECT_EQ(out[8 * s.r + s.c], s.value) << s.r << "," << s.c;

  for (auto& b : q)
    for (auto& v : b) v = -1;
  ScaleDown4x8x8(out, q[0], q[1], q[2], q[3]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], -1);
  q[3][0] = -2;  // -5 >> 2 rounds towards minus infinity
  ScaleDown4x8x8(out, q[0], q[1], q[2], q[3]);
  EXPECT_EQ(out[36], -2);
}

TEST(BandAccumulator, StepsUpOnLimitsAndDownUnderBudget) {
  struct Case {
    const char* what;
    BandEstimate e;
    int64_t budget, limit;
    int32_t a, expected;
  };
  const Case cases[] = {
      {"nothing coded: down", {0, 0, 0, 0, 1, 10}, 10000, 8000, 640, 639},
      {"never below zero", {0, 0, 0, 0, 1, 10}, 10000, 8000, 0, 0},
      {"luma over the section limit", {8000, 0, 0, 0, 1, 9}, 1 << 30, 8000, 640, 641},
      {"luma just under it", {7969, 0, 0, 0, 1, 9}, 1 << 30, 8000, 640, 639},
      {"U over the section limit", {0, 8000, 0, 0, 1, 9}, 1 << 30, 8000, 640, 641},
      {"V over the section limit", {0, 0, 8000, 0, 1, 9}, 1 << 30, 8000, 640, 641},
      // T' = (100 * 10 + 5120) / 9 = 680; 680 + 2 > 681 - 1.
      {"total over the budget", {100, 0, 0, 0, 1, 10}, 681, 64000, 640, 641},
      {"total at the budget", {100, 0, 0, 0, 1, 10}, 682, 64000, 640, 639},
      // A whole HD band: 8,160 macroblocks of dense blocks. The products
      // reach 1.6e11, far past 32 bits; the estimate is 2.2 MB.
      {"HD band over a 1 MB budget", {13600000, 3000000, 3000000, 65000, 8160, 8160}, 1000000, 64000000, 640, 641},
      {"HD band under a 3 MB budget", {13600000, 3000000, 3000000, 65000, 8160, 8160}, 3000000, 64000000, 640, 639},
      // Halfway through the band the size is extrapolated to the whole band.
      {"extrapolated from half the band", {9000, 0, 0, 0, 100, 200}, 1 << 30, 2000, 64, 65},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdaptBandAccumulator(c.e, c.budget, c.limit, c.a), c.expected) << c.what;
  // A band of an eighth of the rows moves by its step, and never below 0.
  const BandEstimate over{8000, 0, 0, 0, 1, 9}, under{100, 0, 0, 0, 1, 10};
  EXPECT_EQ(AdaptBandAccumulator(over, 1 << 30, 8000, 640, 9), 649);
  EXPECT_EQ(AdaptBandAccumulator(under, 682, 64000, 640, 9), 631);
  EXPECT_EQ(AdaptBandAccumulator(under, 682, 64000, 5, 9), 0);
}

TEST(BandAccumulator, ReportsTheRuleThatMovedIt) {
  struct Case {
    const char* what;
    BandEstimate e;
    int64_t budget, limit;
    int32_t a;
    BandMove expected;
  };
  const Case cases[] = {
      {"luma over the section limit", {8000, 0, 0, 0, 1, 9}, 1 << 30, 8000, 640, BandMove::kUpSection},
      {"chroma over the section limit", {0, 0, 8000, 0, 1, 9}, 1 << 30, 8000, 640, BandMove::kUpSection},
      {"over both: the section limit is named", {8000, 0, 0, 0, 1, 9}, 100, 8000, 640, BandMove::kUpSection},
      {"total over the budget", {100, 0, 0, 0, 1, 10}, 681, 64000, 640, BandMove::kUpBudget},
      {"under both", {100, 0, 0, 0, 1, 10}, 682, 64000, 640, BandMove::kDown},
      {"under both at zero stays", {100, 0, 0, 0, 1, 10}, 682, 64000, 0, BandMove::kNone},
      {"nothing done yet", {8000, 0, 0, 0, 0, 9}, 1, 1, 640, BandMove::kNone},
  };
  for (const Case& c : cases) {
    BandMove move = BandMove::kDown;
    const int32_t a = AdaptBandAccumulator(c.e, c.budget, c.limit, c.a, 1, &move);
    EXPECT_EQ(move, c.expected) << c.what;
    // The report never changes the move itself.
    EXPECT_EQ(a, AdaptBandAccumulator(c.e, c.budget, c.limit, c.a)) << c.what;
  }
}

TEST(BandAccumulator, HeldBySectionLimitAlone) {
  struct Case {
    const char* what;
    int64_t section, budget, macroblocks;
    bool held;
  };
  // Counts as a 1080 band of 8,160 macroblocks shows them at 8 to 20 Mbit/s.
  const Case cases[] = {
      {"section raises only, most macroblocks", 4800, 0, 8160, true},
      {"a few budget raises beside them", 4324, 18, 8160, true},
      {"budget raises an eighth of the section raises", 800, 100, 8160, false},
      {"budget-held band: early section raises only", 300, 3800, 8160, false},
      {"section raises in a sixteenth of the band", 510, 0, 8160, false},
      {"just over a sixteenth", 511, 0, 8160, true},
      {"no raises", 0, 0, 8160, false},
      {"no macroblocks", 0, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BandHeldBySectionLimit(c.section, c.budget, c.macroblocks), c.held) << c.what;
}

TEST(CompressBandPlan, RowsBudgetsAndLimitsByThreads) {
  // Each band's share of the budget and of the 64,000-byte section limit
  // follows its rows, so the shares add up to the frame's; its accumulator
  // step is the frame's rows over its own, rounded.
  struct Case {
    int32_t threads, rows;
    int64_t budget;
    int32_t count;
    std::vector<int32_t> first;
    std::vector<int64_t> band_budget;
    std::vector<int32_t> limit;
    std::vector<int32_t> step;
  };
  const Case cases[] = {
      {0, 68, 1001, 1, {0}, {1001}, {64000}, {1}},
      {-3, 68, 1001, 1, {0}, {1001}, {64000}, {1}},
      {1, 68, 1001, 2, {0, 34}, {500, 500}, {32000, 32000}, {2, 2}},
      {3, 67, 1001, 2, {0, 33}, {493, 507}, {31522, 32477}, {2, 2}},
      // Outer bands of 3/16 of the rows, inner of 5/16: 12, 22, 21, 13 rows.
      {4, 68, 1001, 4, {0, 12, 34, 55}, {176, 323, 309, 191}, {11294, 20705, 19764, 12235}, {6, 3, 3, 5}},
      {7, 68, 1001, 4, {0, 12, 34, 55}, {176, 323, 309, 191}, {11294, 20705, 19764, 12235}, {6, 3, 3, 5}},
      {8, 68, 1001, 8, {0, 8, 17, 25, 34, 42, 51, 59},
       {117, 132, 117, 132, 117, 132, 117, 132}, {7529, 8470, 7529, 8470, 7529, 8470, 7529, 8470},
       {9, 8, 9, 8, 9, 8, 9, 8}},
      // One row: the empty bands get nothing, the last one the whole frame's.
      {64, 1, 7, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 7}, {0, 0, 0, 0, 0, 0, 0, 64000},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      // Budgets past 32 bits.
      {8, 68, int64_t{5} << 33, 8, {0, 8, 17, 25, 34, 42, 51, 59},
       {5052902701, 5684515538, 5052902701, 5684515538, 5052902701, 5684515538, 5052902701, 5684515538},
       {7529, 8470, 7529, 8470, 7529, 8470, 7529, 8470}, {9, 8, 9, 8, 9, 8, 9, 8}},
  };
  for (const Case& c : cases) {
    const CompressBandPlan plan = MakeCompressBandPlan(c.threads, c.rows, c.budget);
    ASSERT_EQ(plan.count, c.count) << c.threads;
    int64_t budgets = 0, limits = 0;
    for (int k = 0; k < c.count; ++k) {
      EXPECT_EQ(plan.first_row[k], c.first[k]) << c.threads << " band " << k;
      EXPECT_EQ(plan.budget[k], c.band_budget[k]) << c.threads << " band " << k;
      EXPECT_EQ(plan.section_limit[k], c.limit[k]) << c.threads << " band " << k;
      EXPECT_EQ(plan.step[k], c.step[k]) << c.threads << " band " << k;
      budgets += plan.budget[k];
      limits += plan.section_limit[k];
    }
    // Truncation loses less than a byte per band.
    EXPECT_GT(budgets, c.budget - c.count) << c.threads;
    EXPECT_LE(budgets, c.budget) << c.threads;
    EXPECT_GT(limits, 64000 - c.count) << c.threads;
    EXPECT_LE(limits, 64000) << c.threads;
  }
}

// ---- Frames ----

// The analysis results that a pass starts from, to run several passes over
// one analysed frame.
struct Analysed {
  std::vector<BlockDescriptor> descs;
  std::vector<int16_t> coefs;
  explicit Analysed(ResidualFixture& f)
      : descs(f.inst->BlockDescriptorArea, f.inst->BlockDescriptorArea + f.TotalBlocks()),
        coefs(f.inst->CoefficientBlocks, f.inst->CoefficientBlocks + 64 * f.TotalBlocks()) {}
  void Restore(ResidualFixture& f) const {
    std::memcpy(f.inst->BlockDescriptorArea, descs.data(), descs.size() * sizeof(BlockDescriptor));
    std::memcpy(f.inst->CoefficientBlocks, coefs.data(), coefs.size() * sizeof(int16_t));
    std::memset(f.inst->QuantizedBlocks, 0, coefs.size() * sizeof(int16_t));
  }
};

// Block indices of macroblock (mx, my) in 4:2:0 or 4:2:2: TL, TR, BL, BR, U,
// V and, in 4:2:2, lower U and V.
std::vector<int32_t> MacroblockBlocks(const ResidualFixture& f, int32_t mx, int32_t my) {
  const int32_t tl = f.BlockIndex(0, 2 * my, 2 * mx);
  const int32_t bpr = f.BlocksPerRow(0);
  const bool c422 = f.inst->ChromaFormat == kChroma422;
  const int32_t cr = c422 ? 2 * my : my;
  std::vector<int32_t> v = {tl, tl + 1, tl + bpr, tl + bpr + 1, f.BlockIndex(1, cr, mx), f.BlockIndex(2, cr, mx)};
  if (c422) {
    v.push_back(f.BlockIndex(1, cr + 1, mx));
    v.push_back(f.BlockIndex(2, cr + 1, mx));
  }
  return v;
}

// Quantises the whole frame as one band.
void QuantiseOneBand(ResidualFixture& f, int32_t retry, int64_t budget = 1 << 30, int16_t* map = nullptr) {
  int16_t local[64] = {};
  Optimal_QuantDC(f.inst);
  const QuantBandRecord band{f.inst, 0, f.H / 16, budget, 64000, map ? map : local, retry};
  QuantBlocks(&band);
}

// The quantiser index of every macroblock, checking that all its blocks
// carry the same one.
std::vector<int> MacroblockIndexes(const ResidualFixture& f) {
  std::vector<int> out;
  for (int32_t my = 0; my < f.H / 16; ++my)
    for (int32_t mx = 0; mx < f.W / 16; ++mx) {
      const auto blocks = MacroblockBlocks(f, mx, my);
      const int qi = f.inst->BlockDescriptorArea[blocks[0]].QuantIndex;
      for (int32_t b : blocks) EXPECT_EQ(f.inst->BlockDescriptorArea[b].QuantIndex, qi) << "block " << b;
      out.push_back(qi);
    }
  return out;
}

struct IntraFrame {
  ResidualFixture f;
  explicit IntraFrame(int32_t w = 64, int32_t h = 64, int32_t chroma = kChroma420, int q = 30, bool half_res = false)
      : f(w, h, chroma) {
    if (!f.ok) return;
    f.inst->HalfResEnable = half_res ? 1 : 0;
    f.inst->FrameType = kFrameI;
    f.inst->Quantizer = q;
    f.inst->InterlacedCoding = 0;
    for (int p = 0; p < 3; ++p) f.FillNoise(p, 100 + p);
    f.Analyse(false);
  }
};

TEST(QuantBlocks, QuantiserIndexByRetryLevelAndClamps) {
  IntraFrame frame;
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  const Analysed analysed(f);
  // The index each macroblock gets from the quality value alone.
  analysed.Restore(f);
  QuantiseOneBand(f, 1);
  const std::vector<int> natural = MacroblockIndexes(f);
  ASSERT_LT(natural[0], 15);

  struct Case {
    const char* what;
    int retry, min_qi, max_qi;
    int expected;  // -1: the natural index
  };
  const Case cases[] = {
      {"retry 2 takes the coarsest index", 2, 0, 15, 15},
      {"retry 2 is clamped to the maximum", 2, 0, 12, 12},
      {"a maximum of 16 acts as 15", 2, 0, 16, 15},
      {"a maximum beyond the indexes acts as 15", 2, 0, 40, 15},
      {"a minimum beyond the indexes acts as 15", 1, 20, 15, 15},
      {"a negative maximum acts as 0", 1, 0, -5, 0},
      {"retry 1 keeps the natural index", 1, 0, 15, -1},
      {"retry 3 keeps the natural index", 3, 0, 15, -1},
  };
  for (const Case& c : cases) {
    analysed.Restore(f);
    f.inst->MinQuantIndex = c.min_qi;
    f.inst->MaxQuantIndex = c.max_qi;
    QuantiseOneBand(f, c.retry);
    const std::vector<int> got = MacroblockIndexes(f);
    for (size_t m = 0; m < got.size(); ++m)
      ASSERT_EQ(got[m], c.expected < 0 ? natural[m] : c.expected) << c.what << ", macroblock " << m;
  }
}

TEST(QuantBlocks, RefreshedMacroblocksGetAFinerIndexWhileFewAreRefreshed) {
  // 160 x 160: 100 macroblocks, so RefreshCoded counts per cent.
  IntraFrame frame(160, 160);
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  const Analysed analysed(f);
  struct Case {
    int coded, min_qi, expected;
  };
  const Case cases[] = {{5, 0, 6}, {10, 0, 12}, {11, 0, 12}, {0, 3, 0}, {1, 0, 1}};
  for (int by_rows : {0, 1})
    for (const Case& c : cases) {
      analysed.Restore(f);
      _CodecInstanceStruct* inst = f.inst;
      inst->RefreshMode = 1;
      inst->RefreshMapByRows = by_rows;
      inst->RefreshCoded = c.coded;
      inst->MinQuantIndex = c.min_qi;
      inst->MaxQuantIndex = 12;
      std::memset(inst->RefreshMap, 0, 100);
      // Macroblock (mx 7, my 2) is refreshed.
      inst->RefreshMap[by_rows ? 2 * 10 + 7 : 7 * 10 + 2] = 1;
      QuantiseOneBand(f, 2);
      const std::vector<int> got = MacroblockIndexes(f);
      for (int32_t m = 0; m < 100; ++m)
        ASSERT_EQ(got[m], m == 2 * 10 + 7 ? c.expected : 12)
            << "coded " << c.coded << " rows " << by_rows << " macroblock " << m;
    }
}

TEST(QuantBlocks, HalfResolutionMacroblocks) {
  struct Case {
    const char* what;
    int chroma, retry, max_qi;
    bool half;
  };
  const Case cases[] = {
      {"index 15 goes to half resolution", kChroma420, 2, 15, true},
      {"index 12 does not", kChroma420, 2, 12, false},
      {"4:2:2 never does", kChroma422, 2, 15, false},
  };
  for (const Case& c : cases) {
    IntraFrame frame(64, 32, c.chroma, 20, /*half_res=*/true);
    ResidualFixture& f = frame.f;
    ASSERT_TRUE(f.ok);
    f.inst->MaxQuantIndex = c.max_qi;
    QuantiseOneBand(f, c.retry);
    for (int32_t my = 0; my < 2; ++my)
      for (int32_t mx = 0; mx < 4; ++mx) {
        const auto blocks = MacroblockBlocks(f, mx, my);
        const BlockDescriptor* d = f.inst->BlockDescriptorArea;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(d[blocks[k]].HalfRes, c.half ? 1 : 0) << c.what;
        if (!c.half) {
          for (int k = 0; k < 4; ++k) EXPECT_EQ(d[blocks[k]].Coded, 1) << c.what;
          continue;
        }
        // v = 300 at retry 2: index 0, raised to 1 in an I frame above q 15.
        EXPECT_EQ(d[blocks[0]].QuantIndex, 1) << c.what;
        for (int k = 1; k < 4; ++k) {
          EXPECT_EQ(d[blocks[k]].Coded, 0);
          EXPECT_EQ(d[blocks[k]].NonZero, 0);
        }
        // TL carries the transform of the four source blocks' 2x2 means.
        alignas(16) int16_t source[4][64], small[64], c2[64];
        for (int k = 0; k < 4; ++k)
          f.ReadBlock(0, blocks[k] / f.BlocksPerRow(0), blocks[k] % f.BlocksPerRow(0), source[k]);
        ScaleDown4x8x8(small, source[0], source[1], source[2], source[3]);
        C_IEEE_FDCT(small, c2);
        EXPECT_EQ(0, std::memcmp(c2, f.Coef(blocks[0]), sizeof(c2))) << c.what;
      }
  }
}

TEST(QuantBlocks, HalfResolutionSoonAfterAKeyFrameWhateverTheIndex) {
  IntraFrame frame(64, 32, kChroma420, 40, /*half_res=*/true);
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  _CodecInstanceStruct* inst = f.inst;
  inst->HalfResEnable = 1;
  inst->FrameCount = 5;
  inst->FrameRate = 25.0f;  // half a second: 13 frames
  inst->KeyInterval = 100;
  inst->MaxQuantIndex = 12;  // no index of 13 to 15 on its own
  for (int since : {12, 13}) {
    const Analysed analysed(f);
    inst->FramesSinceKey = since;
    QuantiseOneBand(f, 1);
    int half = 0;
    for (int32_t b = 0; b < f.NL; ++b) half += f.Desc(b).HalfRes;
    EXPECT_EQ(half, since < 13 ? f.NL : 0) << "frames since key " << since;
    analysed.Restore(f);
  }
}

TEST(QuantBlocks, HalfResolutionInterMacroblockThatQuantisesToNothingIsDropped) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  f.inst->Quantizer = 20;
  f.inst->InterlacedCoding = 0;
  f.inst->HalfResEnable = 1;
  for (int p = 0; p < 3; ++p) {
    f.FillNoise(p, 60 + p, 10, 240);
    f.pred[p] = f.src[p];
  }
  // One sample of each luma block is one above its prediction: coded, inter,
  // and nothing left once halved (1 >> 2).
  for (int32_t br = 0; br < 4; ++br)
    for (int32_t bc = 0; bc < 4; ++bc) f.pred[0][(8 * br) * 32 + 8 * bc] -= 1;
  f.Analyse(true);
  for (int32_t b = 0; b < f.NL; ++b) {
    ASSERT_EQ(f.Desc(b).Coded, 1);
    ASSERT_EQ(f.Desc(b).Intra, 0);
  }
  QuantiseOneBand(f, 2);
  for (int32_t b = 0; b < f.NL; ++b) {
    EXPECT_EQ(f.Desc(b).HalfRes, 0) << b;
    EXPECT_EQ(f.Desc(b).Coded, 0) << b;
    EXPECT_EQ(f.Desc(b).NonZero, 0) << b;
  }
}

TEST(QuantBlocks, FillBlocksLoseTheirDc) {
  for (int chroma : {kChroma420, kChroma422}) {
    IntraFrame frame(64, 32, chroma);
    ResidualFixture& f = frame.f;
    ASSERT_TRUE(f.ok);
    _CodecInstanceStruct* inst = f.inst;
    inst->Vector8x8Mode = 1;
    for (int32_t b = 0; b < f.TotalBlocks(); ++b) f.Coef(b)[0] = 77;
    // The TL record of macroblock (1, 1) marks a fill block; a record of its
    // TR block does not count.
    inst->MotionRecords[2 * 8 + 2].AltRef = 1;
    inst->MotionRecords[1].AltRef = 0;
    inst->MotionRecords[3].AltRef = 1;
    QuantiseOneBand(f, 1);
    const auto fill = MacroblockBlocks(f, 1, 1);
    for (int32_t b = 0; b < f.TotalBlocks(); ++b) {
      const bool in_fill = std::find(fill.begin(), fill.end(), b) != fill.end();
      EXPECT_EQ(f.Coef(b)[0], in_fill ? 0 : 77) << "chroma " << chroma << " block " << b;
    }
  }
}

TEST(QuantBlocks, QualityNeverFallsBelowTheFrameQuantiser) {
  IntraFrame frame;
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  const Analysed analysed(f);
  QuantiseOneBand(f, 1);
  const auto fixed = MacroblockIndexes(f);
  analysed.Restore(f);
  QuantiseOneBand(f, 0, int64_t{1} << 40);
  EXPECT_EQ(MacroblockIndexes(f), fixed);
}

// A predicted frame's band whose size the section limit held starts the
// next predicted frame at the mean quality it settled at, not at the frame
// quantiser: at quantiser 0 the first rows otherwise take the finest index
// and spend the section before the band reaches its level. Everywhere else
// the band starts at the frame quantiser as before.
struct SettledQuality {
  ResidualFixture f{640, 480, kChroma420};
  Analysed analysed = Analyse(f);
  // Light noise: its blocks' estimates fall steadily as the quality value
  // rises, so a band can settle at a level where the section fits.
  static Analysed Analyse(ResidualFixture& f) {
    if (f.ok) {
      f.inst->FrameType = kFrameI;
      f.inst->Quantizer = 0;
      f.inst->InterlacedCoding = 0;
      for (int p = 0; p < 3; ++p) f.FillNoise(p, 200 + p, 112, 144);
      f.Analyse(false);
    }
    return Analysed(f);
  }
  int32_t slot = 0;

  // One pass over the whole frame as one band with the slot.
  void Pass(int32_t frame_type, int32_t last_type, int32_t q, int32_t retry, int64_t budget, int32_t section_limit) {
    analysed.Restore(f);
    f.inst->FrameType = frame_type;
    f.inst->LastFrameType = last_type;
    f.inst->Quantizer = q;
    int16_t map[64] = {};
    Optimal_QuantDC(f.inst);
    const QuantBandRecord band{f.inst, 0, f.H / 16, budget, section_limit, map, retry, 1, &slot};
    QuantBlocks(&band);
  }
  // The index of every macroblock at one fixed quality.
  std::vector<int> FixedAt(int32_t q) {
    Pass(kFrameI, kFrameI, q, 1, int64_t{1} << 40, 1 << 30);
    return MacroblockIndexes(f);
  }
};

TEST(QuantBlocks, PredictedFrameStartsWhereTheSectionLimitHeldTheLastOne) {
  SettledQuality s;
  ASSERT_TRUE(s.f.ok);
  s.f.inst->MaxQuantP = 200;
  // Noise at quantiser 0 against a section limit it passes and an ample
  // budget.
  constexpr int64_t kAmple = int64_t{1} << 40;
  constexpr int32_t kSection = 60000;
  s.Pass(kFrameP, kFrameP, 0, 0, kAmple, kSection);
  const int32_t settled = s.slot;
  ASSERT_GT(settled, 3) << "the section limit should hold the band well above quantiser 0";
  const std::vector<int> ramp = MacroblockIndexes(s.f);
  EXPECT_EQ(ramp[0], 0) << "without a settled value the band starts at the frame quantiser";

  const std::vector<int> level = s.FixedAt(settled);
  s.slot = settled;
  s.Pass(kFrameP, kFrameP, 0, 0, kAmple, kSection);
  const std::vector<int> carried = MacroblockIndexes(s.f);
  EXPECT_EQ(carried[0], level[0]) << "the next predicted frame starts at the settled quality " << settled;
  // Started at its level, the band spends the section evenly: its first row
  // is no longer far finer than its last.
  const size_t cols = static_cast<size_t>(s.f.W / 16);
  auto row_sum = [&](const std::vector<int>& v, size_t row) {
    int sum = 0;
    for (size_t m = 0; m < cols; ++m) sum += v[row * cols + m];
    return sum;
  };
  const size_t last = ramp.size() / cols - 1;
  EXPECT_GT(row_sum(carried, 0), row_sum(ramp, 0));
  EXPECT_LT(row_sum(carried, last) - row_sum(carried, 0), row_sum(ramp, last) - row_sum(ramp, 0));
  EXPECT_GT(s.slot, 0) << "still held: the value is kept for the frame after";
}

TEST(QuantBlocks, SettledQualityOnlyBetweenPredictedFramesAtTheFirstPass) {
  SettledQuality s;
  ASSERT_TRUE(s.f.ok);
  s.f.inst->MaxQuantP = 200;
  constexpr int64_t kAmple = int64_t{1} << 40;
  const std::vector<int> at_q = s.FixedAt(2);
  const std::vector<int> at_12 = s.FixedAt(12);
  ASSERT_NE(at_q[0], at_12[0]);
  struct Case {
    const char* what;
    int32_t frame_type, last_type, q, retry, slot_before;
    int64_t budget;
    int32_t section_limit, max_quant_p;
    int first_index;  // of macroblock 0: 2 = the frame quantiser's, 12 = the settled value's
    bool slot_set;    // the slot holds a value afterwards
  };
  const Case cases[] = {
      {"P after P", kFrameP, kFrameP, 2, 0, 12, kAmple, 3000, 200, 12, true},
      {"R after R", kFrameR, kFrameR, 2, 0, 12, kAmple, 3000, 200, 12, true},
      {"R after P", kFrameR, kFrameP, 2, 0, 12, kAmple, 3000, 200, 2, true},
      {"P after a dropped frame", kFrameP, kFrameS, 2, 0, 12, kAmple, 3000, 200, 2, true},
      {"I frame", kFrameI, kFrameI, 2, 0, 12, kAmple, 3000, 200, 2, false},
      {"retry at a higher quantiser", kFrameP, kFrameP, 2, 1, 12, kAmple, 3000, 200, 2, false},
      {"band held by its budget", kFrameP, kFrameP, 2, 0, 12, 3000, 1 << 30, 200, 12, false},
      {"band under every limit", kFrameP, kFrameP, 2, 0, 12, kAmple, 1 << 30, 200, 12, false},
      {"settled value above the limit", kFrameP, kFrameP, 2, 0, 500, kAmple, 3000, 12, 12, true},
      {"settled value below the frame quantiser", kFrameP, kFrameP, 12, 0, 2, kAmple, 3000, 200, 12, true},
  };
  for (const Case& c : cases) {
    s.f.inst->MaxQuantP = c.max_quant_p;
    s.slot = c.slot_before;
    s.Pass(c.frame_type, c.last_type, c.q, c.retry, c.budget, c.section_limit);
    const int expected = c.first_index == 12 ? at_12[0] : at_q[0];
    EXPECT_EQ(MacroblockIndexes(s.f)[0], expected) << c.what;
    EXPECT_EQ(s.slot > 0, c.slot_set) << c.what << ": slot " << s.slot;
  }
}

// Class map after the bands: the OR of every quantised block's levels, in
// scan order, with the intra DC bit.
TEST(QuantBlocks, ChromaFormatsWithoutAMacroblockLayerStayInsideTheirPlanes) {
  // 4:1:1 and 4:4:4 have no macroblock layer that covers their chroma
  // planes; the walk must still touch no block beyond the frame's arrays.
  for (int chroma : {kChroma411, kChroma444}) {
    IntraFrame frame(64, 64, chroma);
    ResidualFixture& f = frame.f;
    ASSERT_TRUE(f.ok) << chroma;
    // The descriptor area has room for two more chroma planes of records.
    BlockDescriptor* beyond = f.inst->BlockDescriptorArea + f.TotalBlocks();
    for (int32_t i = 0; i < 2 * f.NC; ++i) {
      beyond[i] = BlockDescriptor{};
      beyond[i].QuantIndex = 0xEE;
    }
    f.inst->Threads = 2;
    ASSERT_EQ(QuantiseFrameBands(f.inst, 2), 0);
    for (int32_t i = 0; i < 2 * f.NC; ++i) ASSERT_EQ(beyond[i].QuantIndex, 0xEE) << "chroma " << chroma << " record " << i;
    for (int32_t b = 0; b < f.NL; ++b) ASSERT_EQ(f.Desc(b).QuantIndex, 15);
  }
}

TEST(QuantiseFrameBands, ClassMapInScanOrder) {
  ResidualFixture f(64, 64);
  ASSERT_TRUE(f.ok);
  f.inst->Quantizer = 12;
  for (int p = 0; p < 3; ++p) {
    f.FillNoise(p, 70 + p, 60, 200);
    f.pred[p] = f.src[p];
    for (auto& v : f.pred[p]) v = static_cast<uint8_t>(v + ((v * 7) & 63) - 32);
  }
  f.Analyse(true);
  f.inst->Threads = 4;
  ASSERT_EQ(QuantiseFrameBands(f.inst, 1), 0);
  int16_t expected[64] = {};
  bool intra = false;
  for (int32_t b = 0; b < f.TotalBlocks(); ++b) {
    if (f.Desc(b).Intra) intra = true;
    if (!f.Desc(b).NonZero) continue;
    for (int k = 0; k < 64; ++k) expected[k] = static_cast<int16_t>(expected[k] | f.Levels(b)[iZigZag[k]]);
  }
  if (intra) expected[0] = static_cast<int16_t>(expected[0] | 1);
  int used = 0;
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(f.inst->CoefficientClassMap[k], expected[k]) << "scan position " << k;
    used += expected[k] != 0;
  }
  EXPECT_GT(used, 10);
}

TEST(QuantiseFrameBands, SameResultForEveryThreadCountAtAFixedQuality) {
  for (int retry : {1, 2, 3}) {
    ResidualFixture f(176, 144);
    ASSERT_TRUE(f.ok);
    f.inst->Quantizer = 16;
    f.inst->ResidualBudget = 3000;
    for (int p = 0; p < 3; ++p) {
      f.FillNoise(p, 80 + p, 0, 255);
      f.FillNoise(p, 90 + p, 0, 255, true);
    }
    f.Analyse(true);
    const Analysed analysed(f);
    std::vector<BlockDescriptor> ref_descs;
    std::vector<int16_t> ref_levels, ref_map;
    for (int threads : {0, 2, 4, 8}) {
      analysed.Restore(f);
      f.inst->Threads = threads;
      ASSERT_EQ(QuantiseFrameBands(f.inst, retry), 0);
      std::vector<BlockDescriptor> descs(f.inst->BlockDescriptorArea, f.inst->BlockDescriptorArea + f.TotalBlocks());
      std::vector<int16_t> levels(f.inst->QuantizedBlocks, f.inst->QuantizedBlocks + 64 * f.TotalBlocks());
      std::vector<int16_t> map(f.inst->CoefficientClassMap, f.inst->CoefficientClassMap + 64);
      if (threads == 0) {
        ref_descs = descs;
        ref_levels = levels;
        ref_map = map;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(descs.data(), ref_descs.data(), descs.size() * sizeof(BlockDescriptor)))
          << "retry " << retry << " threads " << threads;
      EXPECT_EQ(levels, ref_levels) << "retry " << retry << " threads " << threads;
      EXPECT_EQ(map, ref_map) << "retry " << retry << " threads " << threads;
    }
  }
}

// A CIF I frame of noise, analysed, at a quantiser and budget its bands
// climb from.
void AnalyseNoisyIFrame(ResidualFixture& f) {
  f.inst->Quantizer = 10;
  f.inst->ResidualBudget = 4000;
  for (int p = 0; p < 3; ++p) f.FillNoise(p, 33 + p);
  f.inst->FrameType = kFrameI;
  f.Analyse(false);
}

TEST(QuantiseFrameBands, BandsAdaptOnTheirOwnShareAtRetryZero) {
  ResidualFixture f(352, 288);
  ASSERT_TRUE(f.ok);
  AnalyseNoisyIFrame(f);
  const Analysed analysed(f);
  QuantiseOneBand(f, 1);
  const std::vector<int> fixed = MacroblockIndexes(f);
  std::vector<int> per_threads[2];
  for (int i = 0; i < 2; ++i) {
    analysed.Restore(f);
    f.inst->Threads = i == 0 ? 0 : 8;
    ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
    per_threads[i] = MacroblockIndexes(f);
  }
  EXPECT_NE(per_threads[0], per_threads[1]);
  // 18 rows in eight bands: the last band starts at row 15, from the frame's
  // quality again, while the serial pass has climbed by then.
  const size_t last_band = 15 * 22;
  EXPECT_EQ(per_threads[1][last_band], fixed[last_band]);
  EXPECT_GT(per_threads[0][last_band], fixed[last_band]);
}

TEST(QuantiseFrameBands, OneBandFormGivesTheSerialPassAtEveryThreadCount) {
  // The residual driver makes an I frame's first pass again as one band
  // when its bands overrun the allowance: it must be exactly the pass
  // without threads, and leave the next frame's bands no quality to start
  // from (slots a banded pass would have written).
  ResidualFixture f(352, 288);
  ASSERT_TRUE(f.ok);
  AnalyseNoisyIFrame(f);
  const Analysed analysed(f);
  f.inst->Threads = 0;
  ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
  const std::vector<int> serial = MacroblockIndexes(f);
  const std::vector<int16_t> serial_map(f.inst->CoefficientClassMap, f.inst->CoefficientClassMap + 64);
  for (int threads : {2, 4, 8}) {
    analysed.Restore(f);
    f.inst->Threads = threads;
    ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
    EXPECT_NE(MacroblockIndexes(f), serial) << threads << " threads in bands";
    analysed.Restore(f);
    for (int32_t& q : f.inst->BandSettledQuality) q = 77;
    ASSERT_EQ(QuantiseFrameBands(f.inst, 0, /*one_band=*/true), 0);
    EXPECT_EQ(MacroblockIndexes(f), serial) << threads << " threads in one band";
    EXPECT_EQ(std::vector<int16_t>(f.inst->CoefficientClassMap, f.inst->CoefficientClassMap + 64), serial_map)
        << threads << " threads in one band";
    for (int32_t q : f.inst->BandSettledQuality) EXPECT_EQ(q, 0) << threads << " threads in one band";
  }
}

TEST(QuantiseFrameBands, OneRowWithEightBands) {
  // A frame of one macroblock row: the last of eight bands quantises it with
  // the whole budget and section limit, as one band would.
  ResidualFixture f(128, 16);
  ASSERT_TRUE(f.ok);
  f.inst->Quantizer = 8;
  f.inst->FrameType = kFrameI;
  f.inst->ResidualBudget = 8000;
  for (int p = 0; p < 3; ++p) f.FillNoise(p, 5 + p);
  f.Analyse(false);
  const Analysed analysed(f);
  int16_t map[64] = {};
  Optimal_QuantDC(f.inst);
  const QuantBandRecord band{f.inst, 0, 1, 8000, 64000, map, 0};
  QuantBlocks(&band);
  const std::vector<BlockDescriptor> expected(f.inst->BlockDescriptorArea,
                                              f.inst->BlockDescriptorArea + f.TotalBlocks());
  analysed.Restore(f);
  f.inst->Threads = 8;
  ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
  EXPECT_EQ(0, std::memcmp(expected.data(), f.inst->BlockDescriptorArea, expected.size() * sizeof(BlockDescriptor)));
}

TEST(QuantiseFrameBands, HdPictureOfHighActivityRaisesTheQuality) {
  // 1920 x 1088 of noise at a fine quantiser: the band's estimate is several
  // megabytes, far over the budget, so the index climbs from its start.
  IntraFrame frame(1920, 1088, kChroma420, 10);
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  f.inst->ResidualBudget = 200000;
  f.inst->Threads = 0;
  const Analysed analysed(f);
  ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
  const auto qi = MacroblockIndexes(f);
  ASSERT_EQ(qi.size(), 8160u);
  // Against the same frame at the fixed quality.
  analysed.Restore(f);
  ASSERT_EQ(QuantiseFrameBands(f.inst, 1), 0);
  const auto fixed = MacroblockIndexes(f);
  int64_t first_row = 0, last_row = 0, first_fixed = 0, last_fixed = 0;
  for (size_t m = 0; m < 120; ++m) {
    first_row += qi[m];
    last_row += qi[qi.size() - 120 + m];
    first_fixed += fixed[m];
    last_fixed += fixed[qi.size() - 120 + m];
  }
  for (size_t m = 0; m < qi.size(); ++m) ASSERT_GE(qi[m], fixed[m]) << m;
  EXPECT_GT(last_row - last_fixed, first_row - first_fixed + 120);
}

// The bands of a pass that its budget holds back share that budget out: a
// fine frame quantiser on a busy HD picture gives a pass of about the same
// size whatever the thread count. (Bands that climbed from the frame's
// quantiser one 64th of a step per macroblock spent most of their rows
// near it and made a pass several times the size of the serial one.)
TEST(QuantiseFrameBands, EveryThreadCountKeepsThePassNearItsBudget) {
  IntraFrame frame(1920, 1088, kChroma420, 4);
  ResidualFixture& f = frame.f;
  ASSERT_TRUE(f.ok);
  f.inst->ResidualBudget = 150000;
  const Analysed analysed(f);
  auto levels = [&] {
    int64_t n = 0;
    for (int64_t i = 0; i < 64 * static_cast<int64_t>(f.TotalBlocks()); ++i) n += f.inst->QuantizedBlocks[i] != 0;
    return n;
  };
  int64_t serial = 0;
  for (int32_t threads : {0, 2, 4, 8}) {
    analysed.Restore(f);
    f.inst->Threads = threads;
    ASSERT_EQ(QuantiseFrameBands(f.inst, 0), 0);
    const int64_t n = levels();
    if (threads == 0) {
      serial = n;
      continue;
    }
    EXPECT_LT(n, serial * 5 / 4) << "threads " << threads << " against " << serial;
    EXPECT_GT(n, serial * 3 / 4) << "threads " << threads << " against " << serial;
  }
}

TEST(QuantiseFrameBands, PoolWithoutRoomForTheBandMapsGivesTheOverflowResult) {
  ResidualFixture f(64, 64);
  ASSERT_TRUE(f.ok);
  for (int p = 0; p < 3; ++p) f.FillNoise(p, 1 + p);
  f.inst->FrameType = kFrameI;
  f.Analyse(false);
  f.inst->Threads = 4;
  CodecMemoryPool* pool = f.inst->Pool;
  GarbidgeCollector(pool);
  // Leave every free stretch at 1,152 bytes: the size the 1,024-byte block
  // takes, one granule short of what the pool can hand out from it.
  std::vector<void*> fillers;
  for (;;) {
    int32_t largest = 0;
    for (int i = 0; i < pool->FreeCount; ++i) largest = std::max(largest, pool->Free[i].Size);
    if (largest <= 1152) break;
    void* p = CodecAlloc(pool, largest - 1152 - 128);
    ASSERT_NE(p, nullptr);
    fillers.push_back(p);
  }
  const int32_t free_before = pool->FreeTotal;
  EXPECT_EQ(QuantiseFrameBands(f.inst, 0), kSectionOverflow);
  EXPECT_EQ(pool->FreeTotal, free_before);
  for (void* p : fillers) CodecFree(pool, p);
  const int32_t free_after = pool->FreeTotal;
  EXPECT_EQ(QuantiseFrameBands(f.inst, 0), 0);
  EXPECT_EQ(pool->FreeTotal, free_after) << "the band maps go back to the pool";
}

}  // namespace
