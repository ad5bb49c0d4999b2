// Deblocking: the edge and mosquito kernels, the two block schedules, the
// R-frame refresh gate, the per-block filter and the edge-line mirroring.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/deblock_kernels.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/deblock_avx2.h"
#include "Lib/x86/deblock_edges_avx2.h"
#include "Lib/x86/deblock_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"

namespace {

// ---------------------------------------------------------------------------
// Edge kernels, parameterised by the kernel forms under test.

struct EdgeKernels {
  const char* name;
  FilterVert_fn vert;
  FilterHoriz_fn horiz;
  FilterDemosquito_fn demosquito;
  bool avx2 = false;  // runs only on a processor with AVX2
};

void PrintTo(const EdgeKernels& k, std::ostream* os) { *os << k.name; }

const EdgeKernels kPortable{"C", &C_FilterVert, &C_FilterHoriz, &C_FilterDemosquito};
const EdgeKernels kSSE2{"SSE2", &SSE2_FilterVert, &SSE2_FilterHoriz, &SSE2_FilterDemosquito};
const EdgeKernels kAVX2{"AVX2", &AVX2_FilterVert, &AVX2_FilterHoriz, &AVX2_FilterDemosquito, true};

// The forms of a parameter this processor can run; the others are skipped.
bool FormRunsHere(const EdgeKernels& k) {
  return !k.avx2 || (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuAVX2) != 0;
}

// One line across an edge: p5 p4 p3 p2 p1 p0 | q0 q1 q2 q3 q4 q5.
using Line = std::array<int, 12>;

struct EdgeCase {
  const char* what;
  int strength, noStrong, outer;
  Line in, out;
};

const EdgeCase kEdgeCases[] = {
    // Activity limit: beta of strength 4 is 3.
    {"|q0-q1| = beta+1 leaves the line", 4, 0, 1,
     {100, 100, 100, 100, 100, 100, 104, 108, 108, 108, 108, 108},
     {100, 100, 100, 100, 100, 100, 104, 108, 108, 108, 108, 108}},
    {"|p0-p1| = beta+1 leaves the line", 4, 0, 1,
     {96, 96, 96, 96, 96, 100, 104, 104, 104, 104, 104, 104},
     {96, 96, 96, 96, 96, 100, 104, 104, 104, 104, 104, 104}},
    {"|q0-q1| = beta filters (strong, outer)", 4, 0, 1,
     {100, 100, 100, 100, 100, 100, 104, 107, 107, 107, 107, 107},
     {100, 100, 100, 101, 101, 102, 104, 105, 106, 107, 107, 107}},
    {"outer 0 keeps p2 and q2", 4, 0, 0,
     {100, 100, 100, 100, 100, 100, 104, 107, 107, 107, 107, 107},
     {100, 100, 100, 100, 101, 102, 104, 105, 107, 107, 107, 107}},
    {"no-strong flag takes the clipped branch", 4, 1, 1,
     {100, 100, 100, 100, 100, 100, 104, 107, 107, 107, 107, 107},
     {100, 100, 100, 100, 100, 101, 103, 107, 107, 107, 107, 107}},
    // Strong smoothing needs 2 <= |q0 - p0| < 3s (12 at strength 4).
    {"|q0-p0| = 3s is not strong", 4, 0, 1,
     {100, 100, 100, 100, 100, 100, 112, 112, 112, 112, 112, 112},
     {100, 100, 100, 100, 100, 105, 107, 112, 112, 112, 112, 112}},
    {"|q0-p0| = 3s-1 is strong", 4, 0, 0,
     {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111},
     {100, 100, 100, 100, 103, 104, 107, 108, 111, 111, 111, 111}},
    {"strength 3 (beta 0) smooths exactly flat sides", 3, 0, 0,
     {100, 100, 100, 100, 100, 100, 102, 102, 102, 102, 102, 102},
     {100, 100, 100, 100, 101, 101, 101, 101, 102, 102, 102, 102}},
    {"strength 2 skips p1 != p0", 2, 0, 0,
     {100, 100, 100, 100, 101, 100, 102, 102, 102, 102, 102, 102},
     {100, 100, 100, 100, 101, 100, 102, 102, 102, 102, 102, 102}},
    {"negative delta rounds towards minus infinity", 3, 0, 0,
     {110, 110, 110, 110, 110, 110, 100, 100, 100, 100, 100, 100},
     {110, 110, 110, 110, 110, 106, 104, 100, 100, 100, 100, 100}},
    // p1 / q1 corrections clipped to the class-2 limit (2 at strength 9).
    {"p1 and q1 corrections clip", 9, 1, 1,
     {100, 100, 100, 100, 92, 100, 110, 118, 110, 110, 110, 110},
     {100, 100, 100, 100, 94, 102, 108, 116, 110, 110, 110, 110}},
    {"small corrections pass", 9, 1, 0,
     {94, 94, 94, 94, 96, 100, 110, 114, 116, 116, 116, 116},
     {94, 94, 94, 94, 97, 103, 107, 113, 116, 116, 116, 116}},
    // Strengths 12..15: only p0 and q0 move, tc from the shortened flat runs.
    {"strength 12 limits the step to tc 9", 12, 0, 1,
     {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140},
     {100, 100, 100, 100, 100, 109, 131, 140, 140, 140, 140, 140}},
    {"strength 12 never examines q5", 12, 0, 1,
     {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 0},
     {100, 100, 100, 100, 100, 109, 131, 140, 140, 140, 140, 0}},
    {"strength 12 with a short p run", 12, 0, 1,
     {100, 100, 100, 50, 100, 100, 140, 140, 140, 140, 140, 140},
     {100, 100, 100, 50, 100, 107, 133, 140, 140, 140, 140, 140}},
    {"strength 12 leaves p1 and q1", 12, 0, 1,
     {100, 100, 100, 100, 96, 100, 110, 106, 110, 110, 110, 110},
     {100, 100, 100, 100, 96, 104, 106, 106, 110, 110, 110, 110}},
    {"strength 15 uses clip 8 and run limit 4", 15, 0, 1,
     {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140},
     {100, 100, 100, 100, 100, 112, 128, 140, 140, 140, 140, 140}},
    {"p0 + d saturates at 255", 15, 0, 1,
     {255, 255, 255, 255, 255, 255, 255, 241, 255, 255, 255, 255},
     {255, 255, 255, 255, 255, 255, 253, 241, 255, 255, 255, 255}},
    {"strength 16 is clamped to 15", 16, 0, 1,
     {100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140},
     {100, 100, 100, 100, 100, 112, 128, 140, 140, 140, 140, 140}},
};

// A 16x16 area whose vertical edge sits at column 8 (FilterVert) or whose
// horizontal edge sits at row 8 (FilterHoriz), each of the 8 lines a copy
// of `line`; everything else a marker value that must survive.
class EdgeKernelTest : public ::testing::TestWithParam<EdgeKernels> {
 protected:
  void SetUp() override {
    if (!FormRunsHere(GetParam())) GTEST_SKIP() << GetParam().name << " needs a processor feature this one lacks";
  }
  static constexpr int kPitch = 24;
  static constexpr uint8_t kMarker = 77;

  // Runs one kernel over 8 lines: line r gets lines[r]; returns each line.
  std::vector<Line> RunVert(const std::vector<Line>& lines, int s, int noStrong, int outer) {
    std::vector<uint8_t> area(kPitch * 12, kMarker);
    uint8_t* edge = area.data() + 2 * kPitch + 8;
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 12; ++i) edge[r * kPitch + i - 6] = static_cast<uint8_t>(lines[r][i]);
    GetParam().vert(edge, kPitch, s, noStrong, 0, outer);
    std::vector<Line> out(8);
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 12; ++i) out[r][i] = edge[r * kPitch + i - 6];
    CheckMarkersVert(area);
    return out;
  }

  std::vector<Line> RunHoriz(const std::vector<Line>& lines, int s, int noStrong, int outer) {
    std::vector<uint8_t> area(kPitch * 16, kMarker);
    uint8_t* edge = area.data() + 8 * kPitch + 4;
    for (int c = 0; c < 8; ++c)
      for (int i = 0; i < 12; ++i) edge[(i - 6) * kPitch + c] = static_cast<uint8_t>(lines[c][i]);
    GetParam().horiz(edge, kPitch, s, noStrong, 0, outer);
    std::vector<Line> out(8);
    for (int c = 0; c < 8; ++c)
      for (int i = 0; i < 12; ++i) out[c][i] = edge[(i - 6) * kPitch + c];
    // Columns outside 4..11 keep the marker.
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < kPitch; ++c)
        if (c < 4 || c >= 12 || r < 2 || r >= 14) {
          EXPECT_EQ(area[r * kPitch + c], kMarker) << r << "," << c;
        }
    return out;
  }

  static void CheckMarkersVert(const std::vector<uint8_t>& area) {
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < kPitch; ++c)
        if (r < 2 || r >= 10 || c < 2 || c >= 14) {
          EXPECT_EQ(area[r * kPitch + c], kMarker) << r << "," << c;
        }
  }
};

