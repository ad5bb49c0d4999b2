// The residual coding driver's decisions: the scene-change rules and the
// rate limits as tables of cases, the analysis bands, the prefilter
// strength, and CodeResidual's ways out (early scene cut, the retry ladder
// up to DC-only coding, giving up, the refresh frame's short retries).
#include "Lib/encoder/residual_coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/residual_limits.h"
#include "tests/support/encoder_instance.h"

// Its own names, apart from the files compiled in the same unit.
namespace residual_coding_test {

namespace {

using zorl::test::EncoderInstance;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// ---- Scene change ----

struct SceneCase {
  const char* rule;
  int64_t a0, a1, iy, iu, iv;
  bool cut;
};

TEST(ResidualSceneChange, EachRuleInTurn) {
  // 352 x 288, 4:2:0: 1584 luma blocks, 396 per chroma plane.
  constexpr int64_t NL = 1584, NC = 396;
  const SceneCase cases[] = {
      {"chroma mostly intra: U", 100, 100, 0, 199, 0, true},
      {"chroma mostly intra: V", 100, 100, 0, 0, 199, true},
      {"chroma half intra is not enough", 100, 100, 0, 198, 198, false},
      {"activity change 52 % (the worked example)", 100, 170, 0, 0, 0, true},
      {"activity change 40 % alone", 100, 150, 0, 0, 0, false},
      {"change 26 % with chroma intra 20 %: 26 + 40 > 65", 100, 130, 0, 80, 0, true},
      {"change 26 % with chroma intra 19 %: 26 + 38", 100, 130, 0, 76, 0, false},
      {"change 46 % with 5 % luma intra stays predicted", 100, 160, 80, 0, 0, false},
      {"change 46 %, 6 % luma intra, d = 6", 100, 160, 96, 0, 0, false},
      {"change 46 %, 6 % luma and 1 % chroma intra, d = 8", 100, 160, 96, 4, 0, true},
      {"change 9 %, 14 % luma and 3 % chroma intra", 100, 110, 222, 12, 0, true},
      {"change 9 %, 14 % luma and 2 % chroma intra: d = 18", 100, 110, 222, 8, 0, false},
      {"change 9 %, 13 % luma intra", 100, 110, 206, 12, 0, false},
      {"no change, 30 % luma intra", 100, 100, 475, 40, 0, false},
  };
  for (const SceneCase& c : cases) {
    EXPECT_EQ(ResidualSceneChange(c.a0, c.a1, c.iy, c.iu, c.iv, NL, NC), c.cut) << c.rule;
  }
}

// ---- Rate limits ----

struct LimitCase {
  const char* clause;
  int32_t bitRate;
  float bufferSeconds;
  int32_t frameType;
  int32_t bufferLevel;
  int32_t dropEnable;
  int32_t passMode;
  int32_t keyInterval;
  double frameCount;
  int32_t recent;  // each of RecentSizes
  int64_t size;
  int32_t overflow;
};

TEST(ResidualIsOverflow, EachClause) {
  // 25 frames/s. At 1000 kbit/s: 128,000 bytes/s, buffer o = 640,000 (5 s),
  // frame share m = 5120; the I-frame allowance is 29,184, the P-frame one
  // 9216.
  constexpr int32_t kBig = 1 << 30;
  const LimitCase cases[] = {
      {"630,000 bytes always break", 100000, 5.0f, kFrameI, kBig, 1, 0, 100000000, 1, 0, 630000, 1},
      {"629,999 bytes fit a large buffer", 100000, 5.0f, kFrameI, kBig, 1, 0, 100000000, 1, 0, 629999, 0},
      {"the buffer level", 1000, 5.0f, kFrameI, 1000, 1, 0, 100000000, 1, 0, 1000, 1},
      {"below the buffer level", 1000, 5.0f, kFrameI, 1000, 1, 0, 100000000, 1, 0, 999, 0},
      {"I frame: 3/4 of the buffer", 1000, 5.0f, kFrameI, kBig, 0, 0, 100000000, 1, 0, 480000, 1},
      {"I frame: under 3/4 of the buffer", 1000, 5.0f, kFrameI, kBig, 0, 0, 100000000, 1, 0, 479999, 0},
      {"P frame: 2/3 of the buffer", 1000, 5.0f, kFrameP, kBig, 0, 0, 100000000, 1, 0, 426666, 1},
      {"P frame: under 2/3 of the buffer", 1000, 5.0f, kFrameP, kBig, 0, 0, 100000000, 1, 0, 426665, 0},
      {"a rate of 0 leaves no buffer", 0, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 100, 1},
      {"no buffer time leaves no buffer", 1000, 0.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 100, 1},
      {"second pass: no frame limits", 1000, 5.0f, kFrameP, kBig, 1, 2, 100000000, 1, 0, 100000, 0},
      {"dropping off: no frame limits", 1000, 5.0f, kFrameP, kBig, 0, 0, 100000000, 1, 0, 100000, 0},
      {"under 16 bytes", 1, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 15, 0},
      {"16 bytes over an allowance of 9", 1, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 16, 1},
      {"short key interval: 11/10 of the share", 1000, 5.0f, kFrameP, kBig, 1, 0, 5, 1, 0, 5633, 1},
      {"short key interval: at the allowance", 1000, 5.0f, kFrameP, kBig, 1, 0, 5, 1, 0, 5632, 0},
      {"I frame: 5.7 shares", 1000, 5.0f, kFrameI, kBig, 1, 0, 100000000, 1, 0, 29185, 1},
      {"I frame: at the allowance", 1000, 5.0f, kFrameI, kBig, 1, 0, 100000000, 1, 0, 29184, 0},
      {"P frame: 1.8 shares", 1000, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 9217, 1},
      {"P frame: at the allowance", 1000, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 0, 9216, 0},
      {"recent frames too large", 1000, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 40000, 1000, 1},
      {"recent frames just fit", 1000, 5.0f, kFrameP, kBig, 1, 0, 100000000, 1, 30000, 1000, 0},
      {"the first frame ignores recent sizes", 1000, 5.0f, kFrameP, kBig, 1, 0, 100000000, 0, 40000, 1000, 0},
      {"a dropped frame's type has no rule of its own", 1000, 5.0f, kFrameS, kBig, 1, 0, 100000000, 1, 0, 9216, 0},
  };
  for (const LimitCase& c : cases) {
    _CodecInstanceStruct inst{};
    inst.BitRate = c.bitRate;
    inst.BufferSeconds = c.bufferSeconds;
    inst.FrameRate = 25.0f;
    inst.FrameType = c.frameType;
    inst.BufferLevel = c.bufferLevel;
    inst.DropEnable = c.dropEnable;
    inst.PassMode = c.passMode;
    inst.KeyInterval = c.keyInterval;
    inst.FrameCount = c.frameCount;
    inst.Quantizer = 30;
    for (int32_t& r : inst.RecentSizes) r = c.recent;
    EXPECT_EQ(ResidualIsOverflow(&inst, c.size), c.overflow) << c.clause;
  }
}

TEST(ResidualIsOverflow, ExtremeSettingsNeitherDivideByZeroNorOverflow) {
  for (float fps : {0.0f, 1e-30f, 25.0f}) {
    for (int32_t rate : {0, 150000, INT32_MAX}) {
      _CodecInstanceStruct inst{};
      inst.BitRate = rate;
      inst.FrameRate = fps;
      inst.BufferSeconds = 5.0f;
      inst.BufferLevel = INT32_MAX;
      inst.DropEnable = 1;
      inst.KeyInterval = 100000000;
      inst.FrameType = kFrameP;
      inst.FrameCount = 3;
      const int32_t r = ResidualIsOverflow(&inst, 1000);
      EXPECT_TRUE(r == 0 || r == 1);
      EXPECT_EQ(ResidualIsOverflow(&inst, kResidualHardLimit), 1);
    }
  }
}

// ---- Bands and prefilter ----

TEST(ResidualBandRow, BoundariesAreEvenRowsOfTheBandPlan) {
  struct Case {
    int32_t bands, rows;
    std::vector<int32_t> boundaries;  // band 0 .. bands
  };
  const Case cases[] = {
      {1, 18, {0, 18}},
      {2, 18, {0, 8, 18}},
      {2, 36, {0, 18, 36}},
      {4, 18, {0, 2, 8, 14, 18}},
      {4, 72, {0, 12, 36, 58, 72}},
      {8, 18, {0, 2, 4, 6, 8, 10, 12, 14, 18}},
      {8, 9, {0, 0, 2, 2, 4, 4, 6, 6, 9}},
  };
  for (const Case& c : cases) {
    for (int32_t k = 0; k <= c.bands; ++k) {
      EXPECT_EQ(ResidualBandRow(c.bands, k, c.rows), c.boundaries[static_cast<size_t>(k)])
          << c.bands << " bands over " << c.rows << " rows, boundary " << k;
    }
  }
}

TEST(PrefilterStrength, FromTheQuantiserAndItsHistory) {
  struct Case {
    int32_t q, lastI, lastP, strength;
  };
  const Case cases[] = {
      {30, 20, -1, 71},   // no P history: the I quantiser; sqrt(31 * 75 * 20 + 1) / 3
      {30, 20, 10, 50},   // the finer P quantiser; sqrt(23251) / 3 = 50.8
      {30, 20, 31, 81},   // midway towards the coarser P quantiser: 26; sqrt(60451) / 3 = 81.9
      {0, 1, -1, 2},      // sqrt(76) / 3 = 2.9
      {0, 0, -1, 2},      // raised to 2
      {5, -1, -1, 2},     // no history at all
      {300, 300, 300, 300},
  };
  for (const Case& c : cases) {
    _CodecInstanceStruct inst{};
    inst.Quantizer = c.q;
    inst.LastQuantI = c.lastI;
    inst.LastQuantP = c.lastP;
    EXPECT_EQ(PrefilterStrength(&inst), c.strength) << c.q << " " << c.lastI << " " << c.lastP;
  }
}

// ---- CodeResidual ----

class Driver : public testing::Test {
 protected:
  static constexpr int32_t kW = 64, kH = 64;
  void SetUp() override {
    ASSERT_TRUE(enc_.ok());
    e()->BitRate = 8000;
    e()->FrameRate = 25.0f;
    e()->Quantizer = 30;
    e()->FrameCount = 1.0;
    prediction_.assign(kW * kH * 3 / 2, 128);
  }
  _CodecInstanceStruct* e() { return enc_.get(); }
  void Noise(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kW * kH; ++i) e()->InputY[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < kW * kH / 4; ++i) e()->InputU[i] = e()->InputV[i] = static_cast<uint8_t>(rng());
  }
  int32_t Code(bool predicted) {
    const uint8_t* py = predicted ? prediction_.data() : nullptr;
    const uint8_t* pu = predicted ? prediction_.data() + kW * kH : nullptr;
    const uint8_t* pv = predicted ? prediction_.data() + kW * kH * 5 / 4 : nullptr;
    return CodeResidual(e(), e()->InputY, e()->InputU, e()->InputV, py, pu, pv,
                        std::span<uint8_t>(e()->OutputBuffer + 7, kOutputBufferSize - 7), 0);
  }
  bool AllAcCleared() {
    const int32_t blocks = (kW * kH * 3 / 2) / 64;
    for (int32_t b = 0; b < blocks; ++b)
      for (int k = 1; k < 64; ++k)
        if (e()->CoefficientBlocks[64 * b + k] != 0) return false;
    return true;
  }

