// Block-matching error kernels of the motion searches.
//
// Every kernel runs over its exact footprint in guard-page buffers, once with
// the page after the data and once with the page before it, so a processor
// form added to a kernel table below is held to the same footprint. Blocks
// guarded after their end start on a 16-byte boundary, as the searches hand
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"
#include "tests/support/guarded_array.h"
#include "tests/support/kernel_param.h"

namespace {

using zorl::test::GuardedArray;
using zorl::test::Kernel;
using zorl::test::KernelName;
using zorl::test::kGuardSides;

// Rounds halves up, so Avg(0, 1) is 1 and Avg(2, 3) is 3. The sum is formed in int, so two bytes
// of 255 do not wrap.
int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Inputs of one random or extreme case: every buffer gets values from fill.
enum class Pattern { kRandom, kZeros, kMax, kZeroAgainstMax };

// The tests pass a different `which` for each buffer of a case, so one seed gives unrelated but
// repeatable contents. For kZeroAgainstMax it also decides the value: buffer 0 is all 0 and the
// others are all 255, which puts the largest possible difference between the first buffer and the
// rest.
std::vector<uint8_t> Bytes(size_t n, Pattern p, int which, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed * 7919u + which);
  for (auto& b : v) {
    switch (p) {
      case Pattern::kRandom: b = static_cast<uint8_t>(rng()); break;
      case Pattern::kZeros: b = 0; break;
      case Pattern::kMax: b = 255; break;
      case Pattern::kZeroAgainstMax: b = which == 0 ? 0 : 255; break;
    }
  }
  return v;
}

// The three constant patterns ignore the seed, so the seed loops below add variety for kRandom
// alone.
const Pattern kPatterns[] = {Pattern::kRandom, Pattern::kZeros, Pattern::kMax, Pattern::kZeroAgainstMax};

// ---- Block against block ----

using BlockErrorFn = int32_t (*)(const uint8_t*, const uint8_t*);
// Carries a pixel count next to the function because the 8x8 and 4x4 kernels share one signature
// and one test. The count is both the number of terms in the expected sum and the exact size of
// the guarded buffers, so it has to equal what the kernel reads.
struct BlockErrorKernel {
  const char* name;
  BlockErrorFn fn;
  int pixels;
};
// GoogleTest finds this by argument-dependent lookup and prints the kernel's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const BlockErrorKernel& k, std::ostream* os) { *os << k.name; }

// A row added here runs through every BlockErrorTest. The name becomes the suffix of the test
// name, so it must be unique and use only letters, digits and underscores.
const BlockErrorKernel kBlockErrorKernels[] = {
    {"C_Get8x8in8x8Error", C_Get8x8in8x8Error, 64},
    {"C_Get4x4in4x4Error", C_Get4x4in4x4Error, 16},
};

class BlockErrorTest : public testing::TestWithParam<BlockErrorKernel> {};

TEST_P(BlockErrorTest, SumsAbsoluteDifferencesOverTheBlock) {
  const BlockErrorKernel& k = GetParam();
  for (bool before : kGuardSides) {
    for (Pattern p : kPatterns) {
      for (uint32_t seed = 0; seed < 8; ++seed) {
        // Keep these vectors separate from the guarded copies: the expected sum is taken from
        // them, so it does not depend on the memory the kernel reads.
        const auto va = Bytes(k.pixels, p, 0, seed), vb = Bytes(k.pixels, p, 1, seed);
        GuardedArray<uint8_t> a(k.pixels, before), b(k.pixels, before);
        a.Assign(va);
        b.Assign(vb);
        int32_t want = 0;
        for (int i = 0; i < k.pixels; ++i) want += std::abs(va[i] - vb[i]);
        EXPECT_EQ(k.fn(a.data(), b.data()), want) << "seed " << seed;
        // Both arguments are the same pointer here, so a kernel also has to accept aliased inputs.
        EXPECT_EQ(k.fn(a.data(), a.data()), 0);
      }
    }
  }
}

// Tries the extreme in both argument orders because a subtraction kept in 8 bits would go wrong
// here: 0 - 255 wraps to 1. The 4x4 kernel must give 16 x 255 = 4080.
TEST_P(BlockErrorTest, BlackAgainstWhiteIsTheLargestError) {
  const BlockErrorKernel& k = GetParam();
  GuardedArray<uint8_t> a(k.pixels, false), b(k.pixels, false);
  for (int i = 0; i < k.pixels; ++i) a[i] = 0, b[i] = 255;
  EXPECT_EQ(k.fn(a.data(), b.data()), k.pixels * 255);  // 16320 for 8x8
  EXPECT_EQ(k.fn(b.data(), a.data()), k.pixels * 255);
}

