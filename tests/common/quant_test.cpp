// Quantisation tables, the block quantiser and dequantisers, and the
// quantisation header (section 1). The kernel suites are parameterised by
// the kernel pointer so that processor forms of QuantData and ApplyZeroMap
// run through the same tables when instantiated with them.
#include "Lib/common/quant.h"
#include "Lib/common/quant_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/section_builder.h"
#include "tests/support/kernel_param.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/x86/quant_sse2.h"

// Its own names, apart from the files compiled in the same unit.
namespace quant_test {

namespace {

using zorl::test::BitPacker;
using zorl::test::RawSection;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
const testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

using zorl::test::Kernel;
using zorl::test::KernelName;

// ---------------------------------------------------------------------------
// Tables

TEST(QuantTables, StepMatrixSpotValues) {
  struct Case {
    const char* matrix;
    const uint16_t (&m)[16][64];
    int index, pos, step;
  } cases[] = {
      {"LQM", LQM, 15, 63, 42240},  // 128 * 330: beyond a signed 16-bit value
      {"CQM", CQM, 15, 63, 42240},
      {"CQM", CQM, 0, 0, 64},       // chroma keeps intra_chroma at index 0
      {"CQM", CQM, 0, 63, 1320},
      {"IQM", IQM, 3, 0, 128},
      {"IQM", IQM, 3, 1, 256},
      {"LQM", LQM, 0, 63, 192},     // index 0: quant_8
      {"IQM", IQM, 0, 63, 192},
      {"LQM", LQM, 0, 0, 32},       // the smallest step
      {"LQM", LQM, 1, 63, 2640},
      {"IQM", IQM, 13, 63, 912},
      {"IQM", IQM, 14, 63, 21120},  // index 14: intra_quant
      {"IQM", IQM, 15, 0, 1024},    // index 15: inter_quantEx
      {"IQM", IQM, 15, 63, 2048},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m[c.index][c.pos], c.step) << c.matrix << "[" << c.index << "][" << c.pos << "]";
}

TEST(QuantTables, ReciprocalsAndRange) {
  const uint16_t(*steps[3])[64] = {LQM, CQM, IQM};
  const uint16_t(*recips[3])[64] = {LDQM, CDQM, IDQM};
  int lowest = 1 << 30, highest = 0;
  for (int m = 0; m < 3; ++m) {
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 64; ++k) {
        const int s = steps[m][j][k];
        ASSERT_EQ(recips[m][j][k], 65536 / s) << m << "," << j << "," << k;
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
      }
    }
  }
  EXPECT_EQ(lowest, 32);
  EXPECT_EQ(highest, 42240);
  EXPECT_EQ(MakeQuantMatrixes(), &IDQM[0][0]);
}

TEST(QuantTables, WeightAndScanSpotValues) {
  EXPECT_EQ(t_QS[0], 4);
  EXPECT_EQ(t_QS[9], 39);
  EXPECT_EQ(t_QS[15], 128);
  EXPECT_EQ(intra_quant[0], 16);
  EXPECT_EQ(intra_quant[63], 330);
  EXPECT_EQ(intra_quant[5 * 8 + 7], 121);
  EXPECT_EQ(std::memcmp(intra_quant, intra_chroma, sizeof(intra_quant)), 0);
  EXPECT_EQ(inter_quant[0], 8);
  EXPECT_EQ(inter_quantEx[0], 8);
  for (int i = 1; i < 64; ++i) {
    EXPECT_EQ(inter_quant[i], 16);
    EXPECT_EQ(inter_quantEx[i], 16);
  }
  EXPECT_EQ(quant_8[7 * 8 + 7], 48);
  EXPECT_EQ(quant_8[5 * 8 + 7], 32);
  for (int r = 0; r < 64; ++r) EXPECT_EQ(iZigZag[ZigZag[r]], r);
  const int first_row[8] = {0, 1, 5, 6, 14, 15, 27, 28};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(ZigZag[c], first_row[c]);
  EXPECT_EQ(IDIV_DQ[0], 1);
  EXPECT_EQ(IDIV_DQ[40], 40);
  EXPECT_EQ(IDIV_Q[0], 65536);
  EXPECT_EQ(IDIV_Q[3], 21845);
  EXPECT_EQ(IDIV_Q[63], 1040);
}

TEST(QuantTables, SingleLevelBuilder) {
  uint16_t steps[64], recips[64];
  MakeSingleQuantMatrix(128, intra_quant, recips, steps);
  EXPECT_EQ(std::memcmp(steps, LQM[15], sizeof(steps)), 0);
  EXPECT_EQ(std::memcmp(recips, LDQM[15], sizeof(recips)), 0);
  MakeSingleQuantMatrix(0, intra_quant, recips, steps);  // the floor of 2
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(steps[k], 2);
    EXPECT_EQ(recips[k], 32768);
  }
}

// ---------------------------------------------------------------------------
// AC quantiser kernel

struct AcCase {
  int16_t coeff;
  uint16_t step;
  uint16_t level;  // sign-magnitude word
};

const AcCase kAcCases[] = {
    {16, 128, 1},          {-16, 128, 0x8001},    {0, 128, 0},
    {8, 128, 0},           // rounds to 0
    {9, 128, 0},           // just above half a step: reconstructs 16, 7 away from 9
    {12, 128, 1},          // reconstructs 16, 4 away: within 6
    {24, 128, 1},          // 1.5 steps rounds down through the reciprocal
    {25, 128, 2},          {-25, 128, 0x8002},    {2047, 32, 512},
    {-2047, 32, 0x8200},   {2047, 42240, 0},      {-2048, 42240, 0},
    {2040, 8448, 2},       {300, 256, 9},         {-301, 256, 0x8009},
    {120, 1320, 1},        // reconstructs 165, 45 away: within 60
    {100, 1320, 0},        // rounds to level 1 but reconstructs 65 away: dropped
    {40, 1320, 0},
};

class QuantDataKernel : public testing::TestWithParam<Kernel<QuantData_fn>> {};

TEST_P(QuantDataKernel, LevelsFollowTheNearestLevelRule) {
  // One case per position, repeated across the block.
  alignas(16) int16_t coeffs[64];
  alignas(16) int16_t levels[64];
  alignas(16) uint16_t steps[64], recips[64];
  const size_t n = std::size(kAcCases);
  for (int i = 0; i < 64; ++i) {
    const AcCase& c = kAcCases[i % n];
    coeffs[i] = c.coeff;
    steps[i] = c.step;
    recips[i] = static_cast<uint16_t>(65536 / c.step);
  }
  coeffs[0] = 2000;  // position 0 belongs to the DC: never quantised here
  std::memset(levels, 0x77, sizeof(levels));
  EXPECT_EQ(GetParam().fn(coeffs, levels, steps, recips), 1);
  for (int i = 1; i < 64; ++i) {
    const AcCase& c = kAcCases[i % n];
    EXPECT_EQ(static_cast<uint16_t>(levels[i]), c.level) << "coefficient " << c.coeff << " step " << c.step;
  }
}