TEST_P(EdgeKernelTest, VerticalEdgeExamples) {
  for (const EdgeCase& c : kEdgeCases) {
    const auto out = RunVert(std::vector<Line>(8, c.in), c.strength, c.noStrong, c.outer);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(out[r], c.out) << c.what << " row " << r;
  }
}

TEST_P(EdgeKernelTest, HorizontalEdgeExamples) {
  for (const EdgeCase& c : kEdgeCases) {
    const auto out = RunHoriz(std::vector<Line>(8, c.in), c.strength, c.noStrong, c.outer);
    for (int col = 0; col < 8; ++col) EXPECT_EQ(out[col], c.out) << c.what << " column " << col;
  }
}

TEST_P(EdgeKernelTest, LinesAreFilteredIndependently) {
  // Eight different cases of one strength in one call give each line its own
  // result, whatever its neighbours do.
  std::vector<Line> in, expected;
  for (const EdgeCase& c : kEdgeCases) {
    if (c.strength == 4 && c.noStrong == 0 && c.outer == 1) {
      in.push_back(c.in);
      expected.push_back(c.out);
    }
  }
  ASSERT_GE(in.size(), 3u);
  while (in.size() < 8) {
    in.push_back(in[in.size() % 3]);
    expected.push_back(expected[expected.size() % 3]);
  }
  EXPECT_EQ(RunVert(in, 4, 0, 1), expected);
  EXPECT_EQ(RunHoriz(in, 4, 0, 1), expected);
}

TEST_P(EdgeKernelTest, VerticalAndHorizontalAgreeOnRandomLines) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Line> lines(8);
    const int base = static_cast<int>(rng() % 256);
    const int spread = 1 + static_cast<int>(rng() % 24);
    for (Line& l : lines)
      for (int& v : l) v = std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255);
    const int s = static_cast<int>(rng() % 16), outer = static_cast<int>(rng() % 2), ns = static_cast<int>(rng() % 2);
    ASSERT_EQ(RunVert(lines, s, ns, outer), RunHoriz(lines, s, ns, outer)) << "trial " << trial;
  }
}

// Lines whose sides are flat with a little noise and a step at the edge, so
// that every branch of the rule is taken somewhere.
std::vector<Line> NearlyFlatLines(std::mt19937& rng) {
  std::vector<Line> lines(8);
  for (Line& l : lines) {
    const int left = static_cast<int>(rng() % 256), step = static_cast<int>(rng() % 41) - 20;
    const int noise = static_cast<int>(rng() % 4);
    for (int i = 0; i < 12; ++i) {
      const int jitter = noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
      l[i] = std::clamp((i < 6 ? left : left + step) + jitter, 0, 255);
    }
  }
  return lines;
}

TEST_P(EdgeKernelTest, StrengthSixteenFiltersAsFifteen) {
  // The zeroed-block index 16 has no entry of its own in the tables: every
  // form filters it as 15, so encoder and decoders agree whichever runs.
  std::mt19937 rng(16);
  int changed = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::vector<Line> lines = NearlyFlatLines(rng);
    const int outer = trial % 2, ns = (trial / 2) % 2;
    const auto at15 = RunVert(lines, 15, ns, outer);
    ASSERT_EQ(RunVert(lines, 16, ns, outer), at15) << "trial " << trial;
    ASSERT_EQ(RunHoriz(lines, 16, ns, outer), at15) << "trial " << trial;
    changed += at15 != lines;
  }
  EXPECT_GT(changed, 50) << "the lines hardly exercise the filter";
}

TEST_P(EdgeKernelTest, OuterPixelsMoveOnlyUnderTheStrongFilter) {
  // p2 and q2 (positions 3 and 8) change only with flag2 set and the strong
  // filter allowed (flag 0, strengths below 12).
  std::mt19937 rng(22);
  int moved = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<Line> lines = NearlyFlatLines(rng);
    const int s = static_cast<int>(rng() % 16), ns = static_cast<int>(rng() % 2), outer = static_cast<int>(rng() % 2);
    const auto out = RunVert(lines, s, ns, outer);
    for (int r = 0; r < 8; ++r) {
      const bool may_move = outer != 0 && ns == 0 && s < 12;
      if (!may_move) {
        ASSERT_EQ(out[r][3], lines[r][3]) << "trial " << trial << " row " << r;
        ASSERT_EQ(out[r][8], lines[r][8]) << "trial " << trial << " row " << r;
      }
      moved += out[r][3] != lines[r][3] || out[r][8] != lines[r][8];
      // Nothing beyond p2 and q2 ever changes.
      for (int i : {0, 1, 2, 9, 10, 11}) ASSERT_EQ(out[r][i], lines[r][i]) << "trial " << trial;
    }
  }
  EXPECT_GT(moved, 0) << "no line took the strong filter with flag2";
}

// Mosquito filter: 10x10 window, threshold, block in a plane.
class MosquitoTest : public ::testing::TestWithParam<EdgeKernels> {
 protected:
  void SetUp() override {
    if (!FormRunsHere(GetParam())) GTEST_SKIP() << GetParam().name << " needs a processor feature this one lacks";
  }
  static constexpr int kPitch = 12;
  static constexpr uint8_t kPlaneValue = 7;

  // Returns the 8x8 block after filtering; checks the plane around it.
  std::array<std::array<int, 8>, 8> Run(const std::array<uint8_t, 100>& window, int threshold) {
    alignas(16) uint8_t w[112] = {};
    std::memcpy(w, window.data(), 100);
    std::vector<uint8_t> plane(kPitch * 10, kPlaneValue);
    uint8_t* block = plane.data() + kPitch + 2;
    GetParam().demosquito(w, threshold, block, kPitch);
    std::array<std::array<int, 8>, 8> out{};
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < kPitch; ++c) {
        const bool inside = r >= 1 && r <= 8 && c >= 2 && c <= 9;
        if (inside)
          out[r - 1][c - 2] = plane[r * kPitch + c];
        else
          EXPECT_EQ(plane[r * kPitch + c], kPlaneValue) << r << "," << c;
      }
    return out;
  }
};

// Checkerboard of 100 and 101 with a spike in the top-left ring corner.
std::array<uint8_t, 100> CheckerWithSpike(int spike) {
  std::array<uint8_t, 100> w{};
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) w[r * 10 + c] = static_cast<uint8_t>(100 + ((r + c) & 1));
  w[0] = static_cast<uint8_t>(spike);
  return w;
}

TEST_P(MosquitoTest, RangeBelowThresholdLeavesTheBlock) {
  const auto out = Run(CheckerWithSpike(107), 8);  // range 7 = T - 1
  for (const auto& row : out)
    for (int v : row) EXPECT_EQ(v, kPlaneValue);
}

TEST_P(MosquitoTest, RangeAtThresholdFiltersFlatNeighbourhoods) {
  // Range 8 = T: the spike is the only high pixel, so every block pixel but
  // the top-left (whose neighbourhood holds the spike) is filtered. With
  // rounding +7, a 101 surrounded by four 100s and four 101s gives
  // (404 + 800 + 404 + 7) >> 4 = 100 (with +8 it would stay 101).
  const auto out = Run(CheckerWithSpike(108), 8);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[r][x], (r == 0 && x == 0) ? kPlaneValue : 100) << r << "," << x;
}

TEST_P(MosquitoTest, ChangeIsLimitedToAQuarterOfTheThreshold) {
  // Columns: window 0..4 = 0, 5 = 200, 6..9 = 240; mid 120.
  std::array<uint8_t, 100> w{};
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) w[r * 10 + c] = static_cast<uint8_t>(c <= 4 ? 0 : (c == 5 ? 200 : 240));
  // Block column 5 (window column 6): (880 + 1840 + 960 + 7) >> 4 = 230.
  const int expect16[8] = {0, 0, 0, kPlaneValue, kPlaneValue, 236, 240, 240};
  const int expect64[8] = {0, 0, 0, kPlaneValue, kPlaneValue, 230, 240, 240};
  const auto out16 = Run(w, 16);
  const auto out64 = Run(w, 64);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(out16[r][x], expect16[x]) << "T 16 " << r << "," << x;
      EXPECT_EQ(out64[r][x], expect64[x]) << "T 64 " << r << "," << x;
    }
}

TEST_P(MosquitoTest, UniformWindow) {
  std::array<uint8_t, 100> w{};
  w.fill(77);
  for (const auto& row : Run(w, 2))
    for (int v : row) EXPECT_EQ(v, kPlaneValue);  // range 0 < T: nothing written
  for (const auto& row : Run(w, 0))
    for (int v : row) EXPECT_EQ(v, 77);  // processed: (16c + 7) >> 4 = c
}