  EncoderInstance enc_{kW, kH};
  std::vector<uint8_t> prediction_;
};

TEST_F(Driver, MostlyIntraAfterAPredictedFrameIsASceneCut) {
  Noise(1);
  e()->FrameType = kFrameP;
  e()->KeyOnDemand = 0;
  e()->LastFrameType = kFrameP;
  EXPECT_EQ(Code(true), -1);
  // After an I frame, in an R frame or without a prediction the test does not run.
  e()->LastFrameType = kFrameI;
  EXPECT_GT(Code(true), 0);
  e()->LastFrameType = kFrameP;
  e()->RefreshMode = 1;
  e()->FrameType = kFrameR;
  EXPECT_GT(Code(true), 0);
  e()->RefreshMode = 0;
  e()->FrameType = kFrameI;
  e()->KeyOnDemand = 1;
  EXPECT_GT(Code(false), 0);
}

TEST_F(Driver, TheFirstFrameTakesItsQuantiserFromItsActivity) {
  Noise(2);
  e()->FrameType = kFrameI;
  e()->FrameCount = 0.0;
  e()->Quantizer = 30;
  e()->MaxQuantI = 100000;
  ASSERT_GT(Code(false), 0);
  const int64_t a1 = e()->ActivityWeight;
  EXPECT_GT(a1, 1000);  // noise is busy
  EXPECT_EQ(e()->Quantizer, 2 * ((30 * a1) / 600));
}

TEST_F(Driver, BudgetFollowsTheRate) {
  Noise(3);
  e()->FrameType = kFrameI;
  for (int32_t rate : {0, 1000, 8000, 150000, 2000000}) {
    e()->BitRate = rate;
    ASSERT_GT(Code(false), 0) << rate;
    if (rate == 0) {
      EXPECT_EQ(e()->ResidualBudget, 0);
    } else {
      EXPECT_GT(e()->ResidualBudget, 0) << rate;
      EXPECT_EQ(ResidualIsOverflow(e(), 7 + e()->ResidualBudget), 0) << rate;
      EXPECT_EQ(ResidualIsOverflow(e(), 7 + e()->ResidualBudget * 16 / 15 + 3), 1) << rate;
    }
  }
}

// Nothing fits a buffer of 100 bytes: the first frame climbs the whole
// ladder (coarser quantisers, the coarsest index, DC only) and is kept.
TEST_F(Driver, TheFirstFrameClimbsToDcOnlyAndIsKept) {
  Noise(4);
  e()->FrameType = kFrameI;
  e()->FrameCount = 0.0;
  e()->PassMode = 2;  // keep the quantiser given
  e()->DropEnable2 = 1;
  e()->BufferLevel = 100;
  const int32_t n = Code(false);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 700000);
  EXPECT_EQ(e()->Quantizer, 310);
  EXPECT_EQ(e()->WasOverflowType, kFrameI);
  EXPECT_TRUE(AllAcCleared());
}