// BlockErrorKernel is not an instance of the shared Kernel template, so the test name is taken
// from its own name field by a lambda instead of KernelName.
INSTANTIATE_TEST_SUITE_P(Kernels, BlockErrorTest, testing::ValuesIn(kBlockErrorKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 16-bit blocks: error, stored error, residual error ----

using ShortErrorFn = int32_t (*)(const int16_t*, const int16_t*);
const Kernel<ShortErrorFn> kShortErrorKernels[] = {{"C_Get8x8in8x8ErrorShort", C_Get8x8in8x8ErrorShort}};
using StoredErrorFn = int32_t (*)(const int16_t*);
const Kernel<StoredErrorFn> kStoredErrorKernels[] = {{"C_GetStoredError", C_GetStoredError}};
using CountErrorFn = int32_t (*)(const int16_t*, const int16_t*, const int16_t*, int32_t*);
const Kernel<CountErrorFn> kCountErrorKernels[] = {{"C_CountResidualError", C_CountResidualError}};

// Yields exactly 64 samples in the closed interval from -range to range. The value sequence of a
// standard distribution may differ between library implementations, which does no harm as long as
// expected results are computed from the returned samples and not written in as constants.
std::vector<int16_t> Shorts(uint32_t seed, int range) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-range, range);
  std::vector<int16_t> v(64);
  for (auto& x : v) x = static_cast<int16_t>(d(rng));
  return v;
}

class ShortErrorTest : public testing::TestWithParam<Kernel<ShortErrorFn>> {};

TEST_P(ShortErrorTest, SumsAbsoluteDifferencesOfSixtyFourSamples) {
  for (bool before : kGuardSides) {
    // The top range is as wide as a 16-bit difference allows: 16383 - (-16383) = 32766, just under
    // the int16_t limit of 32767. A larger range would change what is asked of a kernel that
    // subtracts in 16-bit lanes.
    for (int range : {255, 2047, 16383}) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        // The offset of 100 keeps the two seed ranges apart (0 to 5 and 100 to 105). Equal seeds
        // would produce equal blocks and an expected error of 0.
        const auto va = Shorts(seed, range), vb = Shorts(seed + 100, range);
        GuardedArray<int16_t> a(64, before), b(64, before);
        a.Assign(va);
        b.Assign(vb);
        int32_t want = 0;
        for (int i = 0; i < 64; ++i) want += std::abs(va[i] - vb[i]);
        EXPECT_EQ(GetParam().fn(a.data(), b.data()), want);
        EXPECT_EQ(GetParam().fn(b.data(), b.data()), 0);
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, ShortErrorTest, testing::ValuesIn(kShortErrorKernels), KernelName<Kernel<ShortErrorFn>>);

class StoredErrorTest : public testing::TestWithParam<Kernel<StoredErrorFn>> {};

// With magnitudes up to 2047 the sum can reach 64 x 2047 = 131008, so a total accumulated in 16
// bits would not be enough.
TEST_P(StoredErrorTest, SumsMagnitudes) {
  for (bool before : kGuardSides) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      const auto v = Shorts(seed, 2047);
      GuardedArray<int16_t> r(64, before);
      r.Assign(v);
      int32_t want = 0;
      for (int16_t x : v) want += std::abs(x);
      EXPECT_EQ(GetParam().fn(r.data()), want);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, StoredErrorTest, testing::ValuesIn(kStoredErrorKernels),
                         KernelName<Kernel<StoredErrorFn>>);

class CountResidualErrorTest : public testing::TestWithParam<Kernel<CountErrorFn>> {};

// The reference adds the residual's magnitude and the change between the two quantised blocks at
// each position, then takes both the sum and the maximum of those combined values. The maximum is
// therefore neither the largest residual nor the largest change taken alone.
TEST_P(CountResidualErrorTest, SumsResidualAndQuantisationChangeAndReportsTheLargest) {
  for (bool before : kGuardSides) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      // Offsets 50 and 90 keep the three seed ranges disjoint. If q1 and q2 shared a seed, their
      // difference would vanish and half of the rule would go untested.
      const auto vr = Shorts(seed, 1000), v1 = Shorts(seed + 50, 1000), v2 = Shorts(seed + 90, 1000);
      GuardedArray<int16_t> r(64, before), q1(64, before), q2(64, before);
      // The output is a guarded array of one element, so a kernel that stores more than a single
      // int32_t on the guarded side faults.
      GuardedArray<int32_t> largest(1, before);
      r.Assign(vr);
      q1.Assign(v1);
      q2.Assign(v2);
      int32_t sum = 0, max = 0;
      for (int i = 0; i < 64; ++i) {
        const int32_t v = std::abs(vr[i]) + std::abs(v1[i] - v2[i]);
        sum += v;
        max = std::max(max, v);
      }
      // No real maximum is negative, so a kernel that forgets to store its result leaves -1 behind
      // and fails the check below.
      largest[0] = -1;
      EXPECT_EQ(GetParam().fn(r.data(), q1.data(), q2.data(), largest.data()), sum);
      EXPECT_EQ(largest[0], max);
    }
  }
}