INSTANTIATE_TEST_SUITE_P(Kernels, EdgeKernelTest, ::testing::Values(kPortable, kSSE2, kAVX2),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Kernels, MosquitoTest, ::testing::Values(kPortable, kSSE2, kAVX2),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The library operations without a slot.

TEST(EdgeLoop, EqualsTheSlotKernelsWithBothClassesTwo) {
  std::mt19937 rng(81);
  constexpr int kPitch = 20;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> a(kPitch * 20);
    const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 30);
    for (uint8_t& v : a) v = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
    std::vector<uint8_t> b = a;
    const int s = static_cast<int>(rng() % 16), ns = static_cast<int>(rng() % 2), outer = static_cast<int>(rng() % 2);
    const bool horizontal = trial & 1;
    uint8_t* ea = a.data() + 8 * kPitch + 8;
    uint8_t* eb = b.data() + 8 * kPitch + 8;
    C_EdgeLoop(ea, s, ns, 2, 2, 0, horizontal ? 1 : 0, kPitch, outer);
    if (horizontal)
      C_FilterHoriz(eb, kPitch, s, ns, 0, outer);
    else
      C_FilterVert(eb, kPitch, s, ns, 0, outer);
    ASSERT_EQ(a, b) << "trial " << trial;
  }
}

TEST(EdgeLoop, ClassesSelectClipsAndStrongSmoothing) {
  struct Case {
    const char* what;
    int s, noStrong, qClass, pClass, force;
    Line in, out;
  } cases[] = {
      {"both classes 0 and no force: untouched", 4, 0, 0, 0, 0,
       {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111},
       {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111}},
      {"force with classes 0: clipped branch, tc from the runs", 4, 0, 0, 0, 1,
       {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111},
       {100, 100, 100, 100, 100, 104, 107, 111, 111, 111, 111, 111}},
      {"classes 1 never smooth strongly", 4, 0, 1, 1, 0,
       {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111},
       {100, 100, 100, 100, 100, 104, 107, 111, 111, 111, 111, 111}},
      {"one class 2 allows strong smoothing", 4, 0, 2, 1, 0,
       {100, 100, 100, 100, 100, 100, 111, 111, 111, 111, 111, 111},
       {100, 100, 100, 100, 103, 104, 107, 108, 111, 111, 111, 111}},
      {"p1 clipped to the p class, q1 to the q class", 9, 1, 2, 1, 0,
       {100, 100, 100, 100, 92, 100, 110, 118, 110, 110, 110, 110},
       {100, 100, 100, 100, 93, 102, 108, 116, 110, 110, 110, 110}},
  };
  constexpr int kPitch = 16;
  for (const Case& c : cases) {
    std::vector<uint8_t> area(kPitch * 8, 0);
    uint8_t* edge = area.data() + 6;
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 12; ++i) edge[r * kPitch + i - 6] = static_cast<uint8_t>(c.in[i]);
    C_EdgeLoop(edge, c.s, c.noStrong, c.qClass, c.pClass, c.force, 0, kPitch, 0);
    for (int r = 0; r < 8; ++r) {
      Line got;
      for (int i = 0; i < 12; ++i) got[i] = edge[r * kPitch + i - 6];
      EXPECT_EQ(got, c.out) << c.what << " row " << r;
    }
  }
}

TEST(FixedEdgeSmoothing, OneFourteenOneOnBothSides) {
  constexpr int kPitch = 16;
  // p1 p0 | q0 q1 = 100 100 | 116 116: p0 = (116 + 1400 + 100 + 7) >> 4 = 101,
  // q0 = (100 + 1624 + 116 + 7) >> 4 = 115; p1 and q1 stay.
  std::vector<uint8_t> v(kPitch * 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < kPitch; ++c) v[r * kPitch + c] = c < 8 ? 100 : 116;
  FilterVertA(v.data() + 8, kPitch);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(v[r * kPitch + 6], 100);
    EXPECT_EQ(v[r * kPitch + 7], 101);
    EXPECT_EQ(v[r * kPitch + 8], 115);
    EXPECT_EQ(v[r * kPitch + 9], 116);
  }
  std::vector<uint8_t> h(kPitch * 16);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < kPitch; ++c) h[r * kPitch + c] = r < 8 ? 100 : 116;
  FilterHorizA(h.data() + 8 * kPitch + 4, kPitch);
  for (int c = 0; c < kPitch; ++c) {
    const bool in = c >= 4 && c < 12;
    EXPECT_EQ(h[7 * kPitch + c], in ? 101 : 100) << c;
    EXPECT_EQ(h[8 * kPitch + c], in ? 115 : 116) << c;
    EXPECT_EQ(h[6 * kPitch + c], 100);
    EXPECT_EQ(h[9 * kPitch + c], 116);
  }
}

// Across a horizontal edge and across a vertical one the smoothing is one
// rule: filtering an area's horizontal edge gives the transpose of filtering
// the transposed area's vertical edge. On random pixels every column differs,
// so a column taken for another, or a pixel read after it was changed, shows
// in one direction and not in the other.
TEST(FixedEdgeSmoothing, BothDirectionsAgreeOnTransposedAreas) {
  constexpr int kSize = 16;
  std::mt19937 rng(21);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> h(kSize * kSize), v(kSize * kSize);
    for (uint8_t& b : h) b = static_cast<uint8_t>(rng());
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) v[c * kSize + r] = h[r * kSize + c];
    FilterHorizA(h.data() + 8 * kSize + 4, kSize);
    FilterVertA(v.data() + 4 * kSize + 8, kSize);
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) ASSERT_EQ(h[r * kSize + c], v[c * kSize + r]) << "row " << r << " column " << c;
  }
}

// ---------------------------------------------------------------------------
// Recording kernels installed in the slots.

struct Call {
  enum Kind { kMosquito, kHoriz, kVert } kind;
  const uint8_t* at;
  int pitch;
  int value;  // strength, or threshold for the mosquito filter
  int outer;
  std::array<uint8_t, 100> window;
  std::array<uint8_t, 4> edgePixels;  // p1 p0 q0 q1 of the first line at call time
};

std::vector<Call>* g_calls = nullptr;

void RecordMosquito(const uint8_t* window, int32_t threshold, uint8_t* block, int32_t pitch) {
  Call c{Call::kMosquito, block, pitch, threshold, 0, {}, {}};
  std::memcpy(c.window.data(), window, 100);
  g_calls->push_back(c);
}
// A block filtered where it lies: recorded with the window the filter reads
// from the plane at that moment.
void RecordMosquitoInPlace(uint8_t* block, int32_t threshold, int32_t pitch) {
  alignas(16) uint8_t window[112];
  C_Get10x10Block(window, block, pitch);
  RecordMosquito(window, threshold, block, pitch);
}
void RecordHoriz(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong, int32_t unused, int32_t outer) {
  EXPECT_EQ(noStrong, 0);
  EXPECT_EQ(unused, 0);
  g_calls->push_back({Call::kHoriz, edge, pitch, s, outer, {}, {edge[-2 * pitch], edge[-pitch], edge[0], edge[pitch]}});
}
void RecordVert(uint8_t* edge, int32_t pitch, int32_t s, int32_t noStrong, int32_t unused, int32_t outer) {
  EXPECT_EQ(noStrong, 0);
  EXPECT_EQ(unused, 0);
  g_calls->push_back({Call::kVert, edge, pitch, s, outer, {}, {edge[-2], edge[-1], edge[0], edge[1]}});
}

class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {FilterDemosquito, FilterHoriz, FilterVert, FilterDemosquitoInPlace};
    FilterDemosquito = &RecordMosquito;
    FilterDemosquitoInPlace = &RecordMosquitoInPlace;
    FilterHoriz = &RecordHoriz;
    FilterVert = &RecordVert;
    g_calls = &calls_;
  }
  void TearDown() override {
    FilterDemosquito = std::get<0>(saved_);
    FilterHoriz = std::get<1>(saved_);
    FilterVert = std::get<2>(saved_);
    FilterDemosquitoInPlace = std::get<3>(saved_);
    g_calls = nullptr;
  }
  std::vector<Call> Take() { return std::exchange(calls_, {}); }

  std::vector<Call> calls_;
  std::tuple<FilterDemosquito_fn, FilterHoriz_fn, FilterVert_fn, FilterDemosquitoInPlace_fn> saved_;
};