TEST_F(Driver, LaterFramesThatCannotFitAreGivenUp) {
  Noise(5);
  e()->BufferLevel = 100;
  e()->DropEnable2 = 1;
  e()->FrameType = kFrameI;
  EXPECT_EQ(Code(false), kResidualOverBudget);
  EXPECT_EQ(e()->WasOverflowType, kFrameI);
  EXPECT_GE(e()->Quantizer, e()->MaxQuantI);
  // A P frame while frames have been dropped for over half a second: code
  // an I frame instead.
  e()->FrameType = kFrameP;
  e()->KeyOnDemand = 0;
  e()->LastFrameType = kFrameI;
  e()->Quantizer = 30;
  e()->DroppedRun = 14;  // h + 1 = 13
  EXPECT_EQ(Code(true), -1);
  // Without dropping allowed and without a drop run, the last attempt stands.
  e()->DroppedRun = 0;
  e()->DropEnable2 = 0;
  e()->Quantizer = 30;
  const int32_t n = Code(true);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 700000);
}

// An I frame that does not fit at its quantiser is coded at the finest
// quantiser at which it fits, found by bisection: between the first pass
// and the retry 8 steps coarser that fits, and, once the retries pass the
// I-frame limit (40), up to the larger limit instead of handing the frame
// back to the main loop, which would code it at that limit (200). Here the
// buffer holds a little more than the frame takes at a middling quantiser.
TEST_F(Driver, IFramesThatDoNotFitTakeTheFinestQuantiserThatFits) {
  // This noise codes to 1,647 bytes at quantiser 30, 1,488 at 35, 1,319 at
  // 40, 1,016 at 55, 930 at 60, 818 from 70 to 95 and 306 from 110 on.
  struct Case {
    int32_t buffer, above, below;  // the quantiser found lies strictly between
  };
  const Case cases[] = {{1500, 30, 38}, {1100, 40, 110}, {900, 40, 110}, {700, 40, 110}};
  for (const Case& c : cases) {
    Noise(6);
    e()->FrameType = kFrameI;
    e()->DropEnable2 = 1;
    e()->Quantizer = 30;
    e()->BufferLevel = c.buffer;
    const std::string what = "buffer " + std::to_string(c.buffer);
    const int32_t n = Code(false);
    ASSERT_GT(n, 0) << what;
    ASSERT_LT(n, 700000) << what;
    const int32_t q = e()->Quantizer;
    EXPECT_EQ(ResidualIsOverflow(e(), 7 + n), 0) << what;
    EXPECT_GT(q, c.above) << what;
    EXPECT_LT(q, c.below) << what;
    EXPECT_EQ(e()->GaveUpOverLimits, 0) << what;
    EXPECT_EQ(e()->WasOverflowType, kFrameI) << what;
    EXPECT_EQ(e()->OverflowQuantI, q) << what;
    // One step finer the same pass does not fit.
    e()->Quantizer = q - 1;
    GarbidgeCollector(e()->Pool);
    const int32_t finer = DCTCompressLoop(e(), std::span<uint8_t>(e()->OutputBuffer + 7, kOutputBufferSize - 7), 1);
    EXPECT_EQ(ResidualIsOverflow(e(), 7 + finer), 1) << what << " at " << q - 1;
  }
}