TEST_P(CountResidualErrorTest, AllZeroInputsGiveZeroAndStoreZero) {
  GuardedArray<int16_t> r(64, false), q1(64, false), q2(64, false);
  GuardedArray<int32_t> largest(1, false);
  for (int i = 0; i < 64; ++i) r[i] = q1[i] = q2[i] = 0;
  // A non-zero start value shows that the kernel stores the maximum even when it is 0, and does
  // not treat the old content as a running maximum.
  largest[0] = 12345;
  EXPECT_EQ(GetParam().fn(r.data(), q1.data(), q2.data(), largest.data()), 0);
  EXPECT_EQ(largest[0], 0);
}

// The residual and the quantisation change sit at different positions, so they add up in the sum
// (3 + 9 = 12) but not in the maximum, which stays 9. If they shared a position, both results
// would be 12.
TEST_P(CountResidualErrorTest, OneChangedPositionIsTheMaximum) {
  GuardedArray<int16_t> r(64, false), q1(64, false), q2(64, false);
  GuardedArray<int32_t> largest(1, false);
  for (int i = 0; i < 64; ++i) r[i] = q1[i] = q2[i] = 0;
  r[5] = -3;
  q1[40] = 7;
  q2[40] = -2;  // |7 - (-2)| = 9
  EXPECT_EQ(GetParam().fn(r.data(), q1.data(), q2.data(), largest.data()), 12);
  EXPECT_EQ(largest[0], 9);
}
INSTANTIATE_TEST_SUITE_P(Kernels, CountResidualErrorTest, testing::ValuesIn(kCountErrorKernels),
                         KernelName<Kernel<CountErrorFn>>);

// ---- DC-adjusted half error ----

const Kernel<BlockErrorFn> kHQKernels[] = {{"C_Get8x8in8x8ErrorHQ", C_Get8x8in8x8ErrorHQ}};
// The rule under test: take d as the mean of b minus the mean of a, each mean truncated, then
// return 3 x |d| plus the sum of |a + d - b| with every term halved. The two tests below check it
// with fixed cases and with random blocks.
class ErrorHQTest : public testing::TestWithParam<Kernel<BlockErrorFn>> {};

TEST_P(ErrorHQTest, DocumentedCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> a, b;
    int32_t want;
  };
  std::vector<Case> cases;
  // Here d = 1 and a + d equals b everywhere, so only the 3 x |d| part remains. The next case has
  // d = -1 and must cost the same.
  cases.push_back({"flat 10 against flat 11", std::vector<uint8_t>(64, 10), std::vector<uint8_t>(64, 11), 3});
  cases.push_back({"flat 11 against flat 10", std::vector<uint8_t>(64, 11), std::vector<uint8_t>(64, 10), 3});
  // Adding k to all 64 pixels raises the sum by 64k, so the truncated means differ by exactly k
  // and no pixel term is left. The case k = 0 compares equal blocks and expects 0.
  for (int k : {0, 1, 5, 40}) {
    std::vector<uint8_t> a(64), b(64);
    std::mt19937 rng(k);
    // Pixels of a stay below 200, so adding at most 40 gives 239 and never wraps a byte. The comma
    // operator guarantees that a[i] is stored before b[i] reads it.
    for (int i = 0; i < 64; ++i) a[i] = static_cast<uint8_t>(rng() % 200), b[i] = static_cast<uint8_t>(a[i] + k);
    cases.push_back({"block shifted up by a constant", a, b, 3 * k});
  }
  {
    // Means 0 (sum 63) and 1 (sum 64): d = 1; terms |a + 1 - b| >> 1.
    std::vector<uint8_t> a(64, 1), b(64, 1);
    // This separates truncated from rounded means: 63/64 rounded to nearest would be 1, making d =
    // 0 and the result 0 instead of 3.
    a[0] = 0;  // sum 63, mean 0
    // |0 + 1 - 1| >> 1 = 0, |1 + 1 - 1| >> 1 = 0 for the rest: 3 x 1.
    cases.push_back({"means truncated apart", a, b, 3});
  }
  {
    std::vector<uint8_t> a(64, 0), b(64, 0);
    // Halving the total instead of each term would give (32 x 2 + 32 x 1) / 2 = 48, not 32, so the
    // expected value fixes where the halving happens.
    for (int i = 0; i < 64; i += 2) b[i] = 3;  // sum 96, mean 1: d = 1
    // even positions |0 + 1 - 3| >> 1 = 1, odd |0 + 1 - 0| >> 1 = 0.
    cases.push_back({"each term halved before the sum", a, b, 3 + 32});
  }
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      GuardedArray<uint8_t> a(64, before), b(64, before);
      a.Assign(c.a);
      b.Assign(c.b);
      EXPECT_EQ(GetParam().fn(a.data(), b.data()), c.want) << c.what;
    }
  }
}