// A plane of bpr x rows blocks with `margin` lines above and below.
struct Plane {
  Plane(int bpr_, int rows_, int margin_ = 16) : bpr(bpr_), rows(rows_), margin(margin_) {
    buf.assign(static_cast<size_t>(width()) * (8 * rows + 2 * margin), 0);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 37 % 251);
  }
  int width() const { return 8 * bpr; }
  uint8_t* origin() { return buf.data() + static_cast<size_t>(margin) * width(); }
  uint8_t* line(int l) { return origin() + static_cast<ptrdiff_t>(l) * width(); }
  uint8_t* block(int x, int y) { return line(8 * y) + 8 * x; }
  // Block (x, y) whose top-left pixel is p, in frame order; -1 if none.
  std::pair<int, int> BlockAt(const uint8_t* p) {
    const ptrdiff_t off = p - origin();
    if (off < 0 || off % 8 != 0) return {-1, -1};
    const int l = static_cast<int>(off / width()), c = static_cast<int>(off % width());
    if (l % 8 != 0) return {-1, -1};
    return {c / 8, l / 8};
  }

  int bpr, rows, margin;
  std::vector<uint8_t> buf;
};

std::vector<BlockDescriptor> Descriptors(int bpr, int rows, int plane, int q, uint8_t coded) {
  BlockDescriptor d{};
  d.Coded = coded;
  d.Plane = static_cast<uint8_t>(plane);
  d.QuantIndex = static_cast<uint8_t>(q);
  d.FrameOrder = 1;
  return std::vector<BlockDescriptor>(static_cast<size_t>(bpr) * rows, d);
}

// Visit orders of the residual decoder: luma by macroblock (left block
// column before right), chroma in raster order.
std::vector<std::pair<int, int>> MacroblockOrder(int bpr, int rows) {
  std::vector<std::pair<int, int>> v;
  for (int my = 0; my < rows / 2; ++my)
    for (int mx = 0; mx < bpr / 2; ++mx)
      for (auto [dx, dy] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) v.push_back({2 * mx + dx, 2 * my + dy});
  return v;
}
std::vector<std::pair<int, int>> RasterOrder(int bpr, int rows) {
  std::vector<std::pair<int, int>> v;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < bpr; ++x) v.push_back({x, y});
  return v;
}

using BlockList = std::vector<std::pair<int, int>>;

// Writes blocks in `order`, calling the schedule after each; returns, per
// written block, the blocks filtered at that moment (by their mosquito call).
template <typename Schedule>
std::vector<std::pair<std::pair<int, int>, BlockList>> Drive(Plane& p, std::vector<BlockDescriptor>& d,
                                                             const BlockList& order, std::vector<Call>& calls,
                                                             Schedule schedule) {
  std::vector<std::pair<std::pair<int, int>, BlockList>> log;
  for (auto [x, y] : order) {
    calls.clear();
    schedule(&d[static_cast<size_t>(y) * p.bpr + x], p.block(x, y), x, y);
    BlockList filtered;
    for (const Call& c : calls)
      if (c.kind == Call::kMosquito) filtered.push_back(p.BlockAt(c.at));
    if (!filtered.empty()) log.push_back({{x, y}, filtered});
  }
  return log;
}

TEST_F(Recorded, FilterBlockScheduleOnTwoMacroblocks) {
  Plane p(4, 2);
  auto d = Descriptors(4, 2, 0, 8, 1);
  auto log = Drive(p, d, MacroblockOrder(4, 2), calls_,
                   [&](BlockDescriptor* bd, uint8_t* px, int x, int y) { FilterBlock(bd, px, 4, 2, x, y); });
  const std::vector<std::pair<std::pair<int, int>, BlockList>> expected = {
      {{1, 1}, {{0, 0}, {0, 1}}},
      {{2, 1}, {{1, 0}, {1, 1}}},
      {{3, 1}, {{2, 0}, {3, 0}, {2, 1}, {3, 1}}},
  };
  EXPECT_EQ(log, expected);
}

TEST_F(Recorded, FilterBlockFiltersEveryBlockOnceAfterItsNeighbours) {
  for (auto [bpr, rows] : {std::pair{1, 1}, {2, 2}, {6, 4}, {4, 6}, {8, 2}, {2, 8}}) {
    for (int raster = 0; raster < 2; ++raster) {
      if (!raster && (bpr % 2 || rows % 2)) continue;
      Plane p(bpr, rows);
      auto d = Descriptors(bpr, rows, raster ? 1 : 0, 8, 1);
      const BlockList order = raster ? RasterOrder(bpr, rows) : MacroblockOrder(bpr, rows);
      std::vector<std::vector<int>> writtenAt(rows, std::vector<int>(bpr, -1));
      std::vector<std::vector<int>> filteredAt(rows, std::vector<int>(bpr, -1));
      int step = 0;
      for (auto [x, y] : order) {
        writtenAt[y][x] = step;
        calls_.clear();
        FilterBlock(&d[y * bpr + x], p.block(x, y), bpr, rows, x, y);
        for (const Call& c : calls_) {
          if (c.kind != Call::kMosquito) continue;
          auto [fx, fy] = p.BlockAt(c.at);
          ASSERT_GE(fx, 0);
          EXPECT_EQ(filteredAt[fy][fx], -1) << "block filtered twice " << fx << "," << fy;
          filteredAt[fy][fx] = step;
        }
        ++step;
      }
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < bpr; ++x) {
          EXPECT_GE(filteredAt[y][x], 0) << bpr << "x" << rows << " block " << x << "," << y << " never filtered";
          for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}})
            if (x + dx < bpr && y + dy < rows) {
              EXPECT_GE(filteredAt[y][x], writtenAt[y + dy][x + dx]) << "block " << x << "," << y;
            }
        }
    }
  }
}

// The schedule with the real filters, over planes whose blocks mix coded,
// uncoded, half-resolution, intra and field-order records (long uncoded runs
// too, as in P frames), against its plain statement: after each written
// block, every block whose right, lower and lower-right neighbours now exist
// is filtered by FilterBlockA, in raster order.
TEST(FilterBlockSchedule, EqualsFilteringEachBlockOnceItsNeighboursExist) {
  struct Case {
    int bpr, rows, plane;
    bool intraFrame;
    int codedPercent;
  } cases[] = {{8, 6, 0, false, 20}, {8, 6, 0, true, 60},  {6, 8, 0, false, 50}, {10, 4, 0, false, 10},
               {2, 2, 0, false, 50}, {4, 2, 0, true, 90},   {7, 5, 1, false, 30}, {5, 7, 2, false, 15},
               {3, 3, 1, true, 70},  {1, 4, 1, false, 50}, {4, 1, 2, false, 50}};
  std::mt19937 rng(89);
  for (const Case& c : cases) {
    for (int seed = 0; seed < 6; ++seed) {
      std::vector<BlockDescriptor> d(static_cast<size_t>(c.bpr) * c.rows);
      for (BlockDescriptor& b : d) {
        b = BlockDescriptor{};
        b.Plane = static_cast<uint8_t>(c.plane);
        b.Coded = static_cast<int>(rng() % 100) < c.codedPercent;
        b.HalfRes = rng() % 8 == 0;
        b.Intra = c.intraFrame || rng() % 4 == 0;
        b.FrameOrder = rng() % 3 != 0;
        b.QuantIndex = static_cast<uint8_t>(rng() % 17);
      }
      Plane scheduled(c.bpr, c.rows), plain(c.bpr, c.rows);
      for (size_t i = 0; i < scheduled.buf.size(); ++i) {
        // Smooth blocks a level step apart with mild noise: edges and rings
        // the filters change.
        const int line = static_cast<int>(i) / scheduled.width(), col = static_cast<int>(i) % scheduled.width();
        scheduled.buf[i] = static_cast<uint8_t>(80 + 7 * ((line / 8 + col / 8) % 5) + rng() % 4);
      }
      plain.buf = scheduled.buf;
      const bool byMacroblock = c.plane == 0 && c.bpr % 2 == 0 && c.rows % 2 == 0;
      const BlockList order = byMacroblock ? MacroblockOrder(c.bpr, c.rows) : RasterOrder(c.bpr, c.rows);
      std::vector<BlockDescriptor> d2 = d;
      std::vector<char> written(d.size(), 0), filtered(d.size(), 0);
      auto at = [&](int x, int y) { return static_cast<size_t>(y) * c.bpr + x; };
      auto exists = [&](int x, int y) { return x >= c.bpr || y >= c.rows || written[at(x, y)] != 0; };
      for (auto [x, y] : order) {
        FilterBlock(&d[at(x, y)], scheduled.block(x, y), c.bpr, c.rows, x, y, c.intraFrame);
        written[at(x, y)] = 1;
        for (int by = 0; by < c.rows; ++by)
          for (int bx = 0; bx < c.bpr; ++bx) {
            if (filtered[at(bx, by)] || !written[at(bx, by)]) continue;
            if (!exists(bx + 1, by) || !exists(bx, by + 1) || !exists(bx + 1, by + 1)) continue;
            FilterBlockA(&d2[at(bx, by)], plain.block(bx, by), c.bpr, c.rows, bx, by, c.intraFrame);
            filtered[at(bx, by)] = 1;
          }
      }
      ASSERT_TRUE(scheduled.buf == plain.buf) << c.bpr << "x" << c.rows << " plane " << c.plane << " intra "
                                              << c.intraFrame << " seed " << seed;
    }
  }
}