// A refresh frame stops retrying as soon as a pass shrinks it by less than
// 10 bytes: a flat picture codes to the same size at every quantiser.
TEST_F(Driver, RefreshFramesStopWhenAPassHardlyShrinks) {
  std::memset(e()->InputY, 90, kW * kH);
  std::memset(e()->InputU, 100, kW * kH / 4);
  std::memset(e()->InputV, 110, kW * kH / 4);
  e()->FrameType = kFrameR;
  e()->RefreshMode = 1;
  std::memset(e()->RefreshMap, 1, (kW / 16) * (kH / 16));
  e()->BufferLevel = 10;
  e()->Quantizer = 30;
  EXPECT_GT(Code(true), 0);
  EXPECT_EQ(e()->Quantizer, 38);  // one retry
}


// ---- Passes that take what earlier passes left ----

// Two instances with the same analysed frame code the same passes, one with
// the frame's PassReuse (held levels, a repeated pass's sections, DC
// sections), the other afresh: after every pass the result, the sections,
// the levels, the descriptors and the byte models must be the same. The
// sequences are those of the rate control's passes: rising, bisecting back,
// repeated, and coarse enough that every index stops at 15.
class PassesWithReuse : public testing::Test {
 protected:
  static constexpr int32_t kW = 64, kH = 64;
  static constexpr int32_t kBlocks = (kW * kH * 3 / 2) / 64;
  static constexpr size_t kOut = kOutputBufferSize - 7;

