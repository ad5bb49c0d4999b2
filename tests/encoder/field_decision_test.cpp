// Frame/field decision and DC adjustment of 16x16 macroblocks, each over a
// guarded 256-byte block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "tests/support/guarded_array.h"
#include "tests/support/kernel_param.h"

namespace {

using zorl::test::GuardedArray;
using zorl::test::Kernel;
using zorl::test::KernelName;
using zorl::test::kGuardSides;

std::vector<uint8_t> Block(int (*pixel)(int r, int c)) {
  std::vector<uint8_t> b(256);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) b[16 * r + c] = static_cast<uint8_t>(pixel(r, c));
  return b;
}

// ---- Field decision ----

const Kernel<CheckBlockInterlaced_fn> kInterlacedKernels[] = {{"C_CheckBlockInterlaced", C_CheckBlockInterlaced}};
class CheckBlockInterlacedTest : public testing::TestWithParam<Kernel<CheckBlockInterlaced_fn>> {};

TEST_P(CheckBlockInterlacedTest, DocumentedBlocks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int32_t want;
  };
  const Case cases[] = {
      // Sfield 0, Sframe 32640.
      {"even lines 0, odd lines 255", Block([](int r, int) { return r % 2 ? 255 : 0; }), 1},
      // Sfield 2560, Sframe 1280.
      {"vertical ramp of 10 per line", Block([](int r, int) { return 10 * r; }), 0},
      // 0 is not below 0.
      {"flat block", Block([](int, int) { return 77; }), 0},
      // Sfield 16 x 8 x 2 = 256 (every same-field pair differs by 2);
      // Sframe = 16 x 8 x 1 = 128 for a ramp of 1: progressive.
      {"ramp of 1 per line", Block([](int r, int) { return r; }), 0},
      // Fields as two ramps in opposite directions: inside a field the lines
      // change by 2, between fields by a lot.
      {"two fields moving apart", Block([](int r, int) { return r % 2 ? 200 - r : r; }), 1},
      // Only rows 0, 1, 4, 5, 8, 9, 12, 13 start a same-field pair: the step
      // between rows 2 and 4 (and 3 and 5) is not counted, so Sfield = 0
      // against Sframe = 128 from the odd lines being one level up.
      {"a step between rows 2 and 4 lies in pairs that are not counted",
       Block([](int r, int) { return (r >= 4 ? 100 : 0) + r % 2; }), 1},
  };
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      GuardedArray<uint8_t> b(256, before);
      b.Assign(c.block);
      EXPECT_EQ(GetParam().fn(b.data()), c.want) << c.what;
    }
  }
}

TEST_P(CheckBlockInterlacedTest, RandomBlocksFollowTheTwoSums) {
  std::mt19937 rng(5);
  for (bool before : kGuardSides) {
    for (int n = 0; n < 200; ++n) {
      std::vector<uint8_t> v(256);
      // Random fields with a random offset between them.
      const int offset = static_cast<int>(rng() % 120);
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) v[16 * r + c] = static_cast<uint8_t>(rng() % 100 + (r % 2) * offset);
      int field = 0, frame = 0;
      for (int r : {0, 1, 4, 5, 8, 9, 12, 13})
        for (int c = 0; c < 16; ++c) field += std::abs(v[16 * r + c] - v[16 * (r + 2) + c]);
      for (int r = 0; r < 16; r += 2)
        for (int c = 0; c < 16; ++c) frame += std::abs(v[16 * r + c] - v[16 * (r + 1) + c]);
      GuardedArray<uint8_t> b(256, before);
      b.Assign(v);
      EXPECT_EQ(GetParam().fn(b.data()), field < frame ? 1 : 0);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, CheckBlockInterlacedTest, testing::ValuesIn(kInterlacedKernels),
                         KernelName<Kernel<CheckBlockInterlaced_fn>>);

// ---- DC adjustment ----

const Kernel<GetDC_Ajusted16x16_fn> kDcKernels[] = {{"C_GetDC_Ajusted16x16", C_GetDC_Ajusted16x16}};
class DcAdjustTest : public testing::TestWithParam<Kernel<GetDC_Ajusted16x16_fn>> {};

TEST_P(DcAdjustTest, DocumentedBlocks) {
  struct Case {
    const char* what;
    int cur, ref;     // flat values
    int brighter;     // pixels of cur one level above their flat value
    int32_t wantDc;
  };
  const Case cases[] = {
      {"20 against 10", 20, 10, 0, 10},
      {"0 against 10", 0, 10, 0, -10},
      {"s = 128 rounds up to 1", 50, 50, 128, 1},
      {"s = 127 rounds to 0", 50, 50, 127, 0},
      {"s = -128 gives 0 (half up)", 49, 50, 128, 0},  // s = -256 + 128
      {"s = -129 gives -1", 49, 50, 127, -1},          // s = -256 + 127
  };
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      GuardedArray<uint8_t> cur(256, before), ref(256, before);
      for (int i = 0; i < 256; ++i) {
        cur[i] = static_cast<uint8_t>(c.cur + (i < c.brighter ? 1 : 0));
        ref[i] = static_cast<uint8_t>(c.ref);
      }
      std::vector<uint8_t> original(cur.data(), cur.data() + 256);
      EXPECT_EQ(GetParam().fn(cur.data(), ref.data()), c.wantDc) << c.what;
      for (int i = 0; i < 256; ++i) ASSERT_EQ(cur[i], static_cast<uint8_t>(original[i] - c.wantDc)) << c.what;
      for (int i = 0; i < 256; ++i) ASSERT_EQ(ref[i], c.ref) << "the reference stays";
    }
  }
}

TEST_P(DcAdjustTest, PixelsBelowTheOffsetWrapAround) {
  GuardedArray<uint8_t> cur(256, false), ref(256, false);
  for (int i = 0; i < 256; ++i) cur[i] = 200, ref[i] = 100;
  cur[7] = 3;  // s = 255 x 100 + (3 - 100) = 25403: dc = 99
  EXPECT_EQ(GetParam().fn(cur.data(), ref.data()), 99);
  EXPECT_EQ(cur[0], 101);
  EXPECT_EQ(cur[7], static_cast<uint8_t>(3 - 99));  // 160
}

TEST_P(DcAdjustTest, RandomBlocksLoseTheirRoundedMeanDifference) {
  std::mt19937 rng(9);
  for (bool before : kGuardSides) {
    for (int n = 0; n < 100; ++n) {
      GuardedArray<uint8_t> cur(256, before), ref(256, before);
      int s = 0;
      for (int i = 0; i < 256; ++i) {
        cur[i] = static_cast<uint8_t>(rng());
        ref[i] = static_cast<uint8_t>(rng());
        s += cur[i] - ref[i];
      }
      std::vector<uint8_t> original(cur.data(), cur.data() + 256);
      // Round half up of s / 256, floored for negative sums.
      const int want = static_cast<int>(std::floor(s / 256.0 + 0.5));
      EXPECT_EQ(GetParam().fn(cur.data(), ref.data()), want);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(cur[i], static_cast<uint8_t>(original[i] - want));
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, DcAdjustTest, testing::ValuesIn(kDcKernels),
                         KernelName<Kernel<GetDC_Ajusted16x16_fn>>);

}  // namespace