// An instance holding only what the refresh gate reads.
struct GateInstance {
  GateInstance(int w, int h, int chroma) : map(static_cast<size_t>(w / 16) * (h / 16), 0) {
    inst.Width = w;
    inst.Height = h;
    inst.ChromaFormat = chroma;
    inst.RefreshMap = map.data();
  }
  uint8_t& e(int mx, int my) { return map[static_cast<size_t>(mx) * (inst.Height / 16) + my]; }
  _CodecInstanceStruct inst{};
  std::vector<uint8_t> map;
};

TEST_F(Recorded, FilterBlockNewScheduleFiltersEachAllowedBlockOnce) {
  // Map all "refreshed earlier": every block outside the first and last
  // macroblock columns is allowed.
  struct Case {
    int w, h, plane, chroma;
  } cases[] = {{64, 64, 0, kChroma420}, {96, 32, 0, kChroma420}, {64, 64, 1, kChroma420},
               {64, 32, 2, kChroma422}, {80, 48, 0, kChroma420}};
  for (const Case& c : cases) {
    GateInstance gi(c.w, c.h, c.chroma);
    const int bpr = c.plane == 0 ? c.w / 8 : c.w / 16;
    const int rows = c.plane == 0 ? c.h / 8 : (c.chroma == kChroma420 ? c.h / 16 : c.h / 8);
    Plane p(bpr, rows);
    auto d = Descriptors(bpr, rows, c.plane, 8, 1);
    std::vector<std::vector<int>> count(rows, std::vector<int>(bpr, 0));
    const BlockList order = c.plane == 0 ? MacroblockOrder(bpr, rows) : RasterOrder(bpr, rows);
    for (auto [x, y] : order) {
      calls_.clear();
      FilterBlock_New(&gi.inst, &d[y * bpr + x], p.block(x, y), bpr, rows, x, y);
      for (const Call& call : calls_)
        if (call.kind == Call::kMosquito) {
          auto [fx, fy] = p.BlockAt(call.at);
          ASSERT_GE(fx, 0);
          ++count[fy][fx];
        }
    }
    const int mbw = c.w / 16;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < bpr; ++x) {
        const int mx = c.plane == 0 ? x / 2 : x;
        const bool interior = mx > 0 && mx < mbw - 1;
        EXPECT_EQ(count[y][x], interior ? 1 : 0) << c.w << "x" << c.h << " plane " << c.plane << " block " << x
                                                  << "," << y;
      }
  }
}

TEST_F(Recorded, FilterBlockNewOddChromaRowsLeaveTheLastThreeRows) {
  // 4:2:0, 80x80: chroma planes of 5 block rows; only rows 0 and 1 filtered.
  GateInstance gi(80, 80, kChroma420);
  const int bpr = 5, rows = 5;
  Plane p(bpr, rows);
  auto d = Descriptors(bpr, rows, 1, 8, 1);
  std::vector<int> perRow(rows, 0);
  for (auto [x, y] : RasterOrder(bpr, rows)) {
    calls_.clear();
    FilterBlock_New(&gi.inst, &d[y * bpr + x], p.block(x, y), bpr, rows, x, y);
    for (const Call& call : calls_)
      if (call.kind == Call::kMosquito) ++perRow[p.BlockAt(call.at).second];
  }
  EXPECT_EQ(perRow, (std::vector<int>{3, 3, 0, 0, 0}));
}

TEST_F(Recorded, FilterBlockNewOrderAtTheLastBlock) {
  // The last block (5, 3) of a 6x4-block plane filters (4,0), (4,1), then
  // (5,0), (5,1), then (4,2), (4,3), then (5,2), (5,3). The gate never
  // allows the last macroblock column, so the map is made wider than the
  // plane (12 macroblock columns) to open it for block columns 4 and 5.
  GateInstance gi(192, 32, kChroma420);
  const int bpr = 6, rows = 4;
  Plane p(bpr, rows);
  auto d = Descriptors(bpr, rows, 0, 8, 1);
  calls_.clear();
  FilterBlock_New(&gi.inst, &d[3 * bpr + 5], p.block(5, 3), bpr, rows, 5, 3);
  BlockList got;
  for (const Call& c : calls_)
    if (c.kind == Call::kMosquito) got.push_back(p.BlockAt(c.at));
  const BlockList expected = {{4, 0}, {4, 1}, {5, 0}, {5, 1}, {4, 2}, {4, 3}, {5, 2}, {5, 3}};
  EXPECT_EQ(got, expected);
  // Even rows never filter.
  calls_.clear();
  FilterBlock_New(&gi.inst, &d[2 * bpr + 5], p.block(5, 2), bpr, rows, 5, 2);
  EXPECT_TRUE(calls_.empty());
}

// ---------------------------------------------------------------------------
// Refresh gate truth table. Map of 4x3 macroblocks; the pattern gives rows
// above, current and below around the tested macroblock (centre character),
// '3' not refreshed, '1' refreshed now, '0' refreshed earlier.

TEST(RefreshGate, TruthTable) {
  struct Case {
    int mx, my;
    const char* above;
    const char* row;
    const char* below;
    bool allowed;
  } cases[] = {
      // Not yet refreshed centre: needs left and (unless top row) upper unrefreshed.
      {1, 1, "333", "333", "333", true},
      {1, 1, "030", "331", "000", true},
      {1, 1, "000", "303", "000", false},  // upper refreshed
      {1, 1, "030", "033", "000", false},  // left refreshed
      {1, 1, "030", "330", "000", true},   // right and corners do not matter
      {1, 0, "", "331", "000", true},      // top row: no upper test
      {1, 0, "", "131", "333", false},
      // Refreshed centre (1 or 0): no neighbour may be unrefreshed.
      {1, 1, "000", "010", "000", true},
      {2, 1, "101", "100", "010", true},
      {1, 1, "300", "010", "000", false},
      {1, 1, "030", "010", "000", false},
      {1, 1, "003", "000", "000", false},
      {1, 1, "000", "310", "000", false},
      {1, 1, "000", "013", "000", false},
      {1, 1, "000", "010", "300", false},
      {1, 1, "000", "010", "030", false},
      {1, 1, "000", "010", "003", false},
      {1, 0, "", "010", "000", true},   // top row: nothing above to test
      {1, 2, "000", "010", "", true},   // bottom row: nothing below
      {1, 2, "000", "000", "", true},
      // First and last macroblock columns are never filtered.
      {0, 1, "000", "000", "000", false},
      {3, 1, "000", "000", "000", false},
      {0, 1, "333", "333", "333", false},
  };
  for (const Case& c : cases) {
    GateInstance gi(64, 48, kChroma420);  // mbw 4, mbh 3
    const char* rows[3] = {c.above, c.row, c.below};
    for (int dy = -1; dy <= 1; ++dy) {
      const char* s = rows[dy + 1];
      if (!*s) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const int mx = c.mx + dx, my = c.my + dy;
        if (mx < 0 || mx >= 4 || my < 0 || my >= 3) continue;
        gi.e(mx, my) = static_cast<uint8_t>(s[dx + 1] - '0');
      }
    }
    const std::string label = std::string("mb ") + std::to_string(c.mx) + "," + std::to_string(c.my) + " " + c.above +
                              "/" + c.row + "/" + c.below;
    // Luma: all four blocks of the macroblock.
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(RefreshMapAllowsFiltering(&gi.inst, 0, 2 * c.mx + (b & 1), 2 * c.my + (b >> 1)), c.allowed)
          << label << " luma " << b;
    // 4:2:0 chroma: one block per macroblock.
    EXPECT_EQ(RefreshMapAllowsFiltering(&gi.inst, 1, c.mx, c.my), c.allowed) << label << " U";
    EXPECT_EQ(RefreshMapAllowsFiltering(&gi.inst, 2, c.mx, c.my), c.allowed) << label << " V";
    // 4:2:2 chroma: two block rows per macroblock.
    gi.inst.ChromaFormat = kChroma422;
    EXPECT_EQ(RefreshMapAllowsFiltering(&gi.inst, 1, c.mx, 2 * c.my), c.allowed) << label << " 422 upper";
    EXPECT_EQ(RefreshMapAllowsFiltering(&gi.inst, 1, c.mx, 2 * c.my + 1), c.allowed) << label << " 422 lower";
  }
}

TEST(RefreshGate, MapIsStoredColumnByColumn) {
  GateInstance gi(64, 48, kChroma420);  // mbh 3
  // Macroblock (1, 1) refreshed, all others as well except (2, 0): in column
  // order that is byte 2 * 3 + 0 = 6; in row order byte 6 would be (2, 1).
  gi.map[6] = 3;
  EXPECT_FALSE(RefreshMapAllowsFiltering(&gi.inst, 1, 1, 1));  // (2,0) is its upper-right
  EXPECT_TRUE(RefreshMapAllowsFiltering(&gi.inst, 1, 1, 2));   // (2,0) is not a neighbour of (1,2)
}

