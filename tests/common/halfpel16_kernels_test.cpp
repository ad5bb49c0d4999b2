// 16x16 and 16x8 half-pel prediction, matching and fetch kernels.
//
// Every test runs over a table of kernels, so the processor forms of the same
// slots are checked by adding rows. The inputs respect what those forms need:
// 16-byte aligned destination, source-block and plane rows, pitches that are
// multiples of 16 (the reference pointer itself may be unaligned).
#include "Lib/common/halfpel16_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/motion16_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"

// Its own names, apart from the files compiled in the same unit.
namespace halfpel16_kernels_test {

namespace {

using zorl::HalfPelTableEntry;
using zorl::test::GuardBuffer;

// ---- Kernel tables ----

struct PredKernel {
  const char* name;
  GetInter16x16_x_y_fn fn;
  int hx, hy;
};
const PredKernel kPredKernels[] = {
    {"C_GetInter16x16_x_y", C_GetInter16x16_x_y, 1, 1},
    {"C_GetInter16x16_y", C_GetInter16x16_y, 0, 1},
    {"C_GetInter16x16_x", C_GetInter16x16_x, 1, 0},
    {"C_Copy16x16NA", C_Copy16x16NA, 0, 0},
    {"SSE2_GetInter16x16_x_y", SSE2_GetInter16x16_x_y, 1, 1},
    {"SSE2_GetInter16x16_y", SSE2_GetInter16x16_y, 0, 1},
    {"SSE2_GetInter16x16_x", SSE2_GetInter16x16_x, 1, 0},
    {"SSE2_Copy16x16NA", SSE2_Copy16x16NA, 0, 0},
    {"SSE3_GetInter16x16_x_y", SSE3_GetInter16x16_x_y, 1, 1},
    {"SSE3_GetInter16x16_y", SSE3_GetInter16x16_y, 0, 1},
    {"SSE3_GetInter16x16_x", SSE3_GetInter16x16_x, 1, 0},
    {"SSE3_Copy16x16NA", SSE3_Copy16x16NA, 0, 0},
};

struct MatchKernel {
  const char* name;
  GetInter16x16_x_y_E_fn fn;
  int hx, hy;
  int rows;
};
const MatchKernel kMatchKernels[] = {
    {"C_GetInter16x16_x_y_E", C_GetInter16x16_x_y_E, 1, 1, 16},
    {"C_GetInter16x16_y_E", C_GetInter16x16_y_E, 0, 1, 16},
    {"C_GetInter16x16_x_E", C_GetInter16x16_x_E, 1, 0, 16},
    {"C_Copy16x16NA_E", C_Copy16x16NA_E, 0, 0, 16},
    {"C_GetInter16x8_x_y_E", C_GetInter16x8_x_y_E, 1, 1, 8},
    {"C_GetInter16x8_y_E", C_GetInter16x8_y_E, 0, 1, 8},
    {"C_GetInter16x8_x_E", C_GetInter16x8_x_E, 1, 0, 8},
    {"C_Copy16x8NA_E", C_Copy16x8NA_E, 0, 0, 8},
    {"SSE2_GetInter16x16_x_y_E", SSE2_GetInter16x16_x_y_E, 1, 1, 16},
    {"SSE2_GetInter16x16_y_E", SSE2_GetInter16x16_y_E, 0, 1, 16},
    {"SSE2_GetInter16x16_x_E", SSE2_GetInter16x16_x_E, 1, 0, 16},
    {"SSE2_Copy16x16NA_E", SSE2_Copy16x16NA_E, 0, 0, 16},
    {"SSE2_GetInter16x8_x_y_E", SSE2_GetInter16x8_x_y_E, 1, 1, 8},
    {"SSE2_GetInter16x8_y_E", SSE2_GetInter16x8_y_E, 0, 1, 8},
    {"SSE2_GetInter16x8_x_E", SSE2_GetInter16x8_x_E, 1, 0, 8},
    {"SSE2_Copy16x8NA_E", SSE2_Copy16x8NA_E, 0, 0, 8},
    {"SSE3_GetInter16x16_x_y_E", SSE3_GetInter16x16_x_y_E, 1, 1, 16},
    {"SSE3_GetInter16x16_y_E", SSE3_GetInter16x16_y_E, 0, 1, 16},
    {"SSE3_GetInter16x16_x_E", SSE3_GetInter16x16_x_E, 1, 0, 16},
    {"SSE3_Copy16x16NA_E", SSE3_Copy16x16NA_E, 0, 0, 16},
    {"SSE3_GetInter16x8_x_y_E", SSE3_GetInter16x8_x_y_E, 1, 1, 8},
    {"SSE3_GetInter16x8_y_E", SSE3_GetInter16x8_y_E, 0, 1, 8},
    {"SSE3_GetInter16x8_x_E", SSE3_GetInter16x8_x_E, 1, 0, 8},
    {"SSE3_Copy16x8NA_E", SSE3_Copy16x8NA_E, 0, 0, 8},
};

struct FetchKernel {
  const char* name;
  Get16x16Block_fn fn;
  int rows;
};
const FetchKernel kFetchKernels[] = {
    {"C_Get16x16Block", C_Get16x16Block, 16},
    {"C_Get16x8Block", C_Get16x8Block, 8},
    {"FSSE_Get16x16Block", FSSE_Get16x16Block, 16},
    {"FSSE_Get16x8Block", FSSE_Get16x8Block, 8},
    {"SSE2_Get16x16Block", SSE2_Get16x16Block, 16},
    {"SSE2_Get16x8Block", SSE2_Get16x8Block, 8},
    {"SSE3_Get16x16Block", SSE3_Get16x16Block, 16},
    {"SSE3_Get16x8Block", SSE3_Get16x8Block, 8},
};

// The SSE3 forms run only where the processor has SSE3 (every x86-64
// processor has SSE and SSE2).
bool Runs(const std::string& name) {
  if (name.rfind("SSE3_", 0) != 0) return true;
  return (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE3) != 0;
}
#define SKIP_UNLESS_RUNS(k) \
  if (!Runs((k).name)) GTEST_SKIP() << (k).name << " needs SSE3, which this processor lacks"

void PrintTo(const PredKernel& k, std::ostream* os) { *os << k.name; }
void PrintTo(const MatchKernel& k, std::ostream* os) { *os << k.name; }
void PrintTo(const FetchKernel& k, std::ostream* os) { *os << k.name; }

template <typename K>
std::string KernelName(const testing::TestParamInfo<K>& info) {
  return info.param.name;
}

// ---- Reference arithmetic of the format ----

int Avg(int a, int b) { return (a + b + 1) >> 1; }

// The prediction of the pixel at s for half-pel flags (hx, hy): the pixel is
// the right-hand / lower one of its pair; the diagonal is a cascade of two
// rounded averages.
int Predicted(const uint8_t* s, int pitch, int hx, int hy) {
  if (hx && hy) return Avg(Avg(s[-pitch - 1], s[-pitch]), Avg(s[-1], s[0]));
  if (hx) return Avg(s[-1], s[0]);
  if (hy) return Avg(s[-pitch], s[0]);
  return s[0];
}

// A plane of random bytes with room for row -1 and column -1 of a block at
// (1, 1); blocks are addressed through At().
struct Plane {
  int pitch;
  std::vector<uint8_t> bytes;
  Plane(int pitch_, int rows, uint32_t seed) : pitch(pitch_), bytes(static_cast<size_t>(pitch_) * rows) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  uint8_t* At(int x, int y) { return bytes.data() + static_cast<size_t>(y) * pitch + x; }
};

struct alignas(16) Block16 {
  uint8_t px[16 * 64];  // room for a 16-row block at pitch up to 64
};

// ---- Prediction kernels ----

class PredKernelTest : public testing::TestWithParam<PredKernel> {};

TEST_P(PredKernelTest, MatchesTheHalfPelDefinitionOnRandomPictures) {
  const PredKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const struct {
    int refPitch, dstPitch, x;
  } layouts[] = {{32, 16, 1}, {48, 32, 17}, {64, 64, 7}, {1920, 16, 301}};
  for (const auto& l : layouts) {
    Plane ref(l.refPitch, 20, 11u + l.refPitch);
    Block16 dst;
    std::memset(dst.px, 0xA5, sizeof dst.px);
    const uint8_t* src = ref.At(l.x, 1);
    EXPECT_EQ(k.fn(src, dst.px, l.refPitch, l.dstPitch), 0);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(dst.px[y * l.dstPitch + x], Predicted(src + y * l.refPitch + x, l.refPitch, k.hx, k.hy))
            << "pitch " << l.refPitch << " at (" << x << ", " << y << ")";
      }
      // Bytes between the rows of the destination are left alone.
      for (int x = 16; x < l.dstPitch && y < 15; ++x) ASSERT_EQ(dst.px[y * l.dstPitch + x], 0xA5);
    }
  }
}