TEST_P(QuantDataKernel, FlagSaysWhetherAnyAcLevelIsSet) {
  alignas(16) int16_t coeffs[64] = {};
  alignas(16) int16_t levels[64];
  coeffs[0] = 2047;
  EXPECT_EQ(GetParam().fn(coeffs, levels, IQM[5], IDQM[5]), 0);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(levels[i], 0);
  coeffs[63] = -200;  // step 24 * 16 = 384 eighths: 48 units
  EXPECT_EQ(GetParam().fn(coeffs, levels, IQM[5], IDQM[5]), 1);
  EXPECT_EQ(static_cast<uint16_t>(levels[63]), 0x8004);
}

// Every kept level reconstructs within half the coefficient's magnitude.
TEST_P(QuantDataKernel, KeptLevelsReconstructCloseToTheCoefficient) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-2048, 2047);
  for (int n = 0; n < 200; ++n) {
    alignas(16) int16_t coeffs[64], levels[64];
    for (int16_t& v : coeffs) v = static_cast<int16_t>(d(rng));
    const int j = n % 16;
    GetParam().fn(coeffs, levels, LQM[j], LDQM[j]);
    for (int i = 1; i < 64; ++i) {
      const uint16_t w = static_cast<uint16_t>(levels[i]);
      if (w == 0) continue;
      const int m = std::abs(coeffs[i]);
      ASSERT_EQ((w & 0x8000) != 0, coeffs[i] < 0);
      const int back = ((w & 0x7fff) * LQM[j][i] + 3) >> 3;
      ASSERT_LE(std::abs(m - back), m >> 1) << "position " << i;
    }
  }
}