  void Analyse(_CodecInstanceStruct* e, uint32_t seed, int32_t threads, int32_t keep_models, bool predicted,
               bool flat = false) {
    e->BitRate = 8000;
    e->FrameRate = 25.0f;
    e->Quantizer = 30;
    e->FrameCount = 1.0;
    e->Threads = threads;
    e->KeepModels = keep_models;
    e->FrameType = predicted ? kFrameP : kFrameI;
    e->LastFrameType = kFrameI;
    e->KeyOnDemand = 0;
    // Smooth areas beside noisy ones, so that indexes differ by macroblock.
    std::mt19937 rng(seed);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        e->InputY[y * kW + x] = static_cast<uint8_t>(x < kW / 2 ? rng() : 60 + x + y);
    for (int i = 0; i < kW * kH / 4; ++i) e->InputU[i] = e->InputV[i] = static_cast<uint8_t>(i % 7 == 0 ? rng() : 120);
    if (flat) {
      std::memset(e->InputY, 128, kW * kH);
      std::memset(e->InputU, 128, kW * kH / 4);
      std::memset(e->InputV, 128, kW * kH / 4);
    }
    std::vector<uint8_t> pred(kW * kH * 3 / 2, 128);
    const uint8_t* p = predicted ? pred.data() : nullptr;
    // A generous buffer: the first pass fits, the frame is analysed.
    e->BufferLevel = 1 << 24;
    ASSERT_GT(CodeResidual(e, e->InputY, e->InputU, e->InputV, p, p ? p + kW * kH : nullptr,
                           p ? p + kW * kH * 5 / 4 : nullptr, Out(e), 0),
              0);
  }
  static std::span<uint8_t> Out(_CodecInstanceStruct* e) { return std::span<uint8_t>(e->OutputBuffer + 7, kOut); }