TEST(RefreshGate, ChromaBeyondTheMapIsNeverFiltered) {
  // 4:4:4 chroma blocks are not laid out by the macroblock parse; their
  // positions past the map must not be read.
  GateInstance gi(64, 48, kChroma444);
  EXPECT_FALSE(RefreshMapAllowsFiltering(&gi.inst, 1, 7, 2));
  EXPECT_FALSE(RefreshMapAllowsFiltering(&gi.inst, 1, 2, 6));
}

// ---------------------------------------------------------------------------
// Filtering one block.

TEST_F(Recorded, QuantIndexZeroFiltersNothing) {
  Plane p(4, 4);
  auto d = Descriptors(4, 4, 0, 0, 1);
  for (auto [x, y] : MacroblockOrder(4, 4)) FilterBlock(&d[y * 4 + x], p.block(x, y), 4, 4, x, y);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Recorded, StrengthsThresholdsAndOuterFlag) {
  struct Case {
    const char* what;
    int plane;
    int q, halfRes, intra, coded;
    int qAbove, codedAbove, intraAbove;
    int qLeft, codedLeft, intraLeft;
    bool mosquito;
    int threshold;
    int g;           // top-edge strength, 0 when no FilterHoriz call
    bool fixedTop;   // the [1 14 1] smoothing ran before FilterHoriz
    int l;           // left-edge strength, 0 when no FilterVert call
    bool fixedLeft;
  } cases[] = {
      {"coded luma, stronger neighbours", 0, 5, 0, 0, 1, 7, 1, 0, 9, 1, 0, true, 39 >> 1, 7, false, 9, false},
      {"chroma has outer 0", 1, 5, 0, 0, 1, 7, 1, 0, 9, 1, 0, true, 39 >> 1, 7, false, 9, false},
      {"strength 3 edges are not filtered", 0, 3, 0, 0, 1, 2, 1, 0, 1, 1, 0, true, 16 >> 1, 0, false, 0, false},
      {"intra block smooths its edges first", 0, 5, 0, 1, 1, 5, 1, 0, 5, 1, 0, true, 24 >> 1, 5, true, 5, true},
      {"intra neighbour smooths that edge only", 0, 5, 0, 0, 1, 5, 1, 1, 5, 1, 0, true, 24 >> 1, 5, true, 5, false},
      {"strength above 10 smooths first", 0, 11, 0, 0, 1, 4, 1, 0, 4, 1, 0, true, 47 >> 1, 11, true, 11, true},
      {"half resolution q 6 gives 12", 0, 6, 1, 0, 0, 2, 0, 0, 2, 0, 0, true, 52 >> 1, 12, true, 12, true},
      {"half resolution doubling caps at 15", 0, 9, 1, 0, 0, 2, 0, 0, 2, 0, 0, true, 128 >> 1, 15, true, 15, true},
      {"neighbour index is not doubled", 0, 2, 1, 0, 0, 6, 0, 0, 3, 0, 0, true, 28 >> 1, 6, false, 4, false},
      {"zeroed index 16 is clamped to 15", 0, 16, 0, 0, 1, 0, 1, 0, 0, 1, 0, true, 128 >> 1, 15, true, 15, true},
      {"skipped between skipped: nothing", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0, false, 0, false},
      {"skipped below coded q 6: top edge only", 0, 0, 0, 0, 0, 6, 1, 0, 0, 0, 0, false, 0, 6, false, 0, false},
      {"skipped below coded q 3: nothing", 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, false, 0, 0, false, 0, false},
      {"skipped beside coded q 5 above q 6 skipped", 0, 0, 0, 0, 0, 6, 0, 0, 5, 1, 0, false, 0, 0, false, 5, false},
      {"skipped beside half-res neighbour", 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, false, 0, 0, false, 4, false},
  };
  for (const Case& c : cases) {
    Plane p(3, 3);
    auto d = Descriptors(3, 3, c.plane, 0, 0);
    BlockDescriptor& D = d[4];  // block (1, 1)
    D.QuantIndex = static_cast<uint8_t>(c.q);
    D.HalfRes = static_cast<uint8_t>(c.halfRes);
    D.Intra = static_cast<uint8_t>(c.intra);
    D.Coded = static_cast<uint8_t>(c.coded);
    d[1] = D;
    d[1].QuantIndex = static_cast<uint8_t>(c.qAbove);
    d[1].Coded = static_cast<uint8_t>(c.codedAbove);
    d[1].HalfRes = 0;
    d[1].Intra = static_cast<uint8_t>(c.intraAbove);
    d[3] = D;
    d[3].QuantIndex = static_cast<uint8_t>(c.qLeft);
    d[3].Coded = static_cast<uint8_t>(c.codedLeft);
    d[3].HalfRes = 0;
    d[3].Intra = static_cast<uint8_t>(c.intraLeft);
    if (std::string(c.what) == "skipped beside half-res neighbour") d[3].HalfRes = 1;
    // Edge pixels around the block: p1 p0 q0 q1 = 100 100 | 116 116 in both directions.
    uint8_t* S = p.block(1, 1);
    for (int i = 0; i < 8; ++i) {
      S[-2 * p.width() + i] = S[-p.width() + i] = 100;
      S[i] = S[p.width() + i] = 116;
      S[i * p.width() - 2] = S[i * p.width() - 1] = 100;
      S[i * p.width()] = S[i * p.width() + 1] = 116;
    }
    // The left-edge pixels of line 0 and 1 were just overwritten by the top
    // ones; keep them consistent for the fixed-smoothing check.
    const std::vector<uint8_t> before = p.buf;
    Take();
    FilterBlockA(&D, S, 3, 3, 1, 1);
    const auto calls = Take();
    const Call* mosquito = nullptr;
    const Call* horiz = nullptr;
    const Call* vert = nullptr;
    for (const Call& k : calls) {
      const Call** slot = k.kind == Call::kMosquito ? &mosquito : (k.kind == Call::kHoriz ? &horiz : &vert);
      EXPECT_EQ(*slot, nullptr) << c.what << ": kernel called twice";
      *slot = &k;
      EXPECT_EQ(k.at, S) << c.what;
      EXPECT_EQ(k.pitch, p.width()) << c.what;
    }
    // Order: mosquito, then top edge, then left edge.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i - 1].kind, calls[i].kind) << c.what;
    EXPECT_EQ(mosquito != nullptr, c.mosquito) << c.what;
    if (mosquito && c.mosquito) {
      EXPECT_EQ(mosquito->value, c.threshold) << c.what;
    }
    EXPECT_EQ(horiz ? horiz->value : 0, c.g) << c.what;
    EXPECT_EQ(vert ? vert->value : 0, c.l) << c.what;
    const int outer = c.plane == 0 ? 1 : 0;
    if (horiz) {
      EXPECT_EQ(horiz->outer, outer) << c.what;
      // Fixed smoothing of 100 100 | 116 116 gives 101 | 115.
      const std::array<uint8_t, 4> smoothed{100, 101, 115, 116}, plain{100, 100, 116, 116};
      EXPECT_EQ(horiz->edgePixels, c.fixedTop ? smoothed : plain) << c.what;
    }
    if (vert) {
      EXPECT_EQ(vert->outer, outer) << c.what;
      // Line 0 of the left edge; when the top edge was smoothed, q0 of this
      // line (the block's top-left pixel) changed too.
      // 100 100 | 116 116 gives 101 | 115; 100 100 | 115 115 gives 101 | 114.
      const int q0 = c.fixedTop ? 115 : 116;
      const int newP0 = c.fixedLeft ? 101 : 100;
      const int newQ0 = c.fixedLeft ? q0 - 1 : q0;
      EXPECT_EQ(vert->edgePixels[1], newP0) << c.what;
      EXPECT_EQ(vert->edgePixels[2], newQ0) << c.what;
    }
    if (!horiz && !vert) {
      EXPECT_EQ(p.buf, before) << c.what;
    }
  }
}