TEST_P(PredKernelTest, ExtremeValuesAndTies) {
  const PredKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  // Alternating 0 / 255 columns and rows: every average is a tie that rounds up.
  Plane ref(32, 18, 1);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 32; ++x) *ref.At(x, y) = ((x + (k.hx ? 0 : y)) & 1) ? 255 : 0;
  Block16 dst;
  k.fn(ref.At(1, 1), dst.px, 32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(dst.px[y * 16 + x], Predicted(ref.At(1 + x, 1 + y), 32, k.hx, k.hy)) << x << "," << y;
  if (k.hx || k.hy) {
    // A half-pel position between 0 and 255 is 128: ties go up.
    EXPECT_EQ(dst.px[0], 128);
  }
}

TEST_P(PredKernelTest, ReadsOnlyRowsAndColumnsOfItsPhase) {
  const PredKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const int pitch = 32;
  const size_t size = static_cast<size_t>(15 + k.hy) * pitch + k.hx + 16;
  {
    // The last byte it may read (row 15, column 15) ends the buffer.
    GuardBuffer buf(size);
    std::memset(buf.data(), 77, size);
    Block16 dst;
    k.fn(buf.data() + k.hy * pitch + k.hx, dst.px, pitch, 16);
    EXPECT_EQ(dst.px[255], 77);
  }
  {
    // The first byte it may read (row -hy, column -hx) starts the buffer.
    GuardBuffer buf(size, /*guard_before=*/true);
    std::memset(buf.data(), 78, size);
    Block16 dst;
    k.fn(buf.data() + k.hy * pitch + k.hx, dst.px, pitch, 16);
    EXPECT_EQ(dst.px[0], 78);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PredKernelTest, testing::ValuesIn(kPredKernels), KernelName<PredKernel>);

// The worked examples, each applied to every kernel of its phase.
TEST(GetInter16x16Examples, HalfPelExamples) {
  for (const PredKernel& k : kPredKernels) {
    if (!Runs(k.name)) continue;
    SCOPED_TRACE(k.name);
    Plane ref(32, 18, 2);
    Block16 dst;
    if (k.hx && !k.hy) {
      // Column -1 at 255, column 0 at 0: output column 0 is 128.
      for (int y = 0; y < 18; ++y) {
        *ref.At(0, y) = 255;
        *ref.At(1, y) = 0;
      }
      k.fn(ref.At(1, 1), dst.px, 32, 16);
      for (int y = 0; y < 16; ++y) EXPECT_EQ(dst.px[16 * y], 128);
    }
    if (k.hx && k.hy) {
      // Above: 0, 1; current row: 0, 0. The cascade gives 1 where a rounded
      // four-sample mean would give 0.
      *ref.At(0, 0) = 0;
      *ref.At(1, 0) = 1;
      *ref.At(0, 1) = 0;
      *ref.At(1, 1) = 0;
      k.fn(ref.At(1, 1), dst.px, 32, 16);
      EXPECT_EQ(dst.px[0], 1);
    }
    if (!k.hx && k.hy) {
      *ref.At(5, 0) = 10;
      *ref.At(5, 1) = 13;
      k.fn(ref.At(5, 1), dst.px, 32, 16);
      EXPECT_EQ(dst.px[0], 12);  // (10 + 13 + 1) >> 1
    }
  }
}

// ---- Matching kernels ----

class MatchKernelTest : public testing::TestWithParam<MatchKernel> {};

int SadOfPrediction(const uint8_t* src, int refPitch, const uint8_t* cur, int curPitch, int hx, int hy, int rows) {
  int sum = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x)
      sum += std::abs(cur[y * curPitch + x] - Predicted(src + y * refPitch + x, refPitch, hx, hy));
  return sum;
}