  EncoderInstance a_{kW, kH}, b_{kW, kH};
};

TEST_F(PassesWithReuse, EveryPassEqualsTheSamePassCodedAfresh) {
  struct Pass {
    int32_t q, level;
  };
  struct Case {
    const char* what;
    std::vector<Pass> passes;
    bool flat;
    int32_t repeated;  // passes that take the last coding's result
  };
  // The first pass records nothing, so the second quantises every block.
  const Case cases[] = {
      {"rising by 8, then bisecting back", {{2, 0}, {10, 1}, {18, 1}, {26, 1}, {34, 1}, {30, 1}, {32, 1}, {31, 1}}, false, 0},
      {"the same quantiser twice and back again", {{40, 1}, {40, 1}, {60, 1}, {40, 1}, {40, 1}}, false, 1},
      {"one step apart, DC steps differing", {{37, 1}, {38, 1}, {39, 1}, {40, 1}, {39, 1}}, false, 0},
      {"indexes held at 15, DC step still moving", {{100, 1}, {110, 1}, {120, 1}, {130, 1}, {140, 1}}, false, 0},
      {"everything held: coarse passes", {{170, 1}, {180, 1}, {190, 1}, {262, 2}, {200, 1}}, false, 3},
      // This small frame's band stays at the frame quantiser at level 0: the
      // third pass repeats the second.
      {"the first pass's level between retries", {{20, 0}, {20, 1}, {20, 0}, {28, 1}, {20, 0}}, false, 1},
      // Every level 0 whatever the steps: only the header's DC steps differ.
      {"a flat picture, DC steps moving", {{100, 1}, {110, 1}, {110, 1}, {120, 1}, {150, 1}, {160, 1}}, true, 2},
  };
  struct Setting {
    int32_t threads, keep_models;
    bool predicted;
    bool half_res = false;  // coarse macroblocks turn half resolution, rewriting coefficients
  };
  const Setting settings[] = {{0, 1, false}, {0, 0, false}, {2, 1, false}, {0, 1, true}, {2, 0, true}, {0, 1, false, true}};
  for (const Setting& st : settings) {
    for (const Case& c : cases) {
      ASSERT_TRUE(a_.ok() && b_.ok());
      for (_CodecInstanceStruct* e : {a_.get(), b_.get()}) {
        e->HalfResEnable = st.half_res ? 1 : 0;
        Analyse(e, 5, st.threads, st.keep_models, st.predicted, c.flat);
      }
      CodecSaveAC(a_.get());
      CodecSaveAC(b_.get());
      PassReuse reuse;
      int k = 0;
      for (const Pass& p : c.passes) {
        const std::string what = std::string(c.what) + ", threads " + std::to_string(st.threads) + ", models " +
                                 std::to_string(st.keep_models) + (st.predicted ? ", P" : ", I") +
                                 (st.half_res ? ", half resolution" : "") + ", pass " +
                                 std::to_string(k++) + " at " + std::to_string(p.q);
        int32_t n[2];
        _CodecInstanceStruct* e[2] = {a_.get(), b_.get()};
        for (int i = 0; i < 2; ++i) {
          e[i]->Quantizer = p.q;
          CodecRestoreAC(e[i]);
          GarbidgeCollector(e[i]->Pool);
          n[i] = DCTCompressLoop(e[i], Out(e[i]), p.level, false, i == 0 ? &reuse : nullptr);
        }
        ASSERT_EQ(n[0], n[1]) << what;
        ASSERT_GT(n[0], 0) << what;
        ASSERT_LT(n[0], 700000) << what;
        EXPECT_EQ(std::memcmp(a_->OutputBuffer + 7, b_->OutputBuffer + 7, static_cast<size_t>(n[0])), 0) << what;
        EXPECT_EQ(std::memcmp(a_->QuantizedBlocks, b_->QuantizedBlocks, 64 * sizeof(int16_t) * kBlocks), 0) << what;
        EXPECT_EQ(std::memcmp(a_->BlockDescriptorArea, b_->BlockDescriptorArea, sizeof(BlockDescriptor) * kBlocks), 0)
            << what;
        EXPECT_EQ(std::memcmp(a_->CoefficientClassMap, b_->CoefficientClassMap, 64 * sizeof(int16_t)), 0) << what;
        EXPECT_EQ(std::memcmp(a_->ByteModels, b_->ByteModels, kByteModelsSize), 0) << what;
      }
      // Half resolution holds nothing: every pass is coded.
      EXPECT_EQ(reuse.repeated(), st.half_res ? 0 : c.repeated) << c.what;
    }
  }
}