TEST_P(ErrorHQTest, RandomBlocksFollowTheRule) {
  for (bool before : kGuardSides) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
      const auto va = Bytes(64, Pattern::kRandom, 0, seed), vb = Bytes(64, Pattern::kRandom, 1, seed);
      GuardedArray<uint8_t> a(64, before), b(64, before);
      a.Assign(va);
      b.Assign(vb);
      int sa = 0, sb = 0;
      for (int i = 0; i < 64; ++i) sa += va[i], sb += vb[i];
      // Each mean is truncated before the subtraction. Dividing the difference of the sums is not
      // the same: for sums of 64 and 63 it gives 0, while this gives 1.
      const int d = sb / 64 - sa / 64;
      int want = 3 * std::abs(d);
      // The shifted pixel a + d is not clipped to the byte range; 250 with d = 10 counts as 260. A
      // kernel that saturates at 255 would differ from this sum.
      for (int i = 0; i < 64; ++i) want += std::abs(va[i] + d - vb[i]) / 2;
      EXPECT_EQ(GetParam().fn(a.data(), b.data()), want);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, ErrorHQTest, testing::ValuesIn(kHQKernels), KernelName<Kernel<BlockErrorFn>>);

// ---- Averaged pair of 16x16 predictions ----

using InterpolatedFn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*);
const Kernel<InterpolatedFn> kInterpolatedKernels[] = {{"C_GetInterpolatedError", C_GetInterpolatedError}};
class InterpolatedErrorTest : public testing::TestWithParam<Kernel<InterpolatedFn>> {};

TEST_P(InterpolatedErrorTest, MeasuresTheRoundedAverageOfThePair) {
  for (bool before : kGuardSides) {
    for (Pattern p : kPatterns) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        // Buffer 0 is the source and buffers 1 and 2 are the pair to average, so kZeroAgainstMax
        // sets a black source against a white average: 256 x 255 = 65280.
        const auto vs = Bytes(256, p, 0, seed), v1 = Bytes(256, p, 1, seed), v2 = Bytes(256, p, 2, seed);
        GuardedArray<uint8_t> s(256, before), p1(256, before), p2(256, before);
        s.Assign(vs);
        p1.Assign(v1);
        p2.Assign(v2);
        int32_t want = 0;
        // The pair is averaged and rounded to a whole pixel first, and the difference is taken
        // afterwards. Averaging two separate errors would give other results.
        for (int i = 0; i < 256; ++i) want += std::abs(vs[i] - Avg(v1[i], v2[i]));
        EXPECT_EQ(GetParam().fn(s.data(), p1.data(), p2.data()), want);
      }
    }
  }
}

// The average of 0 and 1 must count as 1: a source of 1 then matches exactly, and a source of 0 is
// off by 1 at each of the 256 pixels. A truncating average would swap the two results.
TEST_P(InterpolatedErrorTest, HalfwayAveragesRoundUp) {
  GuardedArray<uint8_t> s(256, false), p1(256, false), p2(256, false);
  for (int i = 0; i < 256; ++i) s[i] = 1, p1[i] = 0, p2[i] = 1;
  EXPECT_EQ(GetParam().fn(s.data(), p1.data(), p2.data()), 0);
  for (int i = 0; i < 256; ++i) s[i] = 0;
  EXPECT_EQ(GetParam().fn(s.data(), p1.data(), p2.data()), 256);
  // The same buffer serves as source and as both predictions; a pixel averaged with itself is
  // unchanged, so the error is 0.
  EXPECT_EQ(GetParam().fn(s.data(), s.data(), s.data()), 0);
}
INSTANTIATE_TEST_SUITE_P(Kernels, InterpolatedErrorTest, testing::ValuesIn(kInterpolatedKernels),
                         KernelName<Kernel<InterpolatedFn>>);