TEST_P(MatchKernelTest, IsTheErrorOfItsTwinPrediction) {
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const struct {
    int refPitch, curPitch, x;
  } layouts[] = {{32, 16, 1}, {64, 32, 9}, {96, 48, 33}, {1920, 64, 777}};
  std::mt19937 rng(5);
  for (const auto& l : layouts) {
    Plane ref(l.refPitch, 20, 21u + l.refPitch);
    Block16 cur;
    // A source close to the reference (typical of a good match) and one far from it.
    for (int trial = 0; trial < 2; ++trial) {
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int near = *ref.At(l.x + x, 1 + y) + static_cast<int>(rng() % 7) - 3;
          cur.px[y * l.curPitch + x] = trial == 0 ? static_cast<uint8_t>(std::clamp(near, 0, 255))
                                                  : static_cast<uint8_t>(rng());
        }
      const uint8_t* src = ref.At(l.x, 1);
      EXPECT_EQ(k.fn(src, cur.px, l.refPitch, l.curPitch),
                SadOfPrediction(src, l.refPitch, cur.px, l.curPitch, k.hx, k.hy, k.rows))
          << "pitch " << l.refPitch << " trial " << trial;
    }
  }
}

TEST_P(MatchKernelTest, KnownErrors) {
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const int pixels = 16 * k.rows;
  Plane ref(32, 18, 3);
  Block16 cur;
  // Flat reference: every phase predicts the flat value.
  std::memset(ref.bytes.data(), 100, ref.bytes.size());
  std::memset(cur.px, 100, sizeof cur.px);
  EXPECT_EQ(k.fn(ref.At(1, 1), cur.px, 32, 16), 0);
  std::memset(cur.px, 101, sizeof cur.px);
  EXPECT_EQ(k.fn(ref.At(1, 1), cur.px, 32, 16), pixels);  // 256 for 16x16, 128 for 16x8
  std::memset(cur.px, 99, sizeof cur.px);
  EXPECT_EQ(k.fn(ref.At(1, 1), cur.px, 32, 16), pixels);
  // The largest error: 255 at every pixel.
  std::memset(ref.bytes.data(), 0, ref.bytes.size());
  std::memset(cur.px, 255, sizeof cur.px);
  EXPECT_EQ(k.fn(ref.At(1, 1), cur.px, 32, 16), 255 * pixels);  // 65280 or 32640
}