TEST_P(QuantDataKernel, StepSixteenExamples) {
  // Quantiser step 16 (two units), reciprocal 4096: 3 gives
  // (24 x 4096 + 32767) >> 16 = 1, which reconstructs to 2, within half of
  // 3; 1 gives level 0.
  struct Case {
    int16_t coeff;
    uint16_t level;
  };
  const Case cases[] = {{3, 1}, {-3, 0x8001}, {1, 0}, {-1, 0}, {0, 0}};
  alignas(16) int16_t coeffs[64] = {};
  alignas(16) int16_t levels[64];
  alignas(16) uint16_t steps[64], recips[64];
  for (int i = 0; i < 64; ++i) {
    steps[i] = 16;
    recips[i] = 4096;
  }
  for (const Case& c : cases) {
    coeffs[17] = c.coeff;
    EXPECT_EQ(GetParam().fn(coeffs, levels, steps, recips), c.level != 0 ? 1 : 0) << c.coeff;
    EXPECT_EQ(static_cast<uint16_t>(levels[17]), c.level) << c.coeff;
    EXPECT_EQ(static_cast<int32_t>(levels[17]), c.coeff == -3 ? -32767 : c.level);
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, QuantDataKernel, testing::Values(Kernel<QuantData_fn>{"C", C_QuantData}),
                         KernelName<Kernel<QuantData_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, QuantDataKernel,
                         testing::Values(Kernel<QuantData_fn>{"SSE2", SSE2_QuantData},
                                         Kernel<QuantData_fn>{"SSE2_AMD", SSE2_AMD_QuantData}),
                         KernelName<Kernel<QuantData_fn>>);

// The two SSE2 quantisers differ only in their memory hints: the same levels
// and flags as each other and as the portable kernel over the whole range
// they accept, and 0 at position 0, where the portable kernel writes nothing.
TEST(SSE2Quantiser, BothFormsEqualThePortableKernelOverTheWholeRange) {
  alignas(16) int16_t coeffs[64];
  alignas(16) int16_t ref[64], a[64], b[64];
  const uint16_t (*steps[])[64] = {LQM, CQM, IQM};
  const uint16_t (*recips[])[64] = {LDQM, CDQM, IDQM};
  for (int kind = 0; kind < 3; ++kind) {
    for (int q = 0; q < 16; ++q) {
      for (int v = -4095; v <= 4095; v += 63) {
        for (int i = 0; i < 64; ++i) coeffs[i] = static_cast<int16_t>(std::min(v + i, 4095));
        std::memset(ref, 0x11, sizeof ref);
        std::memset(a, 0x22, sizeof a);
        std::memset(b, 0x33, sizeof b);
        const int32_t fr = C_QuantData(coeffs, ref, steps[kind][q], recips[kind][q]);
        const int32_t fa = SSE2_QuantData(coeffs, a, steps[kind][q], recips[kind][q]);
        const int32_t fb = SSE2_AMD_QuantData(coeffs, b, steps[kind][q], recips[kind][q]);
        ASSERT_EQ(fa, fr) << "kind " << kind << " q " << q << " from " << v;
        ASSERT_EQ(fb, fa);
        ASSERT_EQ(a[0], 0);
        ASSERT_EQ(b[0], 0);
        for (int i = 1; i < 64; ++i) {
          ASSERT_EQ(a[i], ref[i]) << "coefficient " << coeffs[i] << " kind " << kind << " q " << q;
          ASSERT_EQ(b[i], a[i]);
        }
      }
    }
  }
}

class ApplyZeroMapKernel : public testing::TestWithParam<Kernel<ApplyZeroMap_fn>> {};

TEST_P(ApplyZeroMapKernel, OrsEveryWord) {
  alignas(16) int16_t levels[64], map[64];
  for (int i = 0; i < 64; ++i) {
    levels[i] = static_cast<int16_t>(i % 3 == 0 ? 0x8001 : i);
    map[i] = static_cast<int16_t>(i % 2 == 0 ? 0x0100 : 0);
  }
  GetParam().fn(levels, map);
  for (int i = 0; i < 64; ++i) {
    const uint16_t expected = static_cast<uint16_t>((i % 3 == 0 ? 0x8001 : i) | (i % 2 == 0 ? 0x0100 : 0));
    EXPECT_EQ(static_cast<uint16_t>(map[i]), expected) << i;
  }
}

TEST_P(ApplyZeroMapKernel, SetBitsStaySet) {
  alignas(16) int16_t levels[64] = {}, map[64] = {};
  levels[5] = static_cast<int16_t>(0x8001);
  map[5] = static_cast<int16_t>(0x8001);
  map[9] = 4;
  GetParam().fn(levels, map);
  EXPECT_EQ(static_cast<uint16_t>(map[5]), 0x8001);
  EXPECT_EQ(map[9], 4);
  for (int i = 0; i < 64; ++i) {
    if (i != 5 && i != 9) { EXPECT_EQ(map[i], 0) << i; }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ApplyZeroMapKernel, testing::Values(Kernel<ApplyZeroMap_fn>{"C", C_ApplyZeroMap}),
                         KernelName<Kernel<ApplyZeroMap_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, ApplyZeroMapKernel,
                         testing::Values(Kernel<ApplyZeroMap_fn>{"SSE2", SSE2_ApplyZeroMap}),
                         KernelName<Kernel<ApplyZeroMap_fn>>);

TEST(QuantDataShort, QuantisesTheFirstTenScanPositionsIntoScanOrder) {
  alignas(16) int16_t coeffs[64], levels[64];
  for (int i = 0; i < 64; ++i) coeffs[i] = 1000;
  std::memset(levels, 0x55, sizeof(levels));
  // Inter index 3: step 256 eighths (32 units) everywhere but the DC.
  EXPECT_EQ(C_QuantDataShort(coeffs, levels, IQM[3], IDQM[3]), 1);
  EXPECT_EQ(levels[0], 0);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(levels[k], 31) << k;  // 1000 / 32 = 31.25
  for (int k = 11; k < 64; ++k) EXPECT_EQ(levels[k], 0) << k;

  // Raster 8 is scan position 2; raster 36 is scan position 39.
  std::memset(coeffs, 0, sizeof(coeffs));
  coeffs[8] = -64;
  coeffs[4 * 8 + 4] = 500;
  EXPECT_EQ(C_QuantDataShort(coeffs, levels, IQM[3], IDQM[3]), 1);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(static_cast<uint16_t>(levels[k]), k == 2 ? 0x8002 : 0) << k;
  coeffs[8] = 0;
  EXPECT_EQ(C_QuantDataShort(coeffs, levels, IQM[3], IDQM[3]), 0);
}

// ---------------------------------------------------------------------------
// Frame-level rules

TEST(DcQuantiser, RoundsThroughTheReciprocal) {
  struct Case {
    int value, step, level;
  } cases[] = {{100, 8, 12},   {-100, 8, -12}, {101, 8, 13}, {0, 8, 0},      {30, 46, 1},
               {22, 46, 0},    {23, 46, 0},    {24, 46, 1},  {1024, 8, 128}, {-1, 1, -1},
               {2047, 1, 2047}, {5, 0, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(DivRoundClipI(c.value, c.step), c.level) << c.value << "/" << c.step;
    EXPECT_EQ(DivRoundClip(c.value, c.step), c.level) << c.value << "/" << c.step;
  }
  EXPECT_EQ(GetFinalError(), 0);
}

TEST(DcSteps, FollowTheQuantizer) {
  struct Case {
    int quantizer, frame_type, luma, chroma, inter;
  } cases[] = {
      {3, kFrameI, 1, 8, 2},      // no floor of 8 for q <= 4
      {70, kFrameI, 24, 8, 46},   // the default quantiser
      {70, kFrameP, 24, 16, 46},
      {5, kFrameP, 8, 16, 8},     // g = 3: both raised to 8
      {0, kFrameR, 1, 16, 2},     // g raised to 2
      {200, kFrameI, 46, 8, 46},  // limited to 46
      {30, kFrameI, 10, 8, 22},
  };
  for (const Case& c : cases) {
    const QuantDcSteps dc = OptimalDcSteps(c.quantizer, c.frame_type);
    EXPECT_EQ(dc.intra_luma, c.luma) << c.quantizer;
    EXPECT_EQ(dc.intra_chroma, c.chroma) << c.quantizer;
    EXPECT_EQ(dc.inter, c.inter) << c.quantizer;
  }
}

TEST(BandQuantiser, StepFromActivity) {
  struct Case {
    int activity, weight, base, step;
  } cases[] = {{0, 10, 1, 5301},   {100, 10, 2, 28672},  {81, 0, 1, 12389},     {82, 0, 1, 16384},
               {40, 16, 70, 657067}, {300, 16, 70, 1063973}, {0, 0, 1, 81919}};  // the last has no denominator
  for (const Case& c : cases) EXPECT_EQ(QuantStepForActivity(c.activity, c.weight, c.base), c.step) << c.activity;
}

TEST(BandQuantiser, IndexOfAStep) {
  struct Case {
    int step, quantizer, frame_type, index;
  } cases[] = {
      {0, 0, kFrameP, 0},          {-5, 0, kFrameP, 0},
      {6 * 8192, 10, kFrameP, 0},  // halfway between 4 and 8: the lower
      {6 * 8192, 16, kFrameI, 1},  // ... raised in an I frame with a coarse quantiser
      {6 * 8192, 15, kFrameI, 0},  {6 * 8192, 16, kFrameP, 0},
      {6 * 8192 + 1, 0, kFrameP, 1}, {38 * 8192, 0, kFrameP, 9},
      {96 * 8192, 0, kFrameP, 14}, {128 * 8192, 0, kFrameP, 15},
      {1 << 30, 0, kFrameP, 15},   {1, 70, kFrameI, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(QuantIndexForStep(c.step, c.quantizer, c.frame_type), c.index) << c.step;
}

// Around every point where the nearest scale changes (and at the ends of the
// step's range), the index is the nearest scale's, the lower on a tie, as a
// plain search of the sixteen scales finds it.
TEST(BandQuantiser, IndexIsTheNearestScaleAtEveryBoundary) {
  const auto nearest = [](int64_t step) {
    int32_t best = 0;
    for (int32_t j = 1; j < 16; ++j) {
      if (std::llabs(int64_t{t_QS[j]} * 8192 - step) < std::llabs(int64_t{t_QS[best]} * 8192 - step)) best = j;
    }
    return best;
  };
  std::vector<int64_t> steps = {1, 2, INT32_MAX - 1, INT32_MAX};
  for (int32_t j = 0; j < 16; ++j) {
    const int64_t scale = int64_t{t_QS[j]} * 8192;
    const int64_t mid = j < 15 ? int64_t{t_QS[j] + t_QS[j + 1]} * 4096 : scale;
    for (const int64_t at : {scale, mid})
      for (int64_t d = -2; d <= 2; ++d) steps.push_back(at + d);
  }
  for (const int64_t step : steps) {
    EXPECT_EQ(QuantIndexForStep(static_cast<int32_t>(step), 0, kFrameP), nearest(step)) << step;
  }
}

// A run of steps through the seeded search gives, step by step, what the
// search of all sixteen scales gives: near every boundary and tie, rising,
// falling, jumping across the scale, through steps of 0 and below, and with
// the raise of index 0 in an I frame with a coarse quantiser.
TEST(BandQuantiser, SeededIndexOfARunOfStepsIsThePlainOne) {
  std::vector<int32_t> boundaries = {1, 2, INT32_MAX - 1, INT32_MAX};
  for (int32_t j = 0; j < 16; ++j) {
    const int64_t scale = int64_t{t_QS[j]} * 8192;
    const int64_t mid = j < 15 ? int64_t{t_QS[j] + t_QS[j + 1]} * 4096 : scale;
    for (const int64_t at : {scale, mid})
      for (int64_t d = -2; d <= 2; ++d) boundaries.push_back(static_cast<int32_t>(at + d));
  }
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<int32_t> falling(boundaries.rbegin(), boundaries.rend());
  std::vector<int32_t> jumping;
  for (size_t i = 0; i < boundaries.size() / 2; ++i) {
    jumping.push_back(boundaries[i]);
    jumping.push_back(boundaries[boundaries.size() - 1 - i]);
  }
  struct Case {
    const char* name;
    std::vector<int32_t> steps;
    int32_t quantizer, frame_type;
  } cases[] = {
      {"rising", boundaries, 0, kFrameP},
      {"falling", falling, 0, kFrameP},
      {"jumping", jumping, 0, kFrameP},
      {"through zero", {6 * 8192 + 1, 0, 6 * 8192 + 1, -5, 6 * 8192, 1 << 30, 0, 1}, 0, kFrameP},
      {"coarse I frame", {1, 6 * 8192, 6 * 8192 + 1, 6 * 8192, 0, 2, 128 * 8192, 1}, 16, kFrameI},
      {"fine I frame", {1, 6 * 8192, 6 * 8192 + 1, 6 * 8192, 0, 2}, 15, kFrameI},
  };
  for (const Case& c : cases) {
    int32_t nearest = -1;
    for (const int32_t step : c.steps) {
      EXPECT_EQ(QuantIndexForStepFrom(step, c.quantizer, c.frame_type, &nearest),
                QuantIndexForStep(step, c.quantizer, c.frame_type))
          << c.name << " " << step;
    }
  }
}

TEST(ScanLength, LastNonZeroEntryPlusOne) {
  int16_t map[64] = {};
  EXPECT_EQ(ScanLength(map), 0);
  map[0] = 1;
  EXPECT_EQ(ScanLength(map), 1);
  map[17] = static_cast<int16_t>(0x8000);
  EXPECT_EQ(ScanLength(map), 18);
  map[63] = 2;
  EXPECT_EQ(ScanLength(map), 64);
}

// ---------------------------------------------------------------------------
// Quantisation header payload

TEST(QuantHeaderPayload, KnownLayouts) {
  const QuantDcSteps dc{24, 8, 46};
  uint8_t payload[kQuantHeaderMaxPayload];
  int16_t map[64] = {};
  EXPECT_EQ(BuildQuantHeaderPayload(0, dc, map, payload), 2);
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[1], 0);

  map[0] = 1;
  EXPECT_EQ(BuildQuantHeaderPayload(1, dc, map, payload), 6);
  const uint8_t dc_only[6] = {1, 24, 8, 46, 0, 0};
  EXPECT_EQ(std::memcmp(payload, dc_only, 6), 0);

  // All general: no class bits.
  map[1] = 3;
  map[2] = static_cast<int16_t>(0x8005);
  EXPECT_EQ(BuildQuantHeaderPayload(3, dc, map, payload), 6);
  const uint8_t general[6] = {3, 24, 8, 46, 0, 0};
  EXPECT_EQ(std::memcmp(payload, general, 6), 0);

  // Classes 0, 1 (a negative level of magnitude 1 included) and general.
  int16_t classes[64] = {};
  classes[0] = 9;
  classes[2] = 1;
  classes[3] = 0x0105;
  classes[4] = static_cast<int16_t>(0x8001);
  EXPECT_EQ(BuildQuantHeaderPayload(5, dc, classes, payload), 6);
  BitPacker bits;
  for (int b : {0, 1, 1, 1, 0, 1, 1}) bits.PutBit(b);
  ASSERT_EQ(bits.bytes().size(), 1u);
  const uint8_t with_bits[6] = {5, 24, 8, 46, 3, bits.bytes()[0]};
  EXPECT_EQ(std::memcmp(payload, with_bits, 6), 0);
  const int16_t reduced[5] = {9, 0, 1, -1, 1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(classes[k], reduced[k]) << k;

  EXPECT_EQ(BuildQuantHeaderPayload(65, dc, classes, payload), -1);
  EXPECT_EQ(BuildQuantHeaderPayload(-1, dc, classes, payload), -1);
}

TEST(QuantHeaderPayload, LongestPayloadFits) {
  int16_t map[64];
  for (int16_t& v : map) v = 1;
  uint8_t payload[kQuantHeaderMaxPayload];
  // 63 positions of class 1: two bits each, 126 bits in 16 bytes, padded.
  EXPECT_EQ(BuildQuantHeaderPayload(64, QuantDcSteps{1, 2, 3}, map, payload), 22);
  EXPECT_EQ(payload[4], 63);
  for (int i = 5; i < 20; ++i) EXPECT_EQ(payload[i], 0xFF) << i;
  EXPECT_EQ(payload[20], 0x3F);
  EXPECT_EQ(payload[21], 0);
}

// Random level maps: the reader gets back the classes the writer reduced.
TEST(QuantHeaderPayload, RoundTripsRandomClassMaps) {
  std::mt19937 rng(19);
  for (int n = 0; n < 500; ++n) {
    int16_t map[64] = {};
    const int used = std::uniform_int_distribution<int>(0, 64)(rng);
    for (int k = 0; k < used; ++k) {
      const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
      map[k] = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? static_cast<int16_t>(0x8001) : static_cast<int16_t>(rng() & 0xFFFF);
    }
    const int len = ScanLength(map);
    const QuantDcSteps dc{static_cast<uint16_t>(rng() % 47), static_cast<uint16_t>(8 + 8 * (rng() % 2)),
                          static_cast<uint16_t>(rng() % 47)};
    uint8_t payload[kQuantHeaderMaxPayload];
    const int bytes = BuildQuantHeaderPayload(len, dc, map, payload);
    ASSERT_GT(bytes, 0);
    ASSERT_EQ(bytes % 2, 0);

    int16_t read[64];
    for (int16_t& v : read) v = 77;
    int32_t read_len = -1;
    QuantDcSteps read_dc{0, 0, 0};
    ASSERT_TRUE(ParseQuantHeaderPayload(std::span<const uint8_t>(payload, bytes), &read_len, &read_dc, read));
    EXPECT_EQ(read_len, len);
    EXPECT_EQ(read[0], 77);  // the DC entry is not a class
    for (int k = 1; k < 64; ++k) EXPECT_EQ(read[k], k < len ? map[k] : -1) << "map " << n << " position " << k;
    if (len > 0) {
      EXPECT_EQ(read_dc.intra_luma, dc.intra_luma);
      EXPECT_EQ(read_dc.intra_chroma, dc.intra_chroma);
      EXPECT_EQ(read_dc.inter, dc.inter);
    }
  }
}

TEST(QuantHeaderPayload, DamagedPayloadsAreRefusedWithoutChanges) {
  const std::vector<std::vector<uint8_t>> damaged = {
      {},                          // nothing at all
      {65, 1, 2, 3, 0, 0},         // scan length beyond 64
      {255, 1, 2, 3, 0, 0},
      {3, 1, 2, 3},                // no class count
      {64, 1, 2, 3, 1, 0xFF},      // 63 positions announced, 8 bits present
      {10, 1, 2, 3, 9, 0xFF, 0xFF},
  };
  for (const std::vector<uint8_t>& p : damaged) {
    int16_t map[64];
    for (int16_t& v : map) v = 5;
    int32_t len = 1234;
    QuantDcSteps dc{7, 7, 7};
    EXPECT_FALSE(ParseQuantHeaderPayload(p, &len, &dc, map)) << "size " << p.size();
    EXPECT_EQ(len, 1234);
    EXPECT_EQ(dc.intra_luma, 7);
    for (int16_t v : map) EXPECT_EQ(v, 5);
  }
  // Enough bits for the announced positions: accepted.
  int16_t map[64];
  int32_t len = 0;
  QuantDcSteps dc{};
  const uint8_t ok[8] = {10, 1, 2, 3, 9, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(ParseQuantHeaderPayload(ok, &len, &dc, map));
  EXPECT_EQ(len, 10);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(map[k], 1);
}

// ---------------------------------------------------------------------------
// Instance operations

// An instance record with just what the quantiser uses.
struct QuantInstance {
  CodecInstance inst{};
  uint16_t intra[64], chroma[64], inter[64];
  int16_t class_map[64] = {};
  std::vector<uint8_t> models = std::vector<uint8_t>(kByteModelAreaBytes, 0);
#if !defined(ZORL_DECODER_ONLY)
  std::vector<BlockDescriptor> descriptors;
  std::vector<int16_t> coefficients, levels;
#endif

  explicit QuantInstance(int blocks = 1) {
    for (int i = 0; i < 64; ++i) {
      intra[i] = static_cast<uint16_t>(intra_quant[i]);
      chroma[i] = static_cast<uint16_t>(intra_chroma[i]);
      inter[i] = static_cast<uint16_t>(inter_quant[i]);
    }
    inst.IntraQuantMatrix = intra;
    inst.IntraChromaQuantMatrix = chroma;
    inst.InterQuantMatrix = inter;
    inst.CoefficientClassMap = class_map;
    inst.ByteModels = models.data();
#if !defined(ZORL_DECODER_ONLY)
    descriptors.assign(blocks, BlockDescriptor{});
    coefficients.assign(64 * blocks, 0);
    levels.assign(64 * blocks, 0);
    inst.BlockDescriptorArea = descriptors.data();
    inst.CoefficientBlocks = coefficients.data();
    inst.QuantizedBlocks = levels.data();
#else
    (void)blocks;
#endif
  }
  void SetDcSteps(int luma, int chroma_step, int inter_step) {
    intra[0] = static_cast<uint16_t>(luma);
    chroma[0] = static_cast<uint16_t>(chroma_step);
    inter[0] = static_cast<uint16_t>(inter_step);
  }
};

TEST(ReadQuantHeader, ReadsRawAndCodedSections) {
  std::vector<uint8_t> payload = {4, 12, 8, 30, 2};
  BitPacker bits;
  for (int b : {0, 1, 1, 1, 0}) bits.PutBit(b);  // classes 0, 1, -1
  payload.push_back(bits.bytes()[0]);
  for (int i = 0; i < 8; ++i) payload.push_back(0);  // trailing bytes a reader ignores
  for (const std::vector<uint8_t>& section : {RawSection(payload), zorl::test::CodedSection(payload)}) {
    QuantInstance q;
    for (int16_t& v : q.class_map) v = 3;
    std::vector<uint8_t> stream = section;
    stream.push_back(0xAB);  // the next section
    int32_t n = -1;
    EXPECT_EQ(ReadQuantzationMatrix(&q.inst, &n, stream), static_cast<int32_t>(section.size()));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(q.intra[0], 12);
    EXPECT_EQ(q.chroma[0], 8);
    EXPECT_EQ(q.inter[0], 30);
    EXPECT_EQ(q.class_map[0], 3);
    EXPECT_EQ(q.class_map[1], 0);
    EXPECT_EQ(q.class_map[2], 1);
    EXPECT_EQ(q.class_map[3], -1);
    for (int k = 4; k < 64; ++k) EXPECT_EQ(q.class_map[k], -1);
  }
}

// A coded payload longer than any our encoder writes still decodes, through
// a block of the instance's pool that is returned afterwards.
TEST(ReadQuantHeader, LongCodedPayloadUsesThePool) {
  std::vector<uint8_t> payload = {2, 9, 9, 9, 1, 0x03};
  for (int i = 0; i < 40; ++i) payload.push_back(static_cast<uint8_t>(i * 7));
  const std::vector<uint8_t> section = zorl::test::CodedSection(payload);
  QuantInstance q;
  int32_t n = -1;
  EXPECT_EQ(ReadQuantzationMatrix(&q.inst, &n, section), -1);  // no pool to decode into

  zorl::test::SectionTestPool pool(1 << 20);
  q.inst.Pool = pool.pool();
  const int32_t free_before = pool.free_total();
  EXPECT_EQ(ReadQuantzationMatrix(&q.inst, &n, section), static_cast<int32_t>(section.size()));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(q.class_map[1], 1);
  EXPECT_EQ(q.intra[0], 9);
  EXPECT_EQ(pool.free_total(), free_before);
}

TEST(ReadQuantHeader, EmptyFrameLeavesTheDcSteps) {
  QuantInstance q;
  q.SetDcSteps(5, 6, 7);
  const uint8_t section[4] = {0x01, 0x80, 0x00, 0x00};
  int32_t n = -1;
  EXPECT_EQ(ReadQuantzationMatrix(&q.inst, &n, section), 4);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(q.intra[0], 5);
  EXPECT_EQ(q.inter[0], 7);
}

TEST(ReadQuantHeader, DamagedSectionsFailAndChangeNothing) {
  const std::vector<std::vector<uint8_t>> damaged = {
      {},
      {0x03},
      {0x03, 0x80, 4, 1, 2, 3},        // raw, 6 bytes announced, 4 present
      {0x03, 0x80, 65, 1, 2, 3, 0, 0},  // scan length beyond 64
      {0x01, 0x80, 4, 1},              // raw, too short for its scan length
      {0x00, 0x80},                    // no payload byte at all
      {0x06, 0x00, 0x12, 0x34, 0x56},  // coded, cut short
  };
  for (const std::vector<uint8_t>& s : damaged) {
    QuantInstance q;
    q.SetDcSteps(5, 6, 7);
    for (int16_t& v : q.class_map) v = 3;
    int32_t n = 99;
    EXPECT_EQ(ReadQuantzationMatrix(&q.inst, &n, s), -1) << "size " << s.size();
    EXPECT_EQ(n, 99);
    EXPECT_EQ(q.intra[0], 5);
    EXPECT_EQ(q.chroma[0], 6);
    EXPECT_EQ(q.inter[0], 7);
    for (int16_t v : q.class_map) EXPECT_EQ(v, 3);
  }
}

TEST(Dequantize, DcOfEachKindAndAcInScanOrder) {
  QuantInstance q;
  q.SetDcSteps(24, 8, 46);
  struct Case {
    int plane, intra, dc;
  } cases[] = {{0, 0, 3 * 46}, {1, 0, 3 * 46}, {0, 1, 3 * 24}, {1, 1, 3 * 8 + 1024}, {2, 1, 3 * 8 + 1024}};
  for (const Case& c : cases) {
    int16_t levels[64] = {};
    levels[0] = 3;
    levels[1] = 3;   // raster 1
    levels[2] = -3;  // raster 8
    levels[5] = 7;   // beyond the count
    alignas(16) int16_t out[64];
    std::memset(out, 0x33, sizeof(out));
    DequantizeBlock(&q.inst, 5, levels, out, 3, c.plane, c.intra);
    const uint16_t* steps = !c.intra ? IQM[3] : c.plane == 0 ? LQM[3] : CQM[3];
    for (int p = 0; p < 64; ++p) {
      int expected = 0;
      if (p == 0) expected = c.dc;
      if (p == 1) expected = (3 * steps[1] + 3) >> 3;
      if (p == 8) expected = -((3 * steps[8] + 3) >> 3);
      EXPECT_EQ(out[p], expected) << "plane " << c.plane << " intra " << c.intra << " at " << p;
    }
  }
  // A count beyond the block leaves it cleared.
  int16_t levels[64];
  for (int16_t& v : levels) v = 1;
  alignas(16) int16_t out[64];
  DequantizeBlock(&q.inst, 65, levels, out, 3, 0, 1);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// The decoder's dequantiser of a magnitude and a sign gives the level form's
// value for every step of every table and for levels of both signs, the
// rounding of a negative level (towards zero, not down) included. Each row
// also pins a value worked by hand.
TEST(Dequantize, MagnitudeAndSignFormEqualsTheLevelForm) {
  auto bySign = [](int32_t level, int32_t step) {
    return zorl::quant::DequantizeMagnitude(level < 0 ? -level : level, level < 0 ? -1 : 0, step);
  };
  struct Case {
    int32_t level, step, expected;
  } cases[] = {{1, 12, 1}, {-1, 12, -1}, {-1, 4, 0}, {-1, 5, -1}, {-3, 7, -3}, {5, 13, 8}, {-5, 13, -8}, {-32767, 1, -4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(bySign(c.level, c.step), c.expected) << c.level << " * " << c.step;
    EXPECT_EQ(zorl::quant::DequantizeAc(c.level, c.step), c.expected) << c.level << " * " << c.step;
  }
  for (const auto* table : {&IQM, &LQM, &CQM}) {
    for (int q = 0; q < 16; ++q) {
      for (int p = 1; p < 64; ++p) {
        const int32_t step = (*table)[q][p];
        // Levels whose product with the step stays inside 32 bits.
        const int32_t reach = std::min<int32_t>(32767, step == 0 ? 32767 : 0x7FFFFFF0 / step);
        for (int32_t level = -reach; level <= reach; level += level > -40 && level < 40 ? 1 : 97) {
          ASSERT_EQ(bySign(level, step), zorl::quant::DequantizeAc(level, step)) << level << " * " << step;
        }
      }
    }
  }
}

// The dequantiser for the row-count transforms: on the rows it reports it
// writes what DequantizeBlock writes, every other entry of DequantizeBlock's
// output is zero (so the report is a true bound, and a tight one), entries
// beyond the reported rows are left alone, and every level it read is zero
// afterwards while levels beyond the count are kept.
TEST(Dequantize, RowsFormAgreesAndConsumesItsLevels) {
  QuantInstance q;
  q.SetDcSteps(24, 8, 46);
  struct Case {
    const char* what;
    int count;
    int quant_index;
    std::vector<std::pair<int, int>> levels;  // scan position, level
    int rows;
  };
  const Case cases[] = {
      {"nothing coded", 1, 3, {}, 0},
      {"DC alone", 1, 3, {{0, -5}}, 0},
      {"AC levels of 0 only", 12, 3, {{0, 2}}, 0},
      {"first row", 7, 3, {{0, 1}, {1, 4}, {5, -2}}, 1},   // raster 1 and 2
      {"second row", 4, 3, {{2, 3}}, 2},                   // raster 8
      {"rows 0 and 3 with 1 and 2 untouched", 10, 3, {{9, 1}, {1, 1}}, 4},  // raster 24
      {"last position", 64, 15, {{63, -1}}, 8},
      {"index above 15: no AC steps", 20, 16, {{0, 3}, {4, 9}}, 0},
      {"count above the block", 65, 3, {{3, 1}}, 0},
  };
  std::mt19937 rng(7);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int k = 0; k < 200; ++k) {
    Case c{"random", 1 + static_cast<int>(rng() % 64), static_cast<int>(rng() % 16), {}, -1};
    for (int i = 0; i < c.count; ++i) {
      if (rng() % 4 == 0) c.levels.push_back({i, static_cast<int>(rng() % 61) - 30});
    }
    all.push_back(c);
  }
  for (const Case& c : all) {
    for (int plane = 0; plane < 2; ++plane) {
      for (int intra = 0; intra < 2; ++intra) {
        SCOPED_TRACE(std::string(c.what) + " plane " + std::to_string(plane) + " intra " + std::to_string(intra));
        int16_t levels[64] = {};
        for (auto [i, v] : c.levels) levels[i] = static_cast<int16_t>(v);
        // Levels beyond the count stay as they are.
        if (c.count < 64) levels[63] = 77;
        int16_t kept[64];
        std::memcpy(kept, levels, sizeof levels);
        alignas(16) int16_t whole[64];
        DequantizeBlock(&q.inst, c.count, levels, whole, c.quant_index, plane, intra);
        alignas(16) int16_t out[64];
        std::memset(out, 0x5a, sizeof out);
        const int rows = DequantizeBlockRows(&q.inst, c.count, levels, out, c.quant_index, plane, intra);
        if (c.rows >= 0) {
          EXPECT_EQ(rows, c.rows);
        }
        ASSERT_GE(rows, 0);
        ASSERT_LE(rows, 8);
        // The bound is the highest row a non-zero AC level goes to (its
        // coefficient may still come out 0 with a small step).
        int highest = -1;
        for (int i = 1; i < c.count && c.count <= 64 && c.quant_index <= 15; ++i) {
          if (kept[i] != 0) highest = std::max(highest, iZigZag[i] / 8);
        }
        EXPECT_EQ(rows, highest + 1);
        for (int p = 8 * std::max(rows, 1); p < 64; ++p) EXPECT_EQ(whole[p], 0) << "beyond the rows at " << p;
        EXPECT_EQ(out[0], whole[0]);
        // Rows no scan position below the count reaches are left alone;
        // rows beyond the report that one reaches may be cleared.
        int reach = 1;
        for (int i = 0; i < std::min(c.count, 64); ++i) reach = std::max(reach, iZigZag[i] / 8 + 1);
        if (c.count > 64) reach = 1;
        for (int p = 1; p < 64; ++p) {
          if (p < 8 || p / 8 < rows) {
            EXPECT_EQ(out[p], whole[p]) << "at " << p;
          } else if (p / 8 < reach) {
            EXPECT_TRUE(out[p] == 0 || static_cast<uint16_t>(out[p]) == 0x5a5a) << "at " << p;
          } else {
            EXPECT_EQ(static_cast<uint16_t>(out[p]), 0x5a5a) << "written beyond the rows at " << p;
          }
        }
        for (int i = 0; i < 64; ++i) {
          const bool read = c.count > 64 || i < c.count;
          EXPECT_EQ(levels[i], read ? 0 : kept[i]) << "level " << i;
        }
      }
    }
  }
}

#if !defined(ZORL_DECODER_ONLY)

TEST(StoreQuantHeader, EmptyFrameIsFourBytes) {
  for (int keep : {0, 1}) {
    QuantInstance q;
    q.inst.KeepModels = keep;
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(StoreQuantzatioMatrix(&q.inst, 0, out), 4);
    const uint8_t expected[4] = {0x01, 0x80, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
    EXPECT_EQ(out[4], 0xEE);
  }
}

TEST(StoreQuantHeader, RefusesBadScanLengthsAndSmallBuffers) {
  QuantInstance q;
  uint8_t out[32];
  EXPECT_EQ(StoreQuantzatioMatrix(&q.inst, 65, out), 700000);
  q.class_map[0] = 1;
  EXPECT_EQ(StoreQuantzatioMatrix(&q.inst, 1, std::span<uint8_t>(out, 5)), 700000);
}

// Frames of random class maps through the writer and the reader, with fresh
// and with persistent byte models (encoder and decoder each keep their own).
// Every fifth frame has a sparse map (DC and one general position at the
// end), whose long run of zero class bits the byte coder shrinks, so coded
// sections occur and, with persistent models, adapt from frame to frame.
TEST(StoreQuantHeader, RoundTripsRandomClassMaps) {
  for (int keep : {0, 1}) {
    QuantInstance enc, dec;
    enc.inst.KeepModels = keep;
    dec.inst.KeepModels = keep;
    std::mt19937 rng(23 + keep);
    bool saw_coded = false;
    for (int frame = 0; frame < 300; ++frame) {
      std::memset(enc.class_map, 0, sizeof(enc.class_map));
      if (frame % 5 == 4) {
        enc.class_map[0] = 1;
        enc.class_map[63] = 6;
      } else {
        const int used = std::uniform_int_distribution<int>(0, 64)(rng);
        for (int k = 0; k < used; ++k) {
          const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
          enc.class_map[k] = kind == 0 ? 0 : kind == 1 ? static_cast<int16_t>(0x8001) : 6;
        }
      }
      const int luma = static_cast<int>(rng() % 47), inter = static_cast<int>(rng() % 47);
      enc.SetDcSteps(luma, 8, inter);
      const int n = CountLumaLen(&enc.inst);
      uint8_t section[64];
      const int bytes = StoreQuantzatioMatrix(&enc.inst, n, section);
      ASSERT_GT(bytes, 0);
      ASSERT_LT(bytes, 700000);
      saw_coded |= (section[1] & 0x80) == 0;

      int32_t read_n = -1;
      ASSERT_EQ(ReadQuantzationMatrix(&dec.inst, &read_n, std::span<const uint8_t>(section, bytes)), bytes)
          << "frame " << frame;
      ASSERT_EQ(read_n, n);
      for (int k = 1; k < 64; ++k) ASSERT_EQ(dec.class_map[k], k < n ? enc.class_map[k] : -1) << "frame " << frame;
      if (n > 0) {
        EXPECT_EQ(dec.intra[0], enc.intra[0]);
        EXPECT_EQ(dec.chroma[0], enc.chroma[0]);
        EXPECT_EQ(dec.inter[0], enc.inter[0]);
      }
    }
    EXPECT_TRUE(saw_coded) << "no section was sent coded";
  }
}

TEST(OptimalQuantDC, SetsTheInstanceSteps) {
  QuantInstance q;
  q.inst.Quantizer = 70;
  q.inst.FrameType = kFrameP;
  EXPECT_EQ(Optimal_QuantDC(&q.inst), 0);
  EXPECT_EQ(q.intra[0], 24);
  EXPECT_EQ(q.chroma[0], 16);
  EXPECT_EQ(q.inter[0], 46);
  EXPECT_EQ(q.intra[1], intra_quant[1]);
}

struct BlockCase {
  const char* name;
  uint8_t coded, plane, quant_index, intra;
  int16_t dc_coeff;
  int16_t ac_coeff;  // at raster 1
  // expectations
  int16_t dc_level;
  uint16_t ac_level;
  uint8_t nonzero, coded_after;
};

TEST(QuantBlock, FlagsLevelsAndClassMap) {
  const BlockCase cases[] = {
      // An inter DC smaller than its step is dropped; an intra one is not.
      {"inter small dc", 1, 0, 3, 0, 30, 0, 0, 0, 0, 0},
      {"intra small dc", 1, 0, 3, 1, 30, 0, 1, 0, 1, 1},
      {"inter dc at step", 1, 0, 3, 0, 46, 0, 1, 0, 1, 1},
      {"intra chroma at center", 1, 1, 3, 1, 1024, 0, 0, 0, 1, 1},
      {"intra chroma below", 1, 2, 3, 1, 1000, 0, -3, 0, 1, 1},
      {"inter ac", 1, 0, 3, 0, 0, -64, 0, 0x8002, 1, 1},
      {"zeroed index", 1, 0, 16, 0, 500, 500, 0, 0, 0, 0},
      {"zeroed intra", 1, 0, 16, 1, 500, 500, 0, 0, 1, 1},
      // Dropped by the analysis: an inter block keeps everything, an intra
      // block is forced coded with the levels it has.
      {"dropped inter", 0, 0, 3, 0, 500, 500, 0x4444, 0x4444, 7, 0},
      {"dropped intra", 0, 0, 3, 1, 500, 500, 0x4444, 0x4444, 1, 1},
  };
  for (const BlockCase& c : cases) {
    QuantInstance q(2);
    q.SetDcSteps(24, 8, 46);
    BlockDescriptor& d = q.descriptors[1];
    d.Coded = c.coded;
    d.Plane = c.plane;
    d.QuantIndex = c.quant_index;
    d.Intra = c.intra;
    d.NonZero = 7;
    std::fill(q.levels.begin(), q.levels.end(), static_cast<int16_t>(0x4444));
    q.coefficients[64 + 0] = c.dc_coeff;
    q.coefficients[64 + 1] = c.ac_coeff;
    int16_t map[64] = {};
    map[5] = 0x20;
    QuantBlock(&q.inst, 1, map);
    EXPECT_EQ(q.levels[64 + 0], c.dc_level) << c.name;
    EXPECT_EQ(static_cast<uint16_t>(q.levels[64 + 1]), c.ac_level) << c.name;
    EXPECT_EQ(d.NonZero, c.nonzero) << c.name;
    EXPECT_EQ(d.Coded, c.coded_after) << c.name;
    EXPECT_EQ(q.levels[0], 0x4444) << c.name << ": another block's levels";
    EXPECT_EQ(map[5], 0x20) << c.name;
    if (c.intra) {
      EXPECT_EQ(map[0] & 1, 1) << c.name;
    }
    const bool has_levels = c.coded == 1 && c.quant_index < 16 && (c.dc_level != 0 || c.ac_level != 0);
    EXPECT_EQ(map[1], has_levels ? static_cast<int16_t>(c.ac_level) : 0) << c.name;
  }
}

TEST(QuantizeBlock, ReturnsDcOrAcFlagAndTouchesNoFlags) {
  QuantInstance q;
  q.SetDcSteps(24, 8, 46);
  BlockDescriptor d{};
  d.Coded = 0;
  d.QuantIndex = 2;
  d.Intra = 1;
  int16_t coeffs[64] = {}, levels[64];
  coeffs[0] = 240;
  EXPECT_EQ(QuantizeBlock(&q.inst, &d, coeffs, levels), 10);
  coeffs[0] = 0;
  coeffs[9] = 400;
  EXPECT_EQ(QuantizeBlock(&q.inst, &d, coeffs, levels), 1);
  EXPECT_NE(levels[9], 0);
  d.QuantIndex = 16;
  EXPECT_EQ(QuantizeBlock(&q.inst, &d, coeffs, levels), 0);
  for (int16_t v : levels) EXPECT_EQ(v, 0);
  EXPECT_EQ(d.Coded, 0);
}

// The encoder's reconstruction reads raster sign-magnitude levels and gives
// what the decoder gives for the same levels in scan order.
TEST(Dequantize, EncoderFormMatchesDecoderForm) {
  QuantInstance q;
  q.SetDcSteps(24, 8, 46);
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> d(-2048, 2047);
  for (int n = 0; n < 300; ++n) {
    int16_t coeffs[64], raster[64], scan[64];
    for (int16_t& v : coeffs) v = static_cast<int16_t>(d(rng));
    BlockDescriptor desc{};
    desc.Coded = 1;
    desc.Intra = n % 2;
    desc.Plane = static_cast<uint8_t>(n % 3);
    desc.QuantIndex = static_cast<uint8_t>(n % 16);
    QuantizeBlock(&q.inst, &desc, coeffs, raster);
    scan[0] = raster[0];
    int count = 1;
    for (int k = 1; k < 64; ++k) {
      const uint16_t w = static_cast<uint16_t>(raster[iZigZag[k]]);
      scan[k] = static_cast<int16_t>((w & 0x8000) ? -(w & 0x7fff) : (w & 0x7fff));
      if (scan[k] != 0) count = k + 1;
    }
    alignas(16) int16_t a[64], b[64];
    DequantizeBlock(&q.inst, count, scan, a, desc.QuantIndex, desc.Plane, desc.Intra);
    DequantizeBlockF(&q.inst, count, raster, b, desc.QuantIndex, desc.Plane, desc.Intra);
    ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << n;
    // Kept AC values reconstruct within half the coefficient.
    for (int p = 1; p < 64; ++p) {
      if (a[p] != 0) {
        ASSERT_LE(std::abs(a[p] - coeffs[p]), std::abs(coeffs[p]) / 2) << n << " at " << p;
      }
    }
  }
}

// The encoder's row-count dequantiser (raster sign-magnitude levels, DC given
// apart) reports the decoder's row count for the same levels in scan order
// and writes the same rows; levels at or beyond the count are not read.
TEST(Dequantize, EncoderRowsFormMatchesDecoderRowsForm) {
  QuantInstance q;
  q.SetDcSteps(24, 8, 46);
  std::mt19937 rng(31);
  for (int n = 0; n < 600; ++n) {
    // Counts above 64 and index 16 restore nothing or the DC alone.
    const int count = n % 50 == 0 ? 65 : 1 + static_cast<int>(rng() % 64);
    const int quant_index = n % 37 == 0 ? 16 : static_cast<int>(rng() % 16);
    const int plane = n % 3, intra = (n / 3) % 2;
    SCOPED_TRACE("case " + std::to_string(n) + " count " + std::to_string(count) + " index " +
                 std::to_string(quant_index));
    const int16_t dc = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
    int16_t raster[64], scan[64] = {};
    scan[0] = dc;
    // Density varies so that blocks of every row count occur; -0 (0x8000)
    // is a zero level.
    const unsigned density = 1 + rng() % 12;
    for (int k = 1; k < 64; ++k) {
      int v = rng() % density == 0 ? static_cast<int>(rng() % 61) - 30 : 0;
      const int word = v < 0 ? 0x8000 | -v : (v == 0 && rng() % 9 == 0 ? 0x8000 : v);
      raster[iZigZag[k]] = static_cast<int16_t>(word);
      if (k < count) scan[k] = static_cast<int16_t>(v);
    }
    raster[0] = 12345;  // the DC comes from the argument
    alignas(16) int16_t expected[64], got[64];
    std::memset(got, 0x5a, sizeof got);
    const int rows_expected = DequantizeBlockRows(&q.inst, count, scan, expected, quant_index, plane, intra);
    const int rows = DequantizeBlockRowsF(&q.inst, count, dc, raster, got, quant_index, plane, intra);
    ASSERT_EQ(rows, rows_expected);
    EXPECT_EQ(got[0], expected[0]);
    for (int p = 1; p < 8 * rows; ++p) ASSERT_EQ(got[p], expected[p]) << "at " << p;
  }
}

TEST(BandQuantiser, InstanceFormsReadActivityQuantizerAndFrameType) {
  QuantInstance q;
  BlockDescriptor d{};
  d.Activity = 100;
  EXPECT_EQ(GetQuant(&q.inst, &d, 10, 2), 28672);
  q.inst.Quantizer = 16;
  q.inst.FrameType = kFrameI;
  EXPECT_EQ(FindQIndex(&q.inst, 6 * 8192), 1);
  q.inst.FrameType = kFrameP;
  EXPECT_EQ(FindQIndex(&q.inst, 6 * 8192), 0);
}

#endif  // !ZORL_DECODER_ONLY

}  // namespace

}  // namespace quant_test