// ---- Full-pel window of pitch 56 ----

using WindowFn = int32_t (*)(const uint8_t*, const uint8_t*);
using WindowBFn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*);
const Kernel<WindowFn> kWindowKernels[] = {{"C_Get8x8in56x56Error", C_Get8x8in56x56Error}};
const Kernel<WindowBFn> kWindowBKernels[] = {{"C_Get8x8in56x56ErrorB", C_Get8x8in56x56ErrorB}};
// The footprint in a window: 8 rows of 8 at pitch 56.
constexpr int kWindowFootprint = 7 * 56 + 8;

class WindowErrorTest : public testing::TestWithParam<Kernel<WindowFn>> {};
class WindowErrorBTest : public testing::TestWithParam<Kernel<WindowBFn>> {};

// The window is filled completely, including the 48 bytes between one row's eight pixels and the
// next row, but the expected sum skips those gaps. On random data a kernel with the wrong pitch
// would pick up gap bytes and miss the sum.
TEST_P(WindowErrorTest, ReadsEightRowsOfThePitch56Window) {
  for (bool before : kGuardSides) {
    for (Pattern p : kPatterns) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        const auto va = Bytes(64, p, 0, seed), vw = Bytes(kWindowFootprint, p, 1, seed);
        // The window holds 7 x 56 + 8 = 400 bytes and not 8 full rows of 448, so with the guard
        // page after it, reading beyond the eighth pixel of the last row faults.
        GuardedArray<uint8_t> a(64, before), w(kWindowFootprint, before);
        a.Assign(va);
        w.Assign(vw);
        int32_t want = 0;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) want += std::abs(vw[56 * r + c] - va[8 * r + c]);
        EXPECT_EQ(GetParam().fn(a.data(), w.data()), want);
      }
    }
  }
}

// The block and the second prediction are packed at pitch 8, while the window keeps pitch 56. The
// average of window and second prediction is rounded up at halves before it is compared with the
// block.
TEST_P(WindowErrorBTest, AveragesTheWindowWithTheSecondPrediction) {
  for (bool before : kGuardSides) {
    for (Pattern p : kPatterns) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        const auto va = Bytes(64, p, 0, seed), vw = Bytes(kWindowFootprint, p, 1, seed),
                   v2 = Bytes(64, p, 2, seed);
        GuardedArray<uint8_t> a(64, before), w(kWindowFootprint, before), p2(64, before);
        a.Assign(va);
        w.Assign(vw);
        p2.Assign(v2);
        int32_t want = 0;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) want += std::abs(Avg(v2[8 * r + c], vw[56 * r + c]) - va[8 * r + c]);
        EXPECT_EQ(GetParam().fn(a.data(), w.data(), p2.data()), want);
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, WindowErrorTest, testing::ValuesIn(kWindowKernels), KernelName<Kernel<WindowFn>>);
INSTANTIATE_TEST_SUITE_P(Kernels, WindowErrorBTest, testing::ValuesIn(kWindowBKernels),
                         KernelName<Kernel<WindowBFn>>);

// ---- Half-pel grids: 17x17 for an 8x8 block, 33x33 for a 16x16 block ----

// One grid kernel seen through a common shape: (grid, block, pred2 or null,
// x, y), whatever the argument order of the kernel itself.
struct GridKernel {
  const char* name;
  int size;  // 8 or 16
  // Tells the test to average the grid sample with pred2 in its reference. It must agree with the
  // kernel behind fn, or the expected value follows the wrong rule.
  bool averaged;
  // Casts fn back to its real signature and puts the arguments in that kernel's order. The pairing
  // of call and fn in the table is not checked by the compiler, because fn has lost its type.
  int32_t (*call)(const void* fn, const uint8_t* grid, const uint8_t* block, const uint8_t* pred2, int x, int y);
  // Holding a function address in an object pointer is conditionally supported in C++, so this
  // table relies on a platform where the round trip keeps the address.
  const void* fn;
};
void PrintTo(const GridKernel& k, std::ostream* os) { *os << k.name; }