TEST_P(MatchKernelTest, ABlockMatchesItsOwnPrediction) {
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  Plane ref(48, 20, 4);
  Block16 pred;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pred.px[16 * y + x] = static_cast<uint8_t>(Predicted(ref.At(5 + x, 2 + y), 48, k.hx, k.hy));
  EXPECT_EQ(k.fn(ref.At(5, 2), pred.px, 48, 16), 0);
  // One pixel off by 9 in the last row the kernel covers, one beyond it.
  pred.px[16 * (k.rows - 1) + 15] ^= 9;
  if (k.rows < 16) pred.px[16 * k.rows] ^= 0xFF;
  EXPECT_EQ(k.fn(ref.At(5, 2), pred.px, 48, 16), 9);
}

TEST_P(MatchKernelTest, DiagonalMatchUsesTheCascade) {
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  if (!(k.hx && k.hy)) GTEST_SKIP() << "diagonal kernels only";
  Plane ref(32, 18, 6);
  std::memset(ref.bytes.data(), 0, ref.bytes.size());
  *ref.At(1, 0) = 1;  // above: 0, 1; current row: 0, 0
  Block16 cur;
  std::memset(cur.px, 0, sizeof cur.px);
  // The cascade predicts 1 at columns 0 and 1 (each sees the 1 above it in
  // one horizontal pair), a four-sample mean would predict 0.
  cur.px[0] = 1;
  cur.px[1] = 1;
  EXPECT_EQ(k.fn(ref.At(1, 1), cur.px, 32, 16), 0);
}