// Coefficients changed between passes (the DC-only retry clears every AC
// coefficient): once told, the passes quantise them again.
TEST_F(PassesWithReuse, ClearedCoefficientsAreQuantisedAgainOnceForgotten) {
  ASSERT_TRUE(a_.ok() && b_.ok());
  Analyse(a_.get(), 9, 0, 1, false);
  Analyse(b_.get(), 9, 0, 1, false);
  CodecSaveAC(a_.get());
  CodecSaveAC(b_.get());
  PassReuse reuse;
  _CodecInstanceStruct* e[2] = {a_.get(), b_.get()};
  int32_t n[2];
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 2) {
      for (_CodecInstanceStruct* x : e)
        for (int32_t b = 0; b < kBlocks; ++b) std::memset(x->CoefficientBlocks + 64 * b + 1, 0, 63 * sizeof(int16_t));
      reuse.ForgetLevels();
    }
    for (int i = 0; i < 2; ++i) {
      e[i]->Quantizer = 40;
      CodecRestoreAC(e[i]);
      GarbidgeCollector(e[i]->Pool);
      n[i] = DCTCompressLoop(e[i], Out(e[i]), 1, false, i == 0 ? &reuse : nullptr);
    }
    ASSERT_EQ(n[0], n[1]) << "pass " << pass;
    EXPECT_EQ(std::memcmp(a_->OutputBuffer + 7, b_->OutputBuffer + 7, static_cast<size_t>(n[0])), 0) << pass;
    EXPECT_EQ(std::memcmp(a_->QuantizedBlocks, b_->QuantizedBlocks, 64 * sizeof(int16_t) * kBlocks), 0) << pass;
  }
}

}  // namespace

}  // namespace residual_coding_test