// Takes the second prediction only to fit the common shape and drops it.
int32_t Call17(const void* fn, const uint8_t* g, const uint8_t* a, const uint8_t*, int x, int y) {
  return reinterpret_cast<Get17x17in8x8Error_fn>(const_cast<void*>(fn))(g, a, x, y);
}
int32_t Call17B(const void* fn, const uint8_t* g, const uint8_t* a, const uint8_t* p2, int x, int y) {
  return reinterpret_cast<Get17x17in8x8ErrorB_fn>(const_cast<void*>(fn))(g, a, p2, x, y);
}
// The 16x16 kernels take x first, the block before the grid, and y last, unlike the 8x8 ones. Grid
// and block have the same pointer type, so swapping them would still compile.
int32_t Call33(const void* fn, const uint8_t* g, const uint8_t* a, const uint8_t*, int x, int y) {
  return reinterpret_cast<Get33x33in16x16Error_fn>(const_cast<void*>(fn))(x, a, g, y);
}
// The second prediction goes between the block and the grid here, whereas Call17B passes it after
// both.
int32_t Call33B(const void* fn, const uint8_t* g, const uint8_t* a, const uint8_t* p2, int x, int y) {
  return reinterpret_cast<Get33x33in16x16ErrorB_fn>(const_cast<void*>(fn))(x, a, p2, g, y);
}

const GridKernel kGridKernels[] = {
    {"C_Get17x17in8x8Error", 8, false, Call17, reinterpret_cast<const void*>(C_Get17x17in8x8Error)},
    {"C_Get17x17in8x8ErrorB", 8, true, Call17B, reinterpret_cast<const void*>(C_Get17x17in8x8ErrorB)},
    {"C_Get33x33in16x16Error", 16, false, Call33, reinterpret_cast<const void*>(C_Get33x33in16x16Error)},
    {"C_Get33x33in16x16ErrorB", 16, true, Call33B, reinterpret_cast<const void*>(C_Get33x33in16x16ErrorB)},
};

class GridErrorTest : public testing::TestWithParam<GridKernel> {};

TEST_P(GridErrorTest, EveryHalfPelDisplacementReadsInsideTheGrid) {
  const GridKernel& k = GetParam();
  // The grid has one half-pel sample on either side of and between the full-pel samples: 2 x 8 + 1
  // = 17, or 2 x 16 + 1 = 33.
  const int pitch = 2 * k.size + 1;
  const int gridBytes = pitch * pitch;
  const int n = k.size * k.size;
  for (bool before : kGuardSides) {
    for (Pattern p : kPatterns) {
      for (uint32_t seed = 0; seed < 3; ++seed) {
        // The grid is buffer 0 in this test, so kZeroAgainstMax makes the grid black and the block
        // white. For averaged kernels the sample becomes Avg(0, 255) = 128 and each pixel
        // contributes 127.
        const auto vg = Bytes(gridBytes, p, 0, seed), va = Bytes(n, p, 1, seed), v2 = Bytes(n, p, 2, seed);
        GuardedArray<uint8_t> g(gridBytes, before), a(n, before), p2(n, before);
        g.Assign(vg);
        a.Assign(va);
        p2.Assign(v2);
        // Displacements are in half-pels and stay within one step of the centre, which is all the
        // border of the grid allows.
        for (int y = -1; y <= 1; ++y) {
          for (int x = -1; x <= 1; ++x) {
            int32_t want = 0;
            for (int r = 0; r < k.size; ++r) {
              for (int c = 0; c < k.size; ++c) {
                // Full-pel sample (r, c) lies at grid row 2r + 1, column 2c + 1, and (x, y) moves
                // from there. For size 8 the row runs from 0 (y = -1, r = 0) to 1 + 1 + 14 = 16 (y
                // = 1, r = 7), which are exactly the first and last rows of the grid.
                int s = vg[(1 + y + 2 * r) * pitch + 1 + x + 2 * c];
                if (k.averaged) s = Avg(s, v2[k.size * r + c]);
                want += std::abs(s - va[k.size * r + c]);
              }
            }
            EXPECT_EQ(k.call(k.fn, g.data(), a.data(), p2.data(), x, y), want) << "x " << x << " y " << y;
          }
        }
      }
    }
  }
}