TEST_P(MatchKernelTest, ReadsOnlyItsFootprint) {
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const int refPitch = 32, curPitch = 16;
  const size_t refSize = static_cast<size_t>(k.rows - 1 + k.hy) * refPitch + k.hx + 16;
  const size_t curSize = static_cast<size_t>(k.rows - 1) * curPitch + 16;
  for (bool before : {false, true}) {
    GuardBuffer ref(refSize, before);
    GuardBuffer cur(curSize, before);
    std::memset(ref.data(), 40, refSize);
    std::memset(cur.data(), 41, curSize);
    EXPECT_EQ(k.fn(ref.data() + k.hy * refPitch + k.hx, cur.data(), refPitch, curPitch), 16 * k.rows);
  }
}

TEST_P(MatchKernelTest, FieldLinesWithDoubledPitches) {
  // One field of an interlaced macroblock: every other line of plane and source.
  const MatchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  Plane ref(64, 40, 7);
  Block16 cur;
  std::mt19937 rng(8);
  for (uint8_t& b : cur.px) b = static_cast<uint8_t>(rng());
  const uint8_t* src = ref.At(3, 2);
  EXPECT_EQ(k.fn(src, cur.px, 128, 32), SadOfPrediction(src, 128, cur.px, 32, k.hx, k.hy, k.rows));
}

INSTANTIATE_TEST_SUITE_P(Kernels, MatchKernelTest, testing::ValuesIn(kMatchKernels), KernelName<MatchKernel>);

// ---- Block fetches ----

class FetchKernelTest : public testing::TestWithParam<FetchKernel> {};

TEST_P(FetchKernelTest, CopiesRowsIntoAContiguousBlock) {
  const FetchKernel& k = GetParam();
  SKIP_UNLESS_RUNS(k);
  const int pitch = 48;
  const size_t size = static_cast<size_t>(k.rows - 1) * pitch + 16;
  GuardBuffer plane(size);
  std::mt19937 rng(9);
  for (size_t i = 0; i < size; ++i) plane.data()[i] = static_cast<uint8_t>(rng());
  alignas(16) uint8_t out[16 * 17];
  std::memset(out, 0xEE, sizeof out);
  k.fn(plane.data(), out, pitch);
  for (int y = 0; y < k.rows; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(out[16 * y + x], plane.data()[y * pitch + x]) << x << "," << y;
  EXPECT_EQ(out[16 * k.rows], 0xEE);  // nothing past 16 * rows bytes
}

INSTANTIATE_TEST_SUITE_P(Kernels, FetchKernelTest, testing::ValuesIn(kFetchKernels), KernelName<FetchKernel>);

// ---- 4x4 copies ----

TEST(Small4x4Copies, Copy4x4NACopiesFourRowsBetweenPitches) {
  uint8_t src[4 * 12], dst[4 * 20];
  for (int i = 0; i < 48; ++i) src[i] = static_cast<uint8_t>(3 * i + 1);
  std::memset(dst, 0, sizeof dst);
  C_Copy4x4NA(src + 2, dst + 1, 12, 20);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[1 + 20 * y + x], src[2 + 12 * y + x]);
    EXPECT_EQ(dst[20 * y], 0);
    EXPECT_EQ(dst[5 + 20 * y], 0);
  }
}

TEST(Small4x4Copies, GetAndPutStepByThePitchRoundedDownToFour) {
  // Pitch 10 steps by 8; pitch 16 by 16.
  for (int pitch : {10, 16}) {
    const int step = pitch & ~3;
    uint8_t plane[80];
    for (int i = 0; i < 80; ++i) plane[i] = static_cast<uint8_t>(i);
    uint8_t block[16];
    C_Get4x4Block(block, plane, pitch);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(block[4 * y + x], y * step + x) << pitch;

    uint8_t out[80];
    std::memset(out, 0, sizeof out);
    uint8_t src[16];
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(200 + i);
    C_Put4x4Block(src, out, pitch);
    for (int i = 0; i < 80; ++i) {
      const int y = i / step, x = i % step;
      const bool inside = y < 4 && x < 4;
      EXPECT_EQ(out[i], inside ? 200 + 4 * y + x : 0) << "pitch " << pitch << " byte " << i;
    }
  }
}

// ---- Kernel tables ----

