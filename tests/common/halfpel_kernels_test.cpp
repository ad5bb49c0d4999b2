// Half-pel block prediction kernels. The suites take the kernel pointer as
// their parameter, so that processor forms of the same slots can be run
// through the same tables.
#include "Lib/common/halfpel_kernels.h"
#include "Lib/x86/block_kernels_sse2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/chroma_halfpel_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/guarded_plane.h"

// Its own names, apart from the files compiled in the same unit.
namespace halfpel_kernels_test {

namespace {

using zorl::test::GuardBuffer;
using zorl::test::GuardedPlane;

// Registered as a global environment, so the common initialisation runs once before the first
// test. The fetch table tests read the slots and tables without any set-up of their own and depend
// on it.
class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
// Only the registration matters, hence the unused pointer. googletest takes ownership of the
// environment and deletes it, so nothing here may free it.
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// The cast wraps modulo 256, so lines and columns left of or above the origin work too: (-1, -1)
// gives -43, stored as 213. Steps of 37 per line and 11 per column make adjacent samples differ.
uint8_t Pattern(int line, int col) { return static_cast<uint8_t>(line * 37 + col * 11 + 5); }

// The order matters: FollowsEachPitch uses the enumerator's value as an index into its expected
// results.
enum class Position { kFull, kHalfX, kHalfY, kHalfXY };

// Half positions lie between a sample and its left or upper neighbour, so a kernel reaches to
// column -1 or line -1 and not beyond the block's right or lower edge. The diagonal needs both.
bool ReadsLeft(Position p) { return p == Position::kHalfX || p == Position::kHalfXY; }
bool ReadsAbove(Position p) { return p == Position::kHalfY || p == Position::kHalfXY; }

// One function type serves the 8x8, 8x4 and 4x4 kernels, so the size is not visible in the
// pointer. width and lines must match the kernel, since they bound both the checked output and the
// guarded planes.
struct PredictionKernel {
  const char* name;
  GetInter8x8_x_y_fn fn;
  int width, lines;
  Position position;
};

// googletest finds this overload by argument-dependent lookup and prints the name in failures
// instead of the struct's raw bytes.
void PrintTo(const PredictionKernel& k, std::ostream* os) { *os << k.name; }

// The result becomes part of the test's name, so it must be unique within its instantiation and
// hold only letters, digits and underscores.
std::string PredictionName(const testing::TestParamInfo<PredictionKernel>& info) { return info.param.name; }

// One output sample's neighbourhood: u = line above, s = current line;
// index 0 is the column to the left, 1 the sample's own column.
struct Neighbourhood {
  uint8_t u0, u1, s0, s1;
  uint8_t expected;
};

// Runs the kernel once per output position, each time with the given
// neighbourhood around that position only and a background elsewhere, and
// checks the one output sample. A kernel that reads a wrong neighbour sees
// the background and fails.
void CheckEveryPosition(const PredictionKernel& k, const Neighbourhood& n, int srcPitch, int dstPitch) {
  // An 8x8 kernel runs 64 times for one neighbourhood, with source and destination rebuilt on each
  // pass so that nothing is left over from the previous position.
  for (int r = 0; r < k.lines; ++r)
    for (int c = 0; c < k.width; ++c) {
      // One line above the block and one spare below. The origin sits in column 1, so with a pitch
      // of 8 the last sample of a line falls into column 0 of the next; the spare line keeps the
      // bottom right sample inside the buffer.
      std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * (k.lines + 2), 77);
      uint8_t* origin = src.data() + srcPitch + 1;
      uint8_t* at = origin + r * srcPitch + c;
      // Neighbours the position should not use stay at the background, so a horizontal kernel that
      // reads the line above gets 77 and not the table's value.
      if (ReadsAbove(k.position)) {
        at[-srcPitch] = n.u1;
        if (ReadsLeft(k.position)) at[-srcPitch - 1] = n.u0;
      }
      if (ReadsLeft(k.position)) at[-1] = n.s0;
      at[0] = n.s1;
      std::vector<uint8_t> dst(static_cast<size_t>(dstPitch) * k.lines, 0xEE);
      k.fn(origin, dst.data(), srcPitch, dstPitch);
      // Covers the gap between block width and pitch. With dstPitch equal to the width there is no
      // gap and the loop checks nothing, so callers that want this check pass a larger pitch.
      for (int i = 0; i < dstPitch * k.lines; ++i)
        if (i % dstPitch >= k.width) {
          ASSERT_EQ(dst[i], 0xEE) << k.name << " wrote past the block's columns";
        }
      // A failed ASSERT leaves only this helper; the calling test goes on to its next case.
      ASSERT_EQ(dst[r * dstPitch + c], n.expected)
          << k.name << " at " << r << "," << c << " with above " << int{n.u0} << "," << int{n.u1} << " current "
          << int{n.s0} << "," << int{n.s1};
    }
}

// ---------------------------------------------------------------------------
// Luma 8x8 and 8x4 kernels

class LumaPrediction : public testing::TestWithParam<PredictionKernel> {};

TEST_P(LumaPrediction, FlatSourceStaysFlat) {
  const PredictionKernel& k = GetParam();
  for (uint8_t value : {0, 200, 255}) {
    std::vector<uint8_t> src(32 * 12, value);
    uint8_t dst[64];
    k.fn(src.data() + 32 + 8, dst, 32, 8);
    // The destination pitch equals the width of 8, so the output is contiguous and i can run
    // straight through it. The 8x4 kernels fill only the first 32 bytes, and the bound stops
    // there.
    for (int i = 0; i < k.width * k.lines; ++i) EXPECT_EQ(dst[i], value) << k.name << " at " << i;
  }
}

TEST_P(LumaPrediction, RoundsHalvesUpAndAveragesTheDiagonalInTwoStages) {
  const PredictionKernel& k = GetParam();
  // {u[c-1], u[c], s[c-1], s[c]}; per position only the samples it reads
  // count. Diagonal: rounded mean of the two rounded horizontal means.
  struct Case {
    // Inputs first, then the expected sample for the four positions, so one row serves every
    // kernel. For {0, 255, 255, 0} the full copy gives 0, while both horizontal means are (255 +
    // 1) >> 1 = 128 and so is the diagonal.
    uint8_t u0, u1, s0, s1;
    uint8_t full, half_x, half_y, half_xy;
  } cases[] = {
      {0, 0, 0, 1, 1, 1, 1, 1},          // four-sample mean (1 + 2) >> 2 would be 0
      {0, 1, 0, 0, 0, 0, 1, 1},          // (1 + 0 + 1) >> 1 = 1, where the mean gives 0
      {1, 1, 1, 2, 2, 2, 2, 2},          // h = 1 and 2, mean of four gives 1
      {0, 0, 1, 1, 1, 1, 1, 1},
      {100, 101, 100, 101, 101, 101, 101, 101},
      {150, 150, 150, 151, 151, 151, 151, 151},
      {254, 255, 254, 255, 255, 255, 255, 255},
      {0, 255, 255, 0, 0, 128, 128, 128},
      {10, 20, 30, 40, 40, 35, 30, 25},  // h = 15 and 35
      {255, 255, 255, 255, 255, 255, 255, 255},
  };
  for (const Case& c : cases) {
    uint8_t expected = c.full;
    if (k.position == Position::kHalfX) expected = c.half_x;
    if (k.position == Position::kHalfY) expected = c.half_y;
    if (k.position == Position::kHalfXY) expected = c.half_xy;
    // The destination pitch of 16 leaves columns 8 to 15 free, which makes the helper's overrun
    // check effective.
    CheckEveryPosition(k, {c.u0, c.u1, c.s0, c.s1, expected}, 24, 16);
  }
}

TEST_P(LumaPrediction, FollowsEachPitch) {
  const PredictionKernel& k = GetParam();
  // Above 10, 20 and current 30, 40: full 40, half x 35, half y 30, and the
  // diagonal (15 + 35 + 1) >> 1 = 25. Field prediction doubles both pitches,
  // work blocks have pitch 8.
  const uint8_t expected[] = {40, 35, 30, 25};
  // At source pitch 8 the lines touch: the left neighbour of column 0 is the last sample of the
  // line above. The four samples of a neighbourhood are still distinct bytes, so the expected
  // values hold.
  for (int srcPitch : {8, 16, 48})
    for (int dstPitch : {8, 24})
      CheckEveryPosition(k, {10, 20, 30, 40, expected[static_cast<int>(k.position)]}, srcPitch, dstPitch);
}

TEST_P(LumaPrediction, TouchesOnlyItsFootprint) {
  const PredictionKernel& k = GetParam();
  for (bool before : {false, true}) {
    // The plane covers just the lines and columns this position may read, bounds inclusive: for an
    // 8x8 diagonal, -1 to 7 both ways.
    GuardedPlane src(ReadsAbove(k.position) ? -1 : 0, k.lines - 1, ReadsLeft(k.position) ? -1 : 0, k.width - 1, 16,
                     before);
    src.Fill(Pattern);
    GuardedPlane dst(0, k.lines - 1, 0, k.width - 1, 8, before);
    k.fn(src.origin(), dst.origin(), 16, 8);
    // Only a copy has a result that can be compared with the source directly. For the averages the
    // accesses themselves are the test; their values are checked above.
    if (k.position == Position::kFull) {
      EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
      EXPECT_EQ(dst.at(k.lines - 1, k.width - 1), src.at(k.lines - 1, k.width - 1));
    }
  }
}

// The functions are named directly and not through the slots, so the suite tests these forms
// whatever the dispatch has installed.
INSTANTIATE_TEST_SUITE_P(
    Portable, LumaPrediction,
    testing::Values(PredictionKernel{"C_Copy8x8NA", C_Copy8x8NA, 8, 8, Position::kFull},
                    PredictionKernel{"C_GetInter8x8_x", C_GetInter8x8_x, 8, 8, Position::kHalfX},
                    PredictionKernel{"C_GetInter8x8_y", C_GetInter8x8_y, 8, 8, Position::kHalfY},
                    PredictionKernel{"C_GetInter8x8_x_y", C_GetInter8x8_x_y, 8, 8, Position::kHalfXY},
                    PredictionKernel{"C_Copy8x4NA", C_Copy8x4NA, 8, 4, Position::kFull},
                    PredictionKernel{"C_GetInter8x4_x", C_GetInter8x4_x, 8, 4, Position::kHalfX},
                    PredictionKernel{"C_GetInter8x4_y", C_GetInter8x4_y, 8, 4, Position::kHalfY},
                    PredictionKernel{"C_GetInter8x4_x_y", C_GetInter8x4_x_y, 8, 4, Position::kHalfXY}),
    PredictionName);

// The same tables apply unchanged, which holds the SSE2 forms to the portable results, rounding
// included.
INSTANTIATE_TEST_SUITE_P(
    SSE2, LumaPrediction,
    testing::Values(PredictionKernel{"SSE2_Copy8x8NA", SSE2_Copy8x8NA, 8, 8, Position::kFull},
                    PredictionKernel{"SSE2_GetInter8x8_x", SSE2_GetInter8x8_x, 8, 8, Position::kHalfX},
                    PredictionKernel{"SSE2_GetInter8x8_y", SSE2_GetInter8x8_y, 8, 8, Position::kHalfY},
                    PredictionKernel{"SSE2_GetInter8x8_x_y", SSE2_GetInter8x8_x_y, 8, 8, Position::kHalfXY},
                    PredictionKernel{"SSE2_Copy8x4NA", SSE2_Copy8x4NA, 8, 4, Position::kFull},
                    PredictionKernel{"SSE2_GetInter8x4_x", SSE2_GetInter8x4_x, 8, 4, Position::kHalfX},
                    PredictionKernel{"SSE2_GetInter8x4_y", SSE2_GetInter8x4_y, 8, 4, Position::kHalfY},
                    PredictionKernel{"SSE2_GetInter8x4_x_y", SSE2_GetInter8x4_x_y, 8, 4, Position::kHalfXY}),
    PredictionName);

// ---------------------------------------------------------------------------
// Chroma 4x4 kernels: halves round away from 128

class ChromaPrediction : public testing::TestWithParam<PredictionKernel> {};

// The direction of rounding depends on which side of 128 the mean lies: 100.5 goes down to 100,
// 150.5 up to 151. A mean of 127.5 is below 128 and gives 127, in either order of the inputs.
TEST_P(ChromaPrediction, RoundsHalvesAwayFromMidGrey) {
  const PredictionKernel& k = GetParam();
  struct Pair {
    uint8_t a, b, expected;
  } pairs[] = {
      {100, 101, 100}, {150, 151, 151}, {127, 128, 127}, {128, 129, 129}, {0, 1, 0},
      {254, 255, 255}, {0, 255, 127},   {255, 0, 127},   {0, 0, 0},       {255, 255, 255},
      {10, 30, 20},    {126, 129, 127}, {200, 201, 201},
  };
  // The diagonal is the exact mean of four, rounded once. Rounding in two stages would differ: for
  // 128, 128 over 128, 129 the line means would be 128 and 129 and the result 129, where 128 is
  // expected.
  if (k.position == Position::kHalfXY) {
    struct Four {
      uint8_t u0, u1, s0, s1, expected;
    } fours[] = {
        {128, 128, 128, 129, 128},  // 128.25
        {127, 127, 127, 126, 127},  // 126.75
        {130, 130, 130, 132, 131},  // 130.5 rounds up, away from 128
        {126, 126, 126, 124, 125},  // 125.5 rounds down, away from 128
        {0, 0, 0, 1, 0},            // where the luma two-stage average gives 1
        {0, 1, 0, 0, 0},
        {255, 255, 255, 254, 255},
        {255, 255, 255, 255, 255},
        {0, 0, 0, 0, 0},
        {10, 20, 30, 40, 25},
    };
    for (const Four& f : fours) CheckEveryPosition(k, {f.u0, f.u1, f.s0, f.s1, f.expected}, 16, 8);
    return;
  }
  // Any position other than kHalfX is treated as vertical here, so a full-sample kernel must not
  // be added to this suite without a case of its own.
  for (const Pair& p : pairs) {
    // The pair is (left, current) for half x, (above, current) for half y.
    const Neighbourhood n = k.position == Position::kHalfX ? Neighbourhood{0, 0, p.a, p.b, p.expected}
                                                           : Neighbourhood{0, p.a, 0, p.b, p.expected};
    CheckEveryPosition(k, n, 16, 8);
  }
}

TEST_P(ChromaPrediction, TouchesOnlyItsFootprint) {
  const PredictionKernel& k = GetParam();
  for (int pitch : {8, 24}) {
    for (bool before : {false, true}) {
      GuardedPlane src(ReadsAbove(k.position) ? -1 : 0, 3, ReadsLeft(k.position) ? -1 : 0, 3, pitch, before);
      // A flat 128 is its own mean at every half position, so one expected value serves all three
      // kernels.
      src.Fill([](int, int) { return 128; });
      GuardedPlane dst(0, 3, 0, 3, 4, before);
      k.fn(src.origin(), dst.origin(), pitch, 4);
      // The last sample shows that the kernel covered the whole 4x4 block.
      EXPECT_EQ(dst.at(3, 3), 128);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Portable, ChromaPrediction,
    testing::Values(PredictionKernel{"C_GetInter4x4_x", C_GetInter4x4_x, 4, 4, Position::kHalfX},
                    PredictionKernel{"C_GetInter4x4_y", C_GetInter4x4_y, 4, 4, Position::kHalfY},
                    PredictionKernel{"C_GetInter4x4_x_y", C_GetInter4x4_x_y, 4, 4, Position::kHalfXY}),
    PredictionName);

// ---------------------------------------------------------------------------
// The fetch tables

TEST(FetchTables, EntryFollowsTheVectorsHalfBits) {
  // Entry 3 - 2 * (y & 1) - (x & 1); biased vectors, 4096 = no displacement.
  // The tables hold what the slots hold (a processor form where one is
  // installed); the macroblock chroma table holds the SSE2 8x8 chroma forms
  // where SSE2 is in force, else the portable ones, and the 8x8 copy.
  const bool sse2 = (zorl::platform::CpuFeatures() & zorl::platform::kCpuSSE2) != 0;
  // The slots are read when the test runs, so the expected pointers are those in force at that
  // moment and not the ones from start-up.
  const struct {
    int x, y;
    GetInter8x8_x_y_fn luma;
    GetInter8x4_x_y_fn field;
    GetInter4x4_x_y_fn chroma;
    GetInter16x16_x_y_fn luma16;
    GetInter8x8_x_y_fn chroma8;
  } cases[] = {
      {4096, 4096, Copy8x8NA, Copy8x4NA, Copy4x4NA, Copy16x16NA, Copy8x8NA},
      {4097, 4096, GetInter8x8_x, GetInter8x4_x, GetInter4x4_x, GetInter16x16_x,
       sse2 ? SSE2_GetInterChroma8x8_x : C_GetInterChroma8x8_x},
      {4096, 4095, GetInter8x8_y, GetInter8x4_y, GetInter4x4_y, GetInter16x16_y,
       sse2 ? SSE2_GetInterChroma8x8_y : C_GetInterChroma8x8_y},
      {4095, 4101, GetInter8x8_x_y, GetInter8x4_x_y, GetInter4x4_x_y, GetInter16x16_x_y,
       sse2 ? SSE2_GetInterChroma8x8_x_y : C_GetInterChroma8x8_x_y},
  };
  for (const auto& c : cases) {
    // The bias of 4096 is even and leaves the half bits alone. The four cases give entries 3, 2, 1
    // and 0; the last, 4095 and 4101, has both bits set: 3 - 2 - 1 = 0.
    const int entry = 3 - 2 * (c.y & 1) - (c.x & 1);
    EXPECT_EQ(getBlock8x8[entry], c.luma) << c.x << "," << c.y;
    EXPECT_EQ(getBlock8x4[entry], c.field) << c.x << "," << c.y;
    EXPECT_EQ(getBlock4x4[entry], c.chroma) << c.x << "," << c.y;
    EXPECT_EQ(getBlock16x16[entry], c.luma16) << c.x << "," << c.y;
    EXPECT_EQ(getChroma8x8[entry], c.chroma8) << c.x << "," << c.y;
  }
}

TEST(FetchTables, DiagonalEntryOfTheLumaTable) {
  // Flat 200 gives 200; above 0, 0 and current 0, 1 give 1, which a rounded
  // four-sample mean would make 0.
  uint8_t flat[16 * 10];
  std::memset(flat, 200, sizeof flat);
  uint8_t dst[64];
  // Entry 0 is the diagonal, so the origin is moved one line down and one column in to leave it
  // its upper and left neighbours.
  getBlock8x8[0](flat + 16 + 1, dst, 16, 8);
  for (uint8_t v : dst) EXPECT_EQ(v, 200);
  CheckEveryPosition({"getBlock8x8[0]", getBlock8x8[0], 8, 8, Position::kHalfXY}, {0, 0, 0, 1, 1}, 16, 8);
}

// ---------------------------------------------------------------------------
// Average of two blocks

struct AverageKernel {
  // The function takes the destination first, then two packed blocks of 8 bytes per line; the
  // pitch applies to the destination only.
  const char* name;
  Block8x8Inter_fn fn;
};

void PrintTo(const AverageKernel& k, std::ostream* os) { *os << k.name; }

class TwoBlockAverage : public testing::TestWithParam<AverageKernel> {};

TEST_P(TwoBlockAverage, RoundsUpAndWritesEightLines) {
  const struct {
    uint8_t a, b, expected;
  } cases[] = {{0, 1, 1}, {254, 255, 255}, {0, 255, 128}, {100, 100, 100}, {255, 255, 255}, {0, 0, 0}, {3, 8, 6}};
  const int n = sizeof cases / sizeof cases[0];
  for (int pitch : {8, 24}) {
    for (bool before : {false, true}) {
      // Both inputs start on 16-byte boundaries, as the callers keep them.
      GuardBuffer first(64, before), second(64, before);
      for (int i = 0; i < 64; ++i) {
        first.data()[i] = cases[(i + i / 8) % n].a;
        second.data()[i] = cases[(i + i / 8) % n].b;
      }
      GuardedPlane dst(0, 7, 0, 7, pitch, before);
      dst.Fill([](int, int) { return 0xEE; });
      GetParam().fn(dst.origin(), first.data(), second.data(), pitch);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(dst.at(i / 8, i % 8), cases[(i + i / 8) % n].expected) << i;
      // With a pitch of 8, column 8 would be the first sample of the next line. Only the wider
      // pitch has a gap that must keep its fill value.
      if (pitch > 8) {
        EXPECT_EQ(dst.at(2, 8), 0xEE);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, TwoBlockAverage, testing::Values(AverageKernel{"C_Block8x8Inter", C_Block8x8Inter}),
                         [](const testing::TestParamInfo<AverageKernel>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(SSE2, TwoBlockAverage, testing::Values(AverageKernel{"SSE2_Block8x8Inter", SSE2_Block8x8Inter}),
                         [](const testing::TestParamInfo<AverageKernel>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Error twins

struct ErrorTwin {
  // Pairs a predictor with the function that returns the sum of absolute differences between a
  // block and that same prediction. The test gets its reference from predict, so both must
  // describe the same position and filter.
  const char* name;
  GetInter8x8_x_y_fn predict;
  GetInter8x8_x_y_E_fn error;
  // Inclusive and relative to the block's origin. A 6-tap filter reads three samples before and
  // two after its own, so columns 0 to 7 need -3 to 9.
  int first_line, last_line, first_col, last_col;  // source footprint
};

void PrintTo(const ErrorTwin& t, std::ostream* os) { *os << t.name; }

class PredictionError : public testing::TestWithParam<ErrorTwin> {};

TEST_P(PredictionError, SumsAbsoluteDifferencesToTheTwinsPrediction) {
  const ErrorTwin& t = GetParam();
  const int pitch = 24;
  std::vector<uint8_t> src(pitch * 16);
  for (size_t i = 0; i < src.size(); ++i) src[i] = Pattern(static_cast<int>(i / pitch), static_cast<int>(i % pitch));
  const uint8_t* origin = src.data() + 4 * pitch + 4;
  // The pitch is 16 but only eight columns of a line are filled; the rest stays uninitialised and
  // must not be read.
  uint8_t pred[16 * 8];
  t.predict(origin, pred, pitch, 16);
  EXPECT_EQ(t.error(origin, pred, pitch, 16), 0) << "a block equal to the prediction";

  // Known deviations: +5 at one sample, -3 at another, +/-1 everywhere else.
  uint8_t block[16 * 8];
  int expected = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int p = pred[r * 16 + c];
      // Dark predictions are raised and bright ones lowered, so p + d stays within a byte. Both
      // signs can occur, and the expected sum adds magnitudes: 62 samples of 1, plus 5 and 3, make
      // 70.
      int d = p < 128 ? 1 : -1;
      if (r == 2 && c == 5) d = p < 128 ? 5 : -5;
      if (r == 7 && c == 0) d = p < 128 ? 3 : -3;
      block[r * 16 + c] = static_cast<uint8_t>(p + d);
      expected += d < 0 ? -d : d;
    }
  EXPECT_EQ(t.error(origin, block, pitch, 16), expected);

  // The extreme: every difference 255.
  std::vector<uint8_t> zero(pitch * 16, 0);
  uint8_t white[64];
  std::memset(white, 255, sizeof white);
  // A zero source predicts 0 under every filter here, since the rounding terms alone never reach
  // 1. The sum is 16320.
  EXPECT_EQ(t.error(zero.data() + 4 * pitch + 4, white, pitch, 8), 64 * 255);
}

TEST_P(PredictionError, ReadsOnlyItsFootprint) {
  const ErrorTwin& t = GetParam();
  for (bool before : {false, true}) {
    GuardedPlane src(t.first_line, t.last_line, t.first_col, t.last_col, 32, before);
    src.Fill([](int, int) { return 90; });
    GuardedPlane block(0, 7, 0, 7, 16, before);
    block.Fill([](int, int) { return 92; });
    // The filters keep a flat 90, so the block of 92 differs by 2 at 64 samples, which makes 128
    // for every twin.
    EXPECT_EQ(t.error(src.origin(), block.origin(), 32, 16), 128);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Portable, PredictionError,
    testing::Values(ErrorTwin{"C_Copy8x8NA_E", C_Copy8x8NA, C_Copy8x8NA_E, 0, 7, 0, 7},
                    ErrorTwin{"C_GetInter8x8_x_E", C_GetInter8x8_x, C_GetInter8x8_x_E, 0, 7, -1, 7},
                    ErrorTwin{"C_GetInter8x8_y_E", C_GetInter8x8_y, C_GetInter8x8_y_E, -1, 7, 0, 7},
                    ErrorTwin{"C_GetInter8x8_x_y_E", C_GetInter8x8_x_y, C_GetInter8x8_x_y_E, -1, 7, -1, 7},
                    ErrorTwin{"C_GetInter8x8_x_E6", C_GetInter8x8_x6, C_GetInter8x8_x_E6, 0, 7, -3, 9},
                    ErrorTwin{"C_GetInter8x8_y_E6", C_GetInter8x8_y6, C_GetInter8x8_y_E6, -3, 9, 0, 7},
                    ErrorTwin{"C_GetInter8x8_x_y_E6", C_GetInter8x8_x_y6, C_GetInter8x8_x_y_E6, -3, 9, -3, 9}),
    [](const testing::TestParamInfo<ErrorTwin>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// 6-tap family

TEST(SixTap, HorizontalSampleOfSixTaps) {
  // p[-3] .. p[2], taps 1 -5 20 20 -5 1, + 16, >> 5 (arithmetic), clamped.
  const struct {
    // Index 3 is the sample passed to GetInterX, so the result lies halfway between p[2] and p[3].
    // The taps add up to 32, which is why a flat row keeps its value after the shift by 5.
    uint8_t p[6];
    int expected;
  } cases[] = {
      {{77, 77, 77, 77, 77, 77}, 77},
      {{0, 0, 0, 100, 0, 0}, 63},     // 2016 >> 5
      {{0, 0, 100, 0, 0, 0}, 63},
      {{100, 0, 0, 0, 0, 0}, 3},      // 116 >> 5
      {{0, 0, 0, 0, 0, 255}, 8},      // 271 >> 5
      {{0, 0, 0, 0, 100, 0}, 0},      // -484 >> 5 = -16, clamped
      {{0, 255, 0, 0, 0, 0}, 0},      // -1259 >> 5 = -40, clamped
      {{0, 0, 255, 255, 0, 0}, 255},  // 10216 >> 5 = 319, clamped
      {{10, 20, 30, 40, 50, 60}, 35}, // 1136 >> 5
      {{255, 0, 255, 255, 0, 255}, 255},  // 10726 >> 5 = 335, clamped
      {{0, 255, 255, 255, 255, 0}, 239},  // 7666 >> 5
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetInterX(c.p + 3), c.expected) << int{c.p[0]} << " " << int{c.p[1]} << " " << int{c.p[2]} << " "
                                              << int{c.p[3]} << " " << int{c.p[4]} << " " << int{c.p[5]};
  }
}

TEST(SixTap, VerticalSampleUsesTheSameTapsDownAColumn) {
  const int pitch = 5;
  // Input sets taken from the horizontal test, so the same results are expected when they stand in
  // a column.
  const uint8_t columns[][6] = {{0, 0, 0, 100, 0, 0}, {10, 20, 30, 40, 50, 60}, {0, 0, 0, 0, 100, 0}, {100, 0, 0, 0, 0, 0}};
  const int expected[] = {63, 35, 0, 3};
  for (int k = 0; k < 4; ++k) {
    uint8_t plane[6 * pitch];
    // The other columns hold 99, so a filter that steps sideways or uses a wrong pitch picks up
    // foreign values.
    std::memset(plane, 99, sizeof plane);
    for (int r = 0; r < 6; ++r) plane[r * pitch + 2] = columns[k][r];
    EXPECT_EQ(GetInterY(plane + 3 * pitch + 2, pitch), expected[k]) << k;
  }
}

TEST(SixTap, HalfHalfSampleCombinesFourSamplesTwoHAndTwoV) {
  const int pitch = 16;
  // A horizontal ramp of 10 per column; between columns 4 and 5 both H are
  // 1456 >> 5 = 45 and the columns' V are 40 and 50.
  std::vector<uint8_t> ramp(pitch * 12);
  // The largest value is 150 in column 15, so the ramp does not wrap. Columns are constant
  // downwards, which is why their vertical results equal the samples.
  for (int i = 0; i < pitch * 12; ++i) ramp[i] = static_cast<uint8_t>(10 * (i % pitch));
  // At column 5: (2*40 + 2*50 + 2*45 + 40 + 50 + 4) >> 3 = 364 >> 3 = 45.
  EXPECT_EQ(GetInterXY(ramp.data() + 6 * pitch + 5, pitch), 45);

  // An impulse of 64 at the sample itself: the current line's H and the own
  // column's V are 40 each, the line above and column -1 see nothing:
  // (64 + 40 + 40 + 4) >> 3 = 18.
  std::vector<uint8_t> impulse(pitch * 12, 0);
  impulse[6 * pitch + 5] = 64;
  EXPECT_EQ(GetInterXY(impulse.data() + 6 * pitch + 5, pitch), 18);

  // The eight terms have equal weight, so a flat area is kept: (8 * 213 + 4) >> 3 = 213.
  std::vector<uint8_t> flat(pitch * 12, 213);
  EXPECT_EQ(GetInterXY(flat.data() + 6 * pitch + 5, pitch), 213);
}

TEST(SixTap, WeightedSumIsNeitherRoundedNorClamped) {
  const uint8_t p[4] = {1, 2, 3, 4};
  // The pointer is to the third of the four samples: the weights apply to p[-2] to p[1] in order,
  // giving 131.
  EXPECT_EQ(InterS(p + 2, 1, -5, 20, 20), 1 - 10 + 60 + 80);
  const uint8_t w[4] = {255, 255, 255, 255};
  // The sum goes far beyond 16 bits and below zero in the next check, so it must be kept in a
  // signed int until the caller rounds it.
  EXPECT_EQ(InterS(w + 2, 1000, 0, 0, 0), 255000);
  EXPECT_EQ(InterS(w + 2, 0, -7, 0, -9), -16 * 255);
}

struct SixTapBlock {
  const char* name;
  GetInter8x8_x_y_fn fn;
  // Not only bounds for the guarded plane: a zero in first_line or first_col also tells the test
  // which filter the block uses.
  int first_line, last_line, first_col, last_col;  // source footprint
};

void PrintTo(const SixTapBlock& k, std::ostream* os) { *os << k.name; }

class SixTapBlocks : public testing::TestWithParam<SixTapBlock> {};

TEST_P(SixTapBlocks, EverySampleIsTheSingleSampleOperation) {
  const SixTapBlock& k = GetParam();
  for (bool before : {false, true}) {
    GuardedPlane src(k.first_line, k.last_line, k.first_col, k.last_col, 32, before);
    // The square makes the step between columns change, so the samples are no plain ramp. Masking
    // brings negative lines into byte range: line -3, column 0 gives -148, which becomes 108.
    src.Fill([](int line, int col) { return (line * 53 + col * col * 7 + 11) & 0xFF; });
    GuardedPlane dst(0, 7, 0, 7, 16, before);
    k.fn(src.origin(), dst.origin(), 32, 16);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const uint8_t* p = &src.at(r, c);
        // No lines above means the horizontal filter, no columns to the left the vertical one, and
        // both the combined one. The block is thereby tied to the single-sample functions, whose
        // values the SixTap tests fix by number.
        const int expected = k.first_line == 0 ? GetInterX(p) : k.first_col == 0 ? GetInterY(p, 32) : GetInterXY(p, 32);
        EXPECT_EQ(dst.at(r, c), expected) << k.name << " " << r << "," << c;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, SixTapBlocks,
                         testing::Values(SixTapBlock{"C_GetInter8x8_x6", C_GetInter8x8_x6, 0, 7, -3, 9},
                                         SixTapBlock{"C_GetInter8x8_y6", C_GetInter8x8_y6, -3, 9, 0, 7},
                                         SixTapBlock{"C_GetInter8x8_x_y6", C_GetInter8x8_x_y6, -3, 9, -3, 9}),
                         [](const testing::TestParamInfo<SixTapBlock>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace halfpel_kernels_test