TEST_P(GridErrorTest, TheAreaItselfMatchesAtZeroDisplacement) {
  // A grid built from the block (full-pel samples at odd positions) matches
  // it exactly at (0, 0) and not at a half-pel step when the neighbours
  // differ.
  const GridKernel& k = GetParam();
  const int pitch = 2 * k.size + 1;
  const int n = k.size * k.size;
  GuardedArray<uint8_t> g(pitch * pitch, false), a(n, false), p2(n, false);
  // Every half-pel position stays 0 while the block's pixels are at least 20, so a step off the
  // full-pel samples is bound to produce an error.
  for (int i = 0; i < pitch * pitch; ++i) g[i] = 0;
  for (int r = 0; r < k.size; ++r)
    for (int c = 0; c < k.size; ++c) {
      // The largest value, at size 16, is 150 + 15 + 20 = 185, so the ramp never wraps a byte.
      a[k.size * r + c] = static_cast<uint8_t>(10 * r + c + 20);
      g[(2 * r + 1) * pitch + 2 * c + 1] = a[k.size * r + c];
    }
  // With pred2 equal to the block, averaging leaves a matching sample unchanged, so the averaged
  // kernels must also return 0 at (0, 0).
  for (int i = 0; i < n; ++i) p2[i] = a[i];
  EXPECT_EQ(k.call(k.fn, g.data(), a.data(), p2.data(), 0, 0), 0);
  // One step to the right reads the even columns, which hold 0. Averaging with pred2 still gives
  // only about half of each pixel, so the error stays above 0 for the averaged kernels as well.
  EXPECT_GT(k.call(k.fn, g.data(), a.data(), p2.data(), 1, 0), 0);
  EXPECT_GT(k.call(k.fn, g.data(), a.data(), p2.data(), 0, -1), 0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, GridErrorTest, testing::ValuesIn(kGridKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Gradient comparison of two pictures ----

using FrameQualityFn = GetFrameQuality_fn;
const Kernel<FrameQualityFn> kFrameQualityKernels[] = {{"C_GetFrameQuality", C_GetFrameQuality}};
class FrameQualityTest : public testing::TestWithParam<Kernel<FrameQualityFn>> {};

// Sums, for each position outside the first row and first column, how the difference picture
// changes towards the left, upper and upper-left neighbour. The divisor is the whole area, not the
// number of positions visited. Pictures one pixel wide or high visit nothing and give 0; w and h
// must not be 0.
int32_t FrameQualityReference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  int64_t sum = 0;
  const auto D = [&](int i, int j) { return a[i * w + j] - b[i * w + j]; };
  for (int i = 1; i < h; ++i)
    for (int j = 1; j < w; ++j)
      sum += std::abs(D(i, j) - D(i, j - 1)) + std::abs(D(i, j) - D(i - 1, j)) + std::abs(D(i, j) - D(i - 1, j - 1));
  return static_cast<int32_t>(sum / (w * h));
}

TEST_P(FrameQualityTest, OnlyGradientsOfTheDifferenceCount) {
  struct Size {
    int w, h;
  };
  // Odd sizes such as 7x5 leave remainders for a kernel that works on several pixels at once, and
  // 33x1 and 1x9 have no inner position at all, so their result must be 0.
  const Size sizes[] = {{16, 16}, {24, 8}, {7, 5}, {33, 1}, {1, 9}};
  for (bool before : kGuardSides) {
    for (const Size& s : sizes) {
      const int n = s.w * s.h;
      const auto va = Bytes(n, Pattern::kRandom, 0, s.w), vb = Bytes(n, Pattern::kRandom, 1, s.h);
      GuardedArray<uint8_t> a(n, before), b(n, before), c(n, before);
      a.Assign(va);
      b.Assign(vb);
      // Halving keeps c within 17 to 144, so adding 17 again below reaches 161 at most. A wrapped
      // byte would break the constant difference and create a gradient.
      for (int i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(va[i] / 2 + 17);
      const auto fn = GetParam().fn;
      // Reading through address 1 would fault on common platforms, so the kernel may use only the
      // first and fourth pointers. The 2x2 test passes null in the same places.
      const uint8_t* junk = reinterpret_cast<const uint8_t*>(1);  // ignored pointers
      EXPECT_EQ(fn(a.data(), junk, junk, b.data(), junk, junk, s.w, s.h), FrameQualityReference(va, vb, s.w, s.h))
          << s.w << "x" << s.h;
      EXPECT_EQ(fn(a.data(), junk, junk, a.data(), junk, junk, s.w, s.h), 0);
      // c + 17 against c: a constant difference has no gradient.
      std::vector<uint8_t> vc(c.data(), c.data() + n), vc2(n);
      for (int i = 0; i < n; ++i) vc2[i] = static_cast<uint8_t>(vc[i] + 17);
      GuardedArray<uint8_t> d(n, before);
      d.Assign(vc2);
      EXPECT_EQ(fn(d.data(), junk, junk, c.data(), junk, junk, s.w, s.h), 0);
    }
  }
}

TEST_P(FrameQualityTest, SumsTheThreeGradientsAndDividesByTheArea) {
  // 2x2: only (1, 1) counts. D = {0, 0, 0, 90}: 3 x 90 / 4 = 67 (truncated).
  std::vector<uint8_t> a = {5, 5, 5, 95}, b = {5, 5, 5, 5};
  GuardedArray<uint8_t> ga(4, false), gb(4, false);
  ga.Assign(a);
  gb.Assign(b);
  // Dividing by the number of counted positions, which is one, would give 270; the expected 67
  // ties the divisor to the full area of 4.
  EXPECT_EQ(GetParam().fn(ga.data(), nullptr, nullptr, gb.data(), nullptr, nullptr, 2, 2), 67);
  // Negative differences count by magnitude too.
  EXPECT_EQ(GetParam().fn(gb.data(), nullptr, nullptr, ga.data(), nullptr, nullptr, 2, 2), 67);
}
INSTANTIATE_TEST_SUITE_P(Kernels, FrameQualityTest, testing::ValuesIn(kFrameQualityKernels),
                         KernelName<Kernel<FrameQualityFn>>);

// ---- Rounded mean of an 8x8 block ----

using AverageFn = int32_t (*)(const uint8_t*);
const Kernel<AverageFn> kAverageKernels[] = {{"C_GetAverage8x8", C_GetAverage8x8}};
class Average8x8Test : public testing::TestWithParam<Kernel<AverageFn>> {
 protected:
  // Runs before each test, so a kernel that uses the clip tables finds them filled whichever test
  // runs first or alone.
  void SetUp() override { ClipTableInit(); }
};

TEST_P(Average8x8Test, RoundsTheMeanHalfUp) {
  struct Case {
    int base, extra, want;  // 64 pixels of base, `extra` of them one higher
  };
  // The rows at base 10 sit on either side of the rounding point: 31 extra gives (671 + 32) / 64 =
  // 10 after truncation, and 32 extra gives (672 + 32) / 64 = 11. Base 255 appears only without
  // extras, since one more would wrap the byte.
  const Case cases[] = {{0, 0, 0}, {255, 0, 255}, {10, 31, 10}, {10, 32, 11}, {254, 63, 255}, {100, 1, 100}};
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      GuardedArray<uint8_t> b(64, before);
      for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(c.base + (i < c.extra ? 1 : 0));
      EXPECT_EQ(GetParam().fn(b.data()), c.want) << c.base << " + " << c.extra;
    }
    for (uint32_t seed = 0; seed < 10; ++seed) {
      const auto v = Bytes(64, Pattern::kRandom, 0, seed);
      GuardedArray<uint8_t> b(64, before);
      b.Assign(v);
      int sum = 0;
      for (uint8_t x : v) sum += x;
      EXPECT_EQ(GetParam().fn(b.data()), (sum + 32) / 64);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Kernels, Average8x8Test, testing::ValuesIn(kAverageKernels), KernelName<Kernel<AverageFn>>);

// ---- The slots start out holding these kernels ----

TEST(BlockMatchingSlots, StartWithThePortableKernels) {
  // The slots are global function pointers, so these checks hold only while nothing earlier in the
  // same process has installed other kernels.
  EXPECT_EQ(Get8x8in8x8ErrorShort, &C_Get8x8in8x8ErrorShort);
  EXPECT_EQ(Get4x4in4x4Error, &C_Get4x4in4x4Error);
  EXPECT_EQ(Get8x8in8x8ErrorHQ, &C_Get8x8in8x8ErrorHQ);
  EXPECT_EQ(Get8x8in56x56Error, &C_Get8x8in56x56Error);
  EXPECT_EQ(Get8x8in56x56ErrorB, &C_Get8x8in56x56ErrorB);
  EXPECT_EQ(Get17x17in8x8Error, &C_Get17x17in8x8Error);
  EXPECT_EQ(Get17x17in8x8ErrorB, &C_Get17x17in8x8ErrorB);
  EXPECT_EQ(Get33x33in16x16Error, &C_Get33x33in16x16Error);
  EXPECT_EQ(Get33x33in16x16ErrorB, &C_Get33x33in16x16ErrorB);
  EXPECT_EQ(CountResidualError, &C_CountResidualError);
  EXPECT_EQ(GetStoredError, &C_GetStoredError);
  EXPECT_EQ(GetFrameQuality, &C_GetFrameQuality);
  EXPECT_EQ(GetAverage8x8, &C_GetAverage8x8);
}

}  // namespace