TEST(KernelTables16, FilledFromTheSlotsInPhaseOrder) {
  ZorlInitCompressorProcessState();
  const GetInter16x16_x_y_fn preds[4] = {GetInter16x16_x_y, GetInter16x16_y, GetInter16x16_x, Copy16x16NA};
  const GetInter16x16_x_y_E_fn errs16[4] = {GetInter16x16_x_y_E, GetInter16x16_y_E, GetInter16x16_x_E, Copy16x16NA_E};
  const GetInter16x8_x_y_E_fn errs8[4] = {GetInter16x8_x_y_E, GetInter16x8_y_E, GetInter16x8_x_E, Copy16x8NA_E};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(getBlock16x16[i], preds[i]) << i;
    EXPECT_EQ(getErrBlock16x16[i], errs16[i]) << i;
    EXPECT_EQ(getErrBlock16x8[i], errs8[i]) << i;
  }
  // With the processor forms switched off the slots hold these kernels.
  const unsigned in_force = zorl::platform::CpuFeatures();
  zorl::ResetKernelDispatchForTest(0);
  EXPECT_EQ(getBlock16x16[0], &C_GetInter16x16_x_y);
  EXPECT_EQ(getBlock16x16[3], &C_Copy16x16NA);
  EXPECT_EQ(getErrBlock16x16[1], &C_GetInter16x16_y_E);
  EXPECT_EQ(getErrBlock16x8[2], &C_GetInter16x8_x_E);
  EXPECT_EQ(Get16x16Block, &C_Get16x16Block);
  EXPECT_EQ(Get16x8Block, &C_Get16x8Block);
  // With SSE2 they hold the SSE2 forms, whatever else the processor has.
  zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE | zorl::platform::kCpuSSE2 | zorl::platform::kCpuSSE3);
  EXPECT_EQ(getBlock16x16[0], &SSE2_GetInter16x16_x_y);
  EXPECT_EQ(getErrBlock16x16[3], &SSE2_Copy16x16NA_E);
  EXPECT_EQ(getErrBlock16x8[0], &SSE2_GetInter16x8_x_y_E);
  EXPECT_EQ(Get16x16Block, &SSE2_Get16x16Block);
  // With SSE and SSE3 but no SSE2 the SSE3 forms stay.
  zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE | zorl::platform::kCpuSSE3);
  EXPECT_EQ(getBlock16x16[1], &SSE3_GetInter16x16_y);
  EXPECT_EQ(getErrBlock16x16[2], &SSE3_GetInter16x16_x_E);
  EXPECT_EQ(getErrBlock16x8[3], &SSE3_Copy16x8NA_E);
  EXPECT_EQ(Get16x8Block, &SSE3_Get16x8Block);
  // SSE alone changes only the block fetches.
  zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE);
  EXPECT_EQ(Get16x16Block, &FSSE_Get16x16Block);
  EXPECT_EQ(Get16x8Block, &FSSE_Get16x8Block);
  EXPECT_EQ(getErrBlock16x16[0], &C_GetInter16x16_x_y_E);
  zorl::ResetKernelDispatchForTest(in_force);
}

TEST(KernelTables16, EntryForAVectorPredictsItsPhase) {
  ZorlInitCompressorProcessState();
  Plane ref(48, 20, 10);
  Block16 dst, cur;
  std::mt19937 rng(12);
  for (uint8_t& b : cur.px) b = static_cast<uint8_t>(rng());
  for (int hy = 0; hy < 2; ++hy) {
    for (int hx = 0; hx < 2; ++hx) {
      const int e = HalfPelTableEntry(hx, hy);
      const uint8_t* src = ref.At(9, 2);
      getBlock16x16[e](src, dst.px, 48, 16);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(dst.px[16 * y + x], Predicted(src + 48 * y + x, 48, hx, hy)) << hx << hy;
      EXPECT_EQ(getErrBlock16x16[e](src, cur.px, 48, 16), SadOfPrediction(src, 48, cur.px, 16, hx, hy, 16));
      EXPECT_EQ(getErrBlock16x8[e](src, cur.px, 48, 16), SadOfPrediction(src, 48, cur.px, 16, hx, hy, 8));
    }
  }
}

}  // namespace

}  // namespace halfpel16_kernels_test