// The schedule's own step for a block off the plane's border (block (1, 1)
// of a 4x4 plane, reached when block (2, 2) is written). The encoder's
// zeroed index 16 may sit on either side or on the block itself; each edge
// and the mosquito threshold must take it as 15. The threshold table has 16
// entries, so an unclamped 16 would read past it.
TEST_F(Recorded, InnerStepClampsEachSidesStrength) {
  struct Case {
    const char* what;
    int q, halfRes, qAbove, qLeft;
    int threshold;
    int g;  // top-edge strength, 0 when no FilterHoriz call
    int l;  // left-edge strength, 0 when no FilterVert call
  } cases[] = {
      {"zeroed left neighbour", 2, 0, 2, 16, 128 >> 1, 0, 15},
      {"zeroed upper neighbour", 2, 0, 16, 2, 128 >> 1, 15, 0},
      {"zeroed left, weaker upper", 5, 0, 9, 16, 128 >> 1, 9, 15},
      {"zeroed upper, weaker left", 5, 0, 16, 7, 128 >> 1, 15, 7},
      {"zeroed block", 16, 0, 0, 0, 128 >> 1, 15, 15},
      {"half resolution doubling caps at 15", 9, 1, 0, 16, 128 >> 1, 15, 15},
      {"neither side zeroed", 5, 0, 6, 4, 28 >> 1, 6, 5},
  };
  for (const Case& c : cases) {
    Plane p(4, 4);
    auto d = Descriptors(4, 4, 0, 0, 1);
    d[5].QuantIndex = static_cast<uint8_t>(c.q);  // block (1, 1)
    d[5].HalfRes = static_cast<uint8_t>(c.halfRes);
    d[1].QuantIndex = static_cast<uint8_t>(c.qAbove);
    d[4].QuantIndex = static_cast<uint8_t>(c.qLeft);
    Take();
    FilterBlock(&d[10], p.block(2, 2), 4, 4, 2, 2);
    const auto calls = Take();
    int mosquitoes = 0, g = 0, l = 0;
    for (const Call& k : calls) {
      EXPECT_EQ(k.at, p.block(1, 1)) << c.what;
      if (k.kind == Call::kMosquito) {
        ++mosquitoes;
        EXPECT_EQ(k.value, c.threshold) << c.what;
      }
      if (k.kind == Call::kHoriz) g = k.value;
      if (k.kind == Call::kVert) l = k.value;
    }
    EXPECT_EQ(mosquitoes, 1) << c.what;
    EXPECT_EQ(g, c.g) << c.what;
    EXPECT_EQ(l, c.l) << c.what;
  }
}

// The schedule skips InnerStep when InnerStepHasWork says it has nothing to
// do: over every mix of coded, half-resolution and uncoded marks on the block
// and its upper and left neighbours, indices on both sides of the edge
// threshold and the zeroed 16, intra flags and frame orders, the step run
// anyway must then filter nothing; and an uncoded block it reports must have
// an edge filtered, so that the skip is not too cautious either.
TEST_F(Recorded, InnerStepHasWorkExactlyWhenTheStepFilters) {
  struct Marks {
    uint8_t coded, halfRes;
  };
  constexpr Marks kMarks[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  constexpr uint8_t kIndices[] = {0, 1, 3, 4, 7, 15, 16};
  std::mt19937 rng(891);
  Plane p(4, 4);
  auto d = Descriptors(4, 4, 0, 0, 0);
  BlockDescriptor& t = d[5];  // block (1, 1)
  BlockDescriptor& above = d[1];
  BlockDescriptor& left = d[4];
  int skipped = 0, filteringUncoded = 0;
  for (const Marks& mt : kMarks)
    for (const Marks& ma : kMarks)
      for (const Marks& ml : kMarks)
        for (uint8_t qt : kIndices)
          for (uint8_t qa : kIndices)
            for (uint8_t ql : kIndices) {
              for (auto [b, m, q] : {std::tuple{&t, mt, qt}, {&above, ma, qa}, {&left, ml, ql}}) {
                b->Coded = m.coded;
                b->HalfRes = m.halfRes;
                b->QuantIndex = q;
                b->Intra = rng() % 3 == 0;
                b->FrameOrder = rng() % 2;
                b->Plane = 0;
              }
              Take();
              zorl::deblock::InnerStep(&t, p.block(1, 1), 4, 4, 1, 1, rng() % 2 == 0);
              const size_t calls = Take().size();
              const bool work = zorl::deblock::InnerStepHasWork(&t, 4);
              const std::string what = "marks " + std::to_string(mt.coded) + std::to_string(mt.halfRes) + "/" +
                                       std::to_string(ma.coded) + std::to_string(ma.halfRes) + "/" +
                                       std::to_string(ml.coded) + std::to_string(ml.halfRes) + " indices " +
                                       std::to_string(qt) + "/" + std::to_string(qa) + "/" + std::to_string(ql);
              if (!work) {
                EXPECT_EQ(calls, 0u) << what;
                ++skipped;
              } else if (mt.coded == 0 && mt.halfRes == 0) {
                EXPECT_GT(calls, 0u) << what;
                ++filteringUncoded;
              }
            }
  // Both outcomes occur among uncoded blocks, so neither branch is vacuous.
  EXPECT_GT(skipped, 0);
  EXPECT_GT(filteringUncoded, 0);
}

TEST_F(Recorded, RingIsReplacedAtThePlaneBorder) {
  // 2x2 blocks, each coded: the window of each block is replaced on the sides
  // that touch the border, in the order left, top, right, bottom.
  Plane p(2, 2);
  for (size_t i = 0; i < p.buf.size(); ++i) p.buf[i] = static_cast<uint8_t>(i * 13 % 256);
  auto d = Descriptors(2, 2, 1, 6, 1);
  for (auto [x, y] : RasterOrder(2, 2)) {
    calls_.clear();
    FilterBlockA(&d[y * 2 + x], p.block(x, y), 2, 2, x, y);
    ASSERT_FALSE(calls_.empty());
    const Call& m = calls_.front();
    ASSERT_EQ(m.kind, Call::kMosquito);
    uint8_t* S = p.block(x, y);
    auto plane = [&](int r, int c) { return S[(r - 1) * p.width() + (c - 1)]; };
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) {
        int rr = r, cc = c;
        if (x == 0 && cc == 0) cc = 1;
        if (y == 0 && rr == 0) rr = 1;
        if (x == 1 && cc == 9) cc = 8;
        if (y == 1 && rr == 9) rr = 8;
        EXPECT_EQ(m.window[r * 10 + c], plane(rr, cc)) << "block " << x << "," << y << " window " << r << "," << c;
      }
  }
}

TEST_F(Recorded, Filter10x10ReplicatesTheRingAndUsesTheQuantiserThreshold) {
  // 3x3 blocks; every pixel distinct so each window byte names its source.
  struct Case {
    int bx, by, q, threshold;
  } cases[] = {{0, 0, 5, 24 >> 1}, {2, 2, 15, 128 >> 1}, {1, 1, 9, 39 >> 1}, {2, 0, 16, 128 >> 1}};
  for (const Case& c : cases) {
    Plane p(3, 3);
    for (size_t i = 0; i < p.buf.size(); ++i) p.buf[i] = static_cast<uint8_t>(i % 251);
    uint8_t* S = p.block(c.bx, c.by);
    calls_.clear();
    Filter10x10(S, p.width(), c.q, c.bx, c.by, 3, 3);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].at, S);
    EXPECT_EQ(calls_[0].pitch, p.width());
    EXPECT_EQ(calls_[0].value, c.threshold) << c.q;
    for (int r = 0; r < 10; ++r)
      for (int col = 0; col < 10; ++col) {
        int rr = r, cc = col;
        if (c.bx == 0 && cc == 0) cc = 1;
        if (c.by == 0 && rr == 0) rr = 1;
        if (c.bx == 2 && cc == 9) cc = 8;
        if (c.by == 2 && rr == 9) rr = 8;
        EXPECT_EQ(calls_[0].window[r * 10 + col], S[(rr - 1) * p.width() + cc - 1])
            << c.bx << "," << c.by << " window " << r << "," << col;
      }
  }
  // The top-left corner of the top-left block's window is its pixel (1, 1).
  Plane p(3, 3);
  calls_.clear();
  Filter10x10(p.block(0, 0), p.width(), 4, 0, 0, 3, 3);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].window[0], p.block(0, 0)[0]);
  EXPECT_EQ(calls_[0].window[0], calls_[0].window[11]);
}

TEST_F(Recorded, FieldOrderGeometry) {
  // Luma, 4 block columns, 4 block rows (two macroblock rows); block column 1.
  struct Case {
    int y;
    int lineOfS;        // first line of the block
    bool topEdge;       // FilterHoriz runs (v > 0)
    bool topRingKept;   // window row 0 comes from the plane (v != 0)
    bool bottomRingKept;
    int g;              // top-edge strength: max with the record above when y - 1 > 0
  } cases[] = {
      {0, 0, true, true, false, 5},    // even: v = rows-1; no record above
      {1, 1, false, false, true, 5},   // odd: second line of its macroblock, v = 0, u = 0
      {2, 16, true, true, false, 9},   // u = 1: record (1, 1) above counts
      {3, 17, true, true, false, 9},   // last row: v = y
  };
  const int bpr = 4, rows = 4, width = 32;
  for (const Case& c : cases) {
    Plane p(bpr, rows);
    auto d = Descriptors(bpr, rows, 0, 5, 1);
    for (auto& b : d) b.FrameOrder = 0;
    for (int x = 0; x < bpr; ++x) d[static_cast<size_t>(c.y - 1 >= 0 ? c.y - 1 : 0) * bpr + x].QuantIndex = 9;
    if (c.y == 0) {
      for (auto& b : d) b.QuantIndex = 5;
    }
    calls_.clear();
    FilterBlockA(&d[c.y * bpr + 1], p.block(1, c.y), bpr, rows, 1, c.y);
    uint8_t* S = p.line(c.lineOfS) + 8;
    const Call* m = nullptr;
    const Call* h = nullptr;
    const Call* v = nullptr;
    for (const Call& k : calls_) (k.kind == Call::kMosquito ? m : k.kind == Call::kHoriz ? h : v) = &k;
    ASSERT_NE(m, nullptr) << c.y;
    EXPECT_EQ(m->at, S) << c.y;
    EXPECT_EQ(m->pitch, 2 * width) << c.y;
    EXPECT_EQ(h != nullptr, c.topEdge) << c.y;
    if (h) {
      EXPECT_EQ(h->at, S);
      EXPECT_EQ(h->pitch, 2 * width);
      EXPECT_EQ(h->value, c.g) << c.y;
      EXPECT_EQ(h->outer, 1);
    }
    ASSERT_NE(v, nullptr) << c.y;
    EXPECT_EQ(v->at, S);
    EXPECT_EQ(v->pitch, 2 * width);
    // Window rows come from every other line starting one field line above S.
    for (int col = 0; col < 10; ++col) {
      const uint8_t above = S[-2 * width + col - 1], first = S[col - 1];
      const uint8_t last = S[7 * 2 * width + col - 1], below = S[8 * 2 * width + col - 1];
      EXPECT_EQ(m->window[col], c.topRingKept ? above : first) << c.y << " col " << col;
      EXPECT_EQ(m->window[90 + col], c.bottomRingKept ? below : last) << c.y << " col " << col;
      EXPECT_EQ(m->window[10 + col], first) << c.y << " col " << col;
    }
  }
}

TEST_F(Recorded, FrameOrderLumaAndUncodedFieldFlagUseThePlainGeometry) {
  // FrameOrder 0 only changes the geometry of coded (or half-resolution)
  // luma blocks; chroma never uses field order.
  struct Case {
    int plane, coded, frameOrder;
    bool field;
  } cases[] = {{0, 1, 1, false}, {0, 1, 0, true}, {1, 1, 0, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    Plane p(4, 4);
    auto d = Descriptors(4, 4, c.plane, 6, static_cast<uint8_t>(c.coded));
    for (auto& b : d) b.FrameOrder = static_cast<uint8_t>(c.frameOrder);
    d[0].Coded = 1;  // a coded neighbour so an uncoded block still filters
    d[4].Coded = 1;
    calls_.clear();
    FilterBlockA(&d[5], p.block(1, 1), 4, 4, 1, 1);
    ASSERT_FALSE(calls_.empty());
    for (const Call& k : calls_) {
      EXPECT_EQ(k.pitch, c.field ? 64 : 32) << c.plane << c.coded << c.frameOrder;
      EXPECT_EQ(k.at, c.field ? p.line(1) + 8 : p.block(1, 1)) << c.plane << c.coded << c.frameOrder;
    }
  }
}

// ---------------------------------------------------------------------------
// Edge-line mirroring.

TEST(MirrorEdges, LinesAreMirroredAboutTheFirstAndLastLine) {
  for (auto [w, h, n] : {std::tuple{16, 16, 12}, {8, 8, 3}, {24, 4, 12}}) {
    const int margin = 14;
    std::vector<uint8_t> buf(static_cast<size_t>(w) * (h + 2 * margin));
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> before = buf;
    uint8_t* plane = buf.data() + margin * w;
    MirrorPlaneEdgeLines(plane, w, h, n);
    const int eff = std::min(n, h - 1);
    const int width = w;  // clang 14 cannot capture a structured binding
    auto line = [&](const std::vector<uint8_t>& b, int l) { return &b[static_cast<size_t>(margin + l) * width]; };
    for (int l = -margin; l < h + margin; ++l) {
      int src = l;
      if (l < 0 && -l <= eff) src = -l;
      if (l > h - 1 && l - (h - 1) <= eff) src = 2 * (h - 1) - l;
      EXPECT_EQ(0, std::memcmp(line(buf, l), line(before, src), w)) << w << "x" << h << " line " << l;
    }
  }
}

TEST(MirrorEdges, PictureMirrorsLumaTwelveAndChromaThreeLines) {
  struct Case {
    int chroma, cw, ch;
  } cases[] = {{kChroma420, 16, 8}, {kChroma422, 16, 16}, {kChroma411, 8, 16}, {kChroma444, 32, 16}};
  for (const Case& c : cases) {
    const int W = 32, H = 16, m = 16;
    std::vector<uint8_t> y(W * (H + 2 * m), 1), u(c.cw * (c.ch + 2 * m), 1), v(c.cw * (c.ch + 2 * m), 1);
    auto fill = [](std::vector<uint8_t>& b, int w, int h, int m2) {
      for (int l = 0; l < h; ++l) std::memset(&b[static_cast<size_t>(m2 + l) * w], 10 + l, w);
    };
    fill(y, W, H, m);
    fill(u, c.cw, c.ch, m);
    fill(v, c.cw, c.ch, m);
    MirrorPictureEdgeLines(&y[m * W], &u[m * c.cw], &v[m * c.cw], W, H, c.chroma);
    EXPECT_EQ(y[(m - 12) * W], 10 + 12);
    EXPECT_EQ(y[(m - 13) * W], 1);
    EXPECT_EQ(y[(m + H - 1 + 12) * W + W - 1], 10 + H - 1 - 12);
    EXPECT_EQ(y[(m + H + 12) * W], 1);
    for (auto* b : {&u, &v}) {
      EXPECT_EQ((*b)[(m - 3) * c.cw], 10 + 3) << c.chroma;
      EXPECT_EQ((*b)[(m - 4) * c.cw], 1) << c.chroma;
      EXPECT_EQ((*b)[(m + c.ch - 1 + 3) * c.cw + c.cw - 1], 10 + c.ch - 1 - 3) << c.chroma;
      EXPECT_EQ((*b)[(m + c.ch + 3) * c.cw], 1) << c.chroma;
    }
  }
}

// Deblocks a whole luma plane of field-order blocks with the portable
// kernels; the plane lies in a buffer with exactly kDeblockMirrorLinesLuma
// lines above and below it and inaccessible pages beyond (before or after).
class FieldPlaneDeblock : public ::testing::Test {
 protected:
  static constexpr int kBpr = 4, kRows = 4, kW = 32, kH = 32;
  static constexpr int kMargin = kDeblockMirrorLinesLuma;

  void SetUp() override {
    for (int x = 0; x < kBpr; ++x)
      for (int y = 0; y < kRows; ++y) {
        BlockDescriptor b{};
        b.Coded = 1;
        b.Plane = 0;
        b.QuantIndex = static_cast<uint8_t>(8 + (x + y) % 4);
        b.Intra = static_cast<uint8_t>((x + y) & 1);
        b.FrameOrder = 0;
        d_[y * kBpr + x] = b;
      }
  }

  // Returns the picture lines after mirroring and deblocking. `garbage`
  // fills the margins first; `mirror` selects whether they are mirrored.
  std::vector<uint8_t> Run(uint8_t garbage, bool mirror, bool guardBefore) {
    // One extra byte each side: the window of a block at the left edge reads
    // the last byte of the line before, and of the right edge the first byte
    // of the line after.
    zorl::test::GuardBuffer buf(static_cast<size_t>(kW) * (kH + 2 * kMargin) + 2, guardBefore);
    std::memset(buf.data(), garbage, buf.size());
    uint8_t* plane = buf.data() + 1 + kMargin * kW;
    std::mt19937 rng(5);
    for (int l = 0; l < kH; ++l)
      for (int c = 0; c < kW; ++c) plane[l * kW + c] = static_cast<uint8_t>(96 + (l & 1) * 40 + rng() % 9);
    if (mirror) MirrorPlaneEdgeLines(plane, kW, kH, kDeblockMirrorLinesLuma);
    for (auto [x, y] : MacroblockOrder(kBpr, kRows))
      FilterBlock(&d_[y * kBpr + x], plane + 8 * y * kW + 8 * x, kBpr, kRows, x, y);
    return std::vector<uint8_t>(plane, plane + kW * kH);
  }

  BlockDescriptor d_[kBpr * kRows];
};

TEST_F(FieldPlaneDeblock, MirroredMarginsMakeThePictureIndependentOfOldMargins) {
  for (bool guardBefore : {true, false}) {
    const auto a = Run(0, true, guardBefore);
    const auto b = Run(255, true, guardBefore);
    EXPECT_EQ(a, b) << "guard before " << guardBefore;
  }
  // The check is sensitive: without the mirror the first macroblock row's
  // field-order top edges take the margin's old bytes.
  EXPECT_NE(Run(0, false, true), Run(255, false, true));
}

}  // namespace
