// Prediction seam filters and the single-block prediction.
#include "Lib/common/prediction_edge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::GuardBuffer;

// ---- Seam kernels ----

// lines: how many lines cross the seam; lo..hi: positions rewritten, the seam
// before position 0; vertical: the seam runs down the block (lines are rows).
struct SeamKernel {
  const char* name;
  mFilterVertL_fn fn;
  int lines, lo, hi;
  bool vertical;
};
void PrintTo(const SeamKernel& k, std::ostream* os) { *os << k.name; }
const SeamKernel kSeamKernels[] = {
    {"C_mFilterVertL", C_mFilterVertL, 8, -4, 3, true},
    {"C_mFilterVertC", C_mFilterVertC, 4, -3, 2, true},
    {"C_mFilterHorC", C_mFilterHorC, 4, -3, 2, false},
};

// A 24 x 24 area with the seam pixel at (12, 12).
struct SeamArea {
  static constexpr int kPitch = 24;
  uint8_t px[kPitch * kPitch];
  uint8_t* Seam() { return px + 12 * kPitch + 12; }
  // Position k of line j across the seam.
  uint8_t& At(const SeamKernel& k, int line, int pos) {
    return k.vertical ? Seam()[line * kPitch + pos] : Seam()[pos * kPitch + line];
  }
};

class SeamTest : public testing::TestWithParam<SeamKernel> {};

TEST_P(SeamTest, FlatAreaStaysFlat) {
  const SeamKernel& k = GetParam();
  for (int v : {0, 1, 77, 128, 254, 255}) {
    SeamArea a;
    std::memset(a.px, v, sizeof a.px);
    k.fn(a.Seam(), SeamArea::kPitch);
    for (uint8_t p : a.px) ASSERT_EQ(p, v);
  }
}

TEST_P(SeamTest, WorkedProfiles) {
  // Each line holds the profile `before` at positions lo - 1 .. hi + 1 and
  // must end with `after` at lo .. hi. Lines differ by an offset so that a
  // kernel mixing lines shows.
  const SeamKernel& k = GetParam();
  struct Profile {
    std::vector<int> before, after;
  };
  std::vector<Profile> profiles;
  if (k.hi - k.lo == 7) {
    profiles = {
        {{0, 0, 0, 0, 0, 100, 100, 100, 100, 100}, {0, 0, 0, 25, 81, 95, 99, 100}},  // a step
        {{0, 0, 0, 0, 64, 0, 0, 0, 0, 0}, {0, 0, 16, 36, 9, 2, 0, 0}},             // a spike left of the seam
        {{100, 100, 100, 100, 100, 0, 0, 0, 0, 0}, {100, 100, 100, 75, 19, 5, 1, 0}},
    };
  } else {
    profiles = {
        {{0, 0, 0, 0, 100, 100, 100, 100}, {0, 0, 25, 81, 95, 99}},
        {{0, 0, 0, 64, 0, 0, 0, 0}, {0, 16, 36, 9, 2, 0}},
        {{100, 100, 100, 100, 0, 0, 0, 0}, {100, 100, 75, 19, 5, 1}},
    };
  }
  for (const Profile& p : profiles) {
    SeamArea a;
    std::memset(a.px, 7, sizeof a.px);
    for (int line = 0; line < k.lines; ++line)
      for (int pos = k.lo - 1; pos <= k.hi + 1; ++pos) a.At(k, line, pos) = static_cast<uint8_t>(p.before[pos - k.lo + 1] + line);
    SeamArea untouched = a;
    k.fn(a.Seam(), SeamArea::kPitch);
    for (int line = 0; line < k.lines; ++line) {
      for (int pos = k.lo; pos <= k.hi; ++pos) {
        // A common offset passes through the smoother unchanged.
        EXPECT_EQ(a.At(k, line, pos), p.after[pos - k.lo] + line) << "line " << line << " pos " << pos;
      }
      // The outer samples are read, never written.
      EXPECT_EQ(a.At(k, line, k.lo - 1), untouched.At(k, line, k.lo - 1));
      EXPECT_EQ(a.At(k, line, k.hi + 1), untouched.At(k, line, k.hi + 1));
    }
    // Nothing outside the lines and positions changes.
    int changed = 0;
    for (size_t i = 0; i < sizeof a.px; ++i) changed += a.px[i] != untouched.px[i];
    int inside = 0;
    for (int line = 0; line < k.lines; ++line)
      for (int pos = k.lo; pos <= k.hi; ++pos) inside += p.after[pos - k.lo] + line != p.before[pos - k.lo + 1] + line;
    EXPECT_EQ(changed, inside);
  }
}

TEST_P(SeamTest, StaysWithinItsFootprint) {
  // The last byte it reads (last line, position hi + 1) ends a guarded buffer,
  // the first (line 0, position lo - 1) starts one.
  const SeamKernel& k = GetParam();
  const int pitch = 16;
  const int seamOffset = k.vertical ? -(k.lo - 1) : -(k.lo - 1) * pitch;
  const size_t size = k.vertical ? static_cast<size_t>(k.lines - 1) * pitch + (k.hi - k.lo + 3)
                                 : static_cast<size_t>(k.hi - k.lo + 2) * pitch + k.lines;
  for (bool before : {false, true}) {
    GuardBuffer buf(size, before);
    std::memset(buf.data(), 50, size);
    k.fn(buf.data() + seamOffset, pitch);
    EXPECT_EQ(buf.data()[seamOffset], 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SeamTest, testing::ValuesIn(kSeamKernels),
                         [](const testing::TestParamInfo<SeamKernel>& info) { return std::string(info.param.name); });

// The SSE2 forms give the portable kernels' bytes (checkasm_full pins that),
// so an SSE2 processor runs them; without SSE2 the portable kernels stay.
TEST(SeamSlots, HoldTheSse2FormsWhereTheProcessorHasThem) {
  ZorlInitCommonProcessState();
  const unsigned in_force = zorl::platform::CpuFeatures();
  zorl::ResetKernelDispatchForTest(*zorl::platform::ParseCpuFeatureList("none"));
  EXPECT_EQ(mFilterVertL, &C_mFilterVertL);
  EXPECT_EQ(mFilterVertC, &C_mFilterVertC);
  EXPECT_EQ(mFilterHorC, &C_mFilterHorC);
  zorl::ResetKernelDispatchForTest(*zorl::platform::ParseCpuFeatureList("sse,sse2"));
  EXPECT_EQ(mFilterVertL, &SSE2_mFilterVertL);
  EXPECT_EQ(mFilterVertC, &SSE2_mFilterVertC);
  EXPECT_EQ(mFilterHorC, &SSE2_mFilterHorC);
  zorl::ResetKernelDispatchForTest(in_force);
}

// ---- Single-block prediction ----

// A 32 x 32 picture (4 x 4 blocks, 2 x 2 macroblocks). Every reference plane
// is a ramp, 2 per pixel across and 4 per line down, plus a base that tells
// the planes apart. On a ramp every half-pel average is exact, so the
// prediction of a pixel is the ramp at the displaced position:
//   base + 2 x + 4 y + (vx - 4096) + 2 (vy - 4096)   (vectors in half-pels).
class Constr1Test : public testing::Test {
 protected:
  static constexpr int kW = 32, kH = 32, kMargin = 4, kCW = kW / 2;
  static constexpr int kBlocksX = kW / 8, kBlocksY = kH / 8;
  enum : int { kRefYBase = 20, kRefUBase = 20, kRefVBase = 30, kPrevOffset = 30 };

  void SetUp() override { ZorlInitCommonProcessState(); }

  void Build(int chroma) {
    chroma_ = chroma;
    chromaRows_ = chroma == kChroma422 ? kH : kH / 2;
    inst_ = std::make_unique<_CodecInstanceStruct>();
    inst_->Width = kW;
    inst_->Height = kH;
    inst_->ChromaFormat = chroma;
    inst_->InterlacedCoding = 1;
    planes_.clear();
    inst_->RefY = MakeRamp(kW, kH, kRefYBase);
    inst_->RefU = MakeRamp(kCW, chromaRows_, kRefUBase);
    inst_->RefV = MakeRamp(kCW, chromaRows_, kRefVBase);
    inst_->PrevY = MakeRamp(kW, kH, kRefYBase + kPrevOffset);
    inst_->PrevU = MakeRamp(kCW, chromaRows_, kRefUBase + kPrevOffset);
    inst_->PrevV = MakeRamp(kCW, chromaRows_, kRefVBase + kPrevOffset);
    // One spare row of records before the picture's, with vectors far from
    // everything, so a wrong look above row 0 or left of column 0 shows.
    records_.assign(kBlocksX * (kBlocksY + 1), BlockMotionRecord{});
    for (BlockMotionRecord& r : records_) SetVectors(r, 4096, 4096, 4096, 4096);
    for (int i = 0; i < kBlocksX; ++i) SetVectors(records_[i], 4000, 4200, 4000, 4200);
    inst_->MotionRecords = records_.data() + kBlocksX;
    refreshMap_.assign((kW / 16) * (kH / 16), 3);
    inst_->RefreshMap = refreshMap_.data();
    destY_.assign(kW * kH, 0);
    destU_.assign(kCW * chromaRows_, 0);
    destV_.assign(kCW * chromaRows_, 0);
  }

  static void SetVectors(BlockMotionRecord& r, int e, int f, int g, int h) {
    r.VecX = static_cast<int16_t>(e);
    r.VecY = static_cast<int16_t>(f);
    r.Vec2X = static_cast<int16_t>(g);
    r.Vec2Y = static_cast<int16_t>(h);
  }
  BlockMotionRecord& Rec(int bx, int by) { return inst_->MotionRecords[by * kBlocksX + bx]; }

  uint8_t* MakeRamp(int width, int rows, int base) {
    planes_.emplace_back(static_cast<size_t>(width) * (rows + 2 * kMargin));
    std::vector<uint8_t>& p = planes_.back();
    for (int y = -kMargin; y < rows + kMargin; ++y)
      for (int x = 0; x < width; ++x) p[(y + kMargin) * width + x] = static_cast<uint8_t>(base + 2 * x + 4 * y);
    return p.data() + kMargin * width;
  }
  static int Ramp(int base, int x, int y, int vx, int vy) { return base + 2 * x + 4 * y + (vx - 4096) + 2 * (vy - 4096); }

  int LumaOffset(int bx, int by) const { return by * 8 * kW + bx * 8; }
  int ChromaOffset(int bx, int by) const { return by * (chroma_ == kChroma422 ? 4 * kW : kCW * 4) + bx * 4; }
  int ChromaTop(int by) const { return chroma_ == kChroma422 ? 8 * by : 4 * by; }

  int32_t Run(int bx, int by) {
    return Constr1_OutBlock(inst_.get(), bx, by, destY_.data(), destU_.data(), destV_.data(), LumaOffset(bx, by),
                            ChromaOffset(bx, by), &Rec(bx, by));
  }

  uint8_t Y(int x, int y) const { return destY_[y * kW + x]; }
  uint8_t U(int x, int y) const { return destU_[y * kCW + x]; }
  uint8_t V(int x, int y) const { return destV_[y * kCW + x]; }

  // Checks the block's luma and chroma against ramps with the given vectors.
  void ExpectLumaRamp(int bx, int by, int base, int vx, int vy) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int x = 8 * bx + c, y = 8 * by + r;
        ASSERT_EQ(Y(x, y), Ramp(base, x, y, vx, vy)) << "luma " << c << "," << r;
      }
  }
  void ExpectChromaRamp(int bx, int by, int uBase, int vBase, int cvx, int cvy) {
    const int rows = chroma_ == kChroma422 ? 8 : 4;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 4; ++c) {
        const int x = 4 * bx + c, y = ChromaTop(by) + r;
        ASSERT_EQ(U(x, y), Ramp(uBase, x, y, cvx, cvy)) << "U " << c << "," << r;
        ASSERT_EQ(V(x, y), Ramp(vBase, x, y, cvx, cvy)) << "V " << c << "," << r;
      }
  }

  int chroma_ = 0, chromaRows_ = 0;
  std::unique_ptr<_CodecInstanceStruct> inst_;
  std::vector<std::vector<uint8_t>> planes_;
  std::vector<BlockMotionRecord> records_;
  std::vector<uint8_t> refreshMap_;
  std::vector<uint8_t> destY_, destU_, destV_;
};

int ChromaOf(int v) { return (v >> 1) + 2048; }

TEST_F(Constr1Test, FramePredictionFollowsTheVector) {
  const struct {
    int vx, vy;
  } vectors[] = {{4096, 4096}, {4097, 4096}, {4095, 4096}, {4096, 4097}, {4096, 4095},
                 {4097, 4097}, {4100, 4094}, {4093, 4099}, {4094, 4095}};
  for (int chroma : {kChroma420, kChroma422}) {
    for (const auto& v : vectors) {
      SCOPED_TRACE(testing::Message() << "chroma " << chroma << " vector " << v.vx << "," << v.vy);
      Build(chroma);
      // All blocks share the vector, so no seam is smoothed.
      for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], v.vx, v.vy, v.vx, v.vy);
      EXPECT_EQ(Run(1, 1), 0);
      ExpectLumaRamp(1, 1, kRefYBase, v.vx, v.vy);
      ExpectChromaRamp(1, 1, kRefUBase, kRefVBase, ChromaOf(v.vx), ChromaOf(v.vy));
    }
  }
}

TEST_F(Constr1Test, WritesOnlyItsBlock) {
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], 4097, 4095, 4097, 4095);
    Run(2, 1);
    const int rows = chroma == kChroma422 ? 8 : 4;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool inside = x >= 16 && x < 24 && y >= 8 && y < 16;
        if (!inside) {
          ASSERT_EQ(Y(x, y), 0) << x << "," << y;
        }
      }
    for (int y = 0; y < chromaRows_; ++y)
      for (int x = 0; x < kCW; ++x) {
        const bool inside = x >= 8 && x < 12 && y >= ChromaTop(1) && y < ChromaTop(1) + rows;
        if (!inside) {
          ASSERT_EQ(U(x, y) | V(x, y), 0) << x << "," << y;
        }
      }
  }
}

TEST_F(Constr1Test, SecondReferenceFlagPredictsFromTheOlderPicture) {
  Build(kChroma420);
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], 4098, 4097, 4098, 4097);
  Rec(1, 1).AltRef = 1;
  EXPECT_EQ(Run(1, 1), 0);
  ExpectLumaRamp(1, 1, kRefYBase + kPrevOffset, 4098, 4097);
  ExpectChromaRamp(1, 1, kRefUBase + kPrevOffset, kRefVBase + kPrevOffset, ChromaOf(4098), ChromaOf(4097));
}

TEST_F(Constr1Test, PseudoVectorBlockIsAFlatFill) {
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    inst_->RefreshMode = 1;
    inst_->Vector8x8Mode = 1;
    BlockMotionRecord& r = Rec(1, 1);
    SetVectors(r, 4096, 0x1234, 0x0A56, 0x7F9C);  // fills: low bytes 0x34, 0x56, 0x9C
    r.AltRef = 1;
    r.ObmcLuma = 1;  // a fill ignores the overlapped-compensation flags
    SetVectors(Rec(0, 1), 4000, 4000, 4000, 4000);  // a very different left neighbour: still no smoothing
    EXPECT_EQ(Run(1, 1), 0);
    const int rows = chroma == kChroma422 ? 8 : 4;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
        ASSERT_EQ(Y(x, y), inside ? 0x34 : 0) << x << "," << y;
      }
    for (int y = 0; y < chromaRows_; ++y)
      for (int x = 0; x < kCW; ++x) {
        const bool inside = x >= 4 && x < 8 && y >= ChromaTop(1) && y < ChromaTop(1) + rows;
        ASSERT_EQ(U(x, y), inside ? 0x56 : 0) << x << "," << y;
        ASSERT_EQ(V(x, y), inside ? 0x9C : 0) << x << "," << y;
      }
  }
}

TEST_F(Constr1Test, OutsideRefreshFramesTheSecondReferenceFlagIsNoFill) {
  Build(kChroma420);
  inst_->Vector8x8Mode = 1;  // without RefreshMode it means nothing
  Rec(1, 1).AltRef = 1;
  EXPECT_EQ(Run(1, 1), 0);
  ExpectLumaRamp(1, 1, kRefYBase + kPrevOffset, 4096, 4096);
}

// Seams: the block (1, 1) is predicted with the zero vector over a
// destination whose neighbours are 0, so any smoothing shows as changes left
// of or above the block.
struct SeamCase {
  int dLeftX;   // left record's VecX minus the block's
  int dAboveY;  // above record's VecY minus the block's
  bool lumaLeft, chromaLeft, chromaAbove;
};

class Constr1SeamTest : public Constr1Test, public testing::WithParamInterface<SeamCase> {};

bool LeftOfBlockChanged(const std::vector<uint8_t>& plane, int pitch, int x0, int y0, int rows, int cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 1; c <= cols; ++c)
      if (plane[(y0 + r) * pitch + x0 - c] != 0) return true;
  return false;
}
bool AboveBlockChanged(const std::vector<uint8_t>& plane, int pitch, int x0, int y0, int rows, int cols) {
  for (int r = 1; r <= rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (plane[(y0 - r) * pitch + x0 + c] != 0) return true;
  return false;
}

TEST_P(Constr1SeamTest, SmoothsOnlyClearlyDifferentVectors) {
  const SeamCase& s = GetParam();
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    SetVectors(Rec(0, 1), 4096 + s.dLeftX, 4096, 4096 + s.dLeftX, 4096);
    SetVectors(Rec(1, 0), 4096, 4096 + s.dAboveY, 4096, 4096 + s.dAboveY);
    EXPECT_EQ(Run(1, 1), 0);
    EXPECT_EQ(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4), s.lumaLeft);
    EXPECT_FALSE(AboveBlockChanged(destY_, kW, 8, 8, 4, 8)) << "luma has no horizontal seam filter";
    EXPECT_EQ(LeftOfBlockChanged(destU_, kCW, 4, ChromaTop(1), 4, 3), s.chromaLeft);
    EXPECT_EQ(LeftOfBlockChanged(destV_, kCW, 4, ChromaTop(1), 4, 3), s.chromaLeft);
    EXPECT_EQ(AboveBlockChanged(destU_, kCW, 4, ChromaTop(1), 3, 4), s.chromaAbove);
    EXPECT_EQ(AboveBlockChanged(destV_, kCW, 4, ChromaTop(1), 3, 4), s.chromaAbove);
    if (chroma == kChroma422) {
      // The lower chroma half is smoothed against its own left neighbour too.
      EXPECT_EQ(LeftOfBlockChanged(destU_, kCW, 4, ChromaTop(1) + 4, 4, 3), s.chromaLeft);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VectorDifferences, Constr1SeamTest,
                         testing::Values(SeamCase{0, 0, false, false, false}, SeamCase{1, 1, false, false, false},
                                         SeamCase{-1, -1, false, false, false}, SeamCase{2, 2, true, false, false},
                                         SeamCase{-2, 2, true, false, false}, SeamCase{3, 3, true, true, true},
                                         SeamCase{-3, 0, true, true, false}, SeamCase{0, -3, false, false, true},
                                         SeamCase{40, 40, true, true, true}));

TEST_F(Constr1Test, FirstColumnAndRowAreNeverSmoothed) {
  // Block (0, 1): its predecessor in memory is the last block of row 0; block
  // (1, 0): the spare row above holds far vectors. Neither may be consulted.
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    SetVectors(Rec(3, 0), 4000, 4200, 4000, 4200);
    EXPECT_EQ(Run(0, 1), 0);
    ExpectLumaRamp(0, 1, kRefYBase, 4096, 4096);
    EXPECT_EQ(Run(1, 0), 0);
    ExpectLumaRamp(1, 0, kRefYBase, 4096, 4096);
    // Nothing was written outside the two blocks.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool inside = (x < 8 && y >= 8 && y < 16) || (x >= 8 && x < 16 && y < 8);
        if (!inside) {
          ASSERT_EQ(Y(x, y), 0) << x << "," << y;
        }
      }
  }
}

TEST_F(Constr1Test, RefreshFramesSmoothOnlyBetweenMacroblocksInTheSameState) {
  // Block (2, 2) against its left neighbour (1, 2) (another macroblock) and
  // block (2, 2) against the one above, (2, 1) (also another macroblock).
  // The map is column-major: entry mx * (H / 16) + my.
  struct Case {
    int vector8x8;
    uint8_t own, left, above;
    int leftAltRef;
    bool leftSmoothed, aboveSmoothed;
  } cases[] = {
      {0, 1, 3, 3, 0, true, true},    // all refreshed-or-pending: non-zero agrees
      {0, 0, 1, 0, 0, false, true},   // 0 against non-zero: no smoothing
      {0, 0, 0, 3, 0, true, false},
      {1, 3, 3, 1, 0, true, false},   // 8x8-vector mode: 3 against not-3
      {1, 1, 0, 0, 0, true, true},    // 1 and 0 are both "not 3"
      {1, 1, 1, 1, 1, false, true},   // left neighbour is a fill block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.vector8x8 << " map " << int(c.own) << int(c.left) << int(c.above));
    Build(kChroma420);
    inst_->RefreshMode = 1;
    inst_->Vector8x8Mode = c.vector8x8;
    const int mbRows = kH / 16;
    refreshMap_[1 * mbRows + 1] = c.own;    // macroblock (1, 1) holds block (2, 2)
    refreshMap_[0 * mbRows + 1] = c.left;   // macroblock (0, 1) holds block (1, 2)
    refreshMap_[1 * mbRows + 0] = c.above;  // macroblock (1, 0) holds block (2, 1)
    SetVectors(Rec(1, 2), 4106, 4096, 4106, 4096);
    Rec(1, 2).AltRef = static_cast<uint8_t>(c.leftAltRef);
    SetVectors(Rec(2, 1), 4096, 4106, 4096, 4106);
    EXPECT_EQ(Run(2, 2), 0);
    EXPECT_EQ(LeftOfBlockChanged(destY_, kW, 16, 16, 8, 4), c.leftSmoothed);
    EXPECT_EQ(LeftOfBlockChanged(destU_, kCW, 8, 8, 4, 3), c.leftSmoothed);
    EXPECT_EQ(AboveBlockChanged(destU_, kCW, 8, 8, 3, 4), c.aboveSmoothed);
  }
}

TEST_F(Constr1Test, BlocksOfOneMacroblockAlwaysAgree) {
  Build(kChroma420);
  inst_->RefreshMode = 1;
  refreshMap_.assign(refreshMap_.size(), 0);
  refreshMap_[0] = 1;  // macroblock (0, 0) differs from the others
  SetVectors(Rec(0, 1), 4110, 4096, 4110, 4096);
  SetVectors(Rec(1, 0), 4096, 4110, 4096, 4110);
  EXPECT_EQ(Run(1, 1), 0);
  EXPECT_TRUE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));
  EXPECT_TRUE(AboveBlockChanged(destU_, kCW, 4, 4, 3, 4));
}

TEST_F(Constr1Test, OverlappedLumaIsLeftButItsSeamIsStillSmoothed) {
  Build(kChroma420);
  std::fill(destY_.begin(), destY_.end(), 0);
  SetVectors(Rec(0, 1), 4104, 4096, 4104, 4096);
  Rec(1, 1).ObmcLuma = 1;
  // The block's own luma keeps what the destination held (here a step 0 | 200).
  for (int r = 8; r < 16; ++r)
    for (int c = 8; c < 16; ++c) destY_[r * kW + c] = 200;
  EXPECT_EQ(Run(1, 1), 1);
  // Smoothed seam: columns 4..11 of each row were rewritten from the step.
  for (int r = 8; r < 16; ++r) {
    EXPECT_EQ(Y(7, r), 50);   // (0 + 0 + 200 + 1) >> 2
    EXPECT_EQ(Y(8, r), 162);  // (50 + 400 + 200 + 1) >> 2
    EXPECT_EQ(Y(15, r), 200);
  }
  // The chroma was predicted (column 3 lies beyond the chroma seam filter).
  for (int y = 4; y < 8; ++y) EXPECT_EQ(U(7, y), Ramp(kRefUBase, 7, y, 4096, 4096));
}

TEST_F(Constr1Test, OverlappedChromaIsLeftWithoutSmoothing) {
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    SetVectors(Rec(0, 1), 4110, 4096, 4110, 4096);
    SetVectors(Rec(1, 0), 4096, 4110, 4096, 4110);
    Rec(1, 1).ObmcChroma = 1;
    EXPECT_EQ(Run(1, 1), 1);
    for (uint8_t b : destU_) ASSERT_EQ(b, 0);
    for (uint8_t b : destV_) ASSERT_EQ(b, 0);
    EXPECT_TRUE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));  // luma predicted and smoothed
  }
}

TEST_F(Constr1Test, FieldPredictionTakesEachFieldFromItsOwnVector) {
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    const int E = 4097, F = 4099, G = 4094, H = 4092;
    for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], E, F, G, H);
    BlockMotionRecord& r = Rec(1, 1);
    r.FieldVectors = 1;
    // Neighbours close enough for no seam: luma compares the left VecX with
    // E (|4096 - 4097| = 1), chroma with G (|4096 - 4094| = 2) and the upper
    // VecY with (F + H) >> 1.
    SetVectors(Rec(0, 1), 4096, F, G, H);
    SetVectors(Rec(1, 0), E, (F + H) >> 1, G, H);
    EXPECT_EQ(Run(1, 1), 0);
    for (int row = 0; row < 8; ++row)
      for (int c = 0; c < 8; ++c) {
        const int x = 8 + c, y = 8 + row;
        const bool odd = row & 1;
        // A field's vertical half-pel averages the lines two apart, so on
        // the ramp the field displacement is (vy >> 1) - 2048 whole lines.
        // Both fields start from the block's top line: the second vector
        // alone places the odd lines, so line 2j + 1 reads from 2j + dy.
        const int vx = odd ? G : E, vy = odd ? H : F;
        const int srcLine = (odd ? y - 1 : y) + ((vy >> 1) - 2048);
        ASSERT_EQ(Y(x, y), kRefYBase + 2 * x + 4 * srcLine + (vx - 4096)) << c << "," << row;
      }
    // Chroma: horizontal from the second vector only, vertical the mean of both.
    ExpectChromaRamp(1, 1, kRefUBase, kRefVBase, ChromaOf(G), ((F + H) >> 2) + 2048);
  }
}

TEST_F(Constr1Test, FieldSeamTests) {
  // Luma: left E against E (> 1); chroma: left E against G (> 2) and above F
  // against (F + H) >> 1 (> 2).
  Build(kChroma420);
  const int E = 4096, F = 4096, G = 4100, H = 4104;
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], E, F, E, F);
  Rec(1, 1).FieldVectors = 1;
  SetVectors(Rec(1, 1), E, F, G, H);
  EXPECT_EQ(Run(1, 1), 0);
  EXPECT_FALSE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));     // left E equals E
  EXPECT_TRUE(LeftOfBlockChanged(destU_, kCW, 4, 4, 4, 3));      // |4096 - 4100| > 2
  EXPECT_TRUE(AboveBlockChanged(destU_, kCW, 4, 4, 3, 4));       // |4096 - 4100| > 2

  Build(kChroma420);
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], E, F, E, F);
  Rec(1, 1).FieldVectors = 1;
  SetVectors(Rec(1, 1), E, F, 4098, 4100);  // chroma x 4098: |4096 - 4098| = 2; (F + H) >> 1 = 4098
  SetVectors(Rec(0, 1), 4098, F, 4098, F);  // luma: |4098 - 4096| = 2 > 1
  EXPECT_EQ(Run(1, 1), 0);
  EXPECT_TRUE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));
  EXPECT_FALSE(AboveBlockChanged(destU_, kCW, 4, 4, 3, 4));
}

TEST_F(Constr1Test, FieldVectorsNeedTheFieldPredictionSetting) {
  Build(kChroma420);
  inst_->InterlacedCoding = 0;
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], 4098, 4096, 4090, 4090);
  Rec(1, 1).FieldVectors = 1;
  EXPECT_EQ(Run(1, 1), 0);
  ExpectLumaRamp(1, 1, kRefYBase, 4098, 4096);  // frame prediction with the first vector only
}

TEST_F(Constr1Test, TwoReferencePredictionAveragesBothPictures) {
  for (int chroma : {kChroma420, kChroma422}) {
    Build(chroma);
    const int E = 4097, F = 4096, G = 4094, H = 4099;
    for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], E, F, G, H);
    BlockMotionRecord& r = Rec(1, 1);
    r.FieldVectors = 1;
    r.AltRef = 1;
    EXPECT_EQ(Run(1, 1), 0);
    for (int row = 0; row < 8; ++row)
      for (int c = 0; c < 8; ++c) {
        const int x = 8 + c, y = 8 + row;
        const int a = Ramp(kRefYBase, x, y, E, F), b = Ramp(kRefYBase + kPrevOffset, x, y, G, H);
        ASSERT_EQ(Y(x, y), (a + b + 1) >> 1) << c << "," << row;
      }
    // Chroma: both halves average A (chroma vector 1) and B (chroma vector
    // 2). In 4:2:2 the upper half reads chroma row 4 * by, as the whole-frame
    // prediction does; the lower half reads 8 * by + 4.
    const int rows = chroma == kChroma422 ? 8 : 4;
    for (int row = 0; row < rows; ++row)
      for (int c = 0; c < 4; ++c) {
        const int x = 4 + c, y = ChromaTop(1) + row;
        const int srcY = (chroma == kChroma422 && row < 4) ? 4 * 1 + row : y;
        const int a = Ramp(kRefUBase, x, srcY, ChromaOf(E), ChromaOf(F));
        const int b = Ramp(kRefUBase + kPrevOffset, x, srcY, ChromaOf(G), ChromaOf(H));
        ASSERT_EQ(U(x, y), (a + b + 1) >> 1) << c << "," << row;
      }
  }
}

TEST_F(Constr1Test, TwoReferenceLumaSeamAlsoComparesSecondVectors) {
  Build(kChroma420);
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], 4096, 4096, 4096, 4096);
  SetVectors(Rec(1, 1), 4096, 4096, 4098, 4096);
  Rec(1, 1).FieldVectors = 1;
  Rec(1, 1).AltRef = 1;
  EXPECT_EQ(Run(1, 1), 0);
  EXPECT_TRUE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));  // |4096 - 4098| > 1 on the second vectors
  EXPECT_FALSE(LeftOfBlockChanged(destU_, kCW, 4, 4, 4, 3));  // chroma compares first vectors only

  // Without the second reference the second vectors are not compared.
  Build(kChroma420);
  for (int i = 0; i < kBlocksX * kBlocksY; ++i) SetVectors(inst_->MotionRecords[i], 4096, 4096, 4096, 4096);
  SetVectors(Rec(1, 1), 4096, 4096, 4098, 4096);
  Rec(1, 1).AltRef = 1;
  EXPECT_EQ(Run(1, 1), 0);
  EXPECT_FALSE(LeftOfBlockChanged(destY_, kW, 8, 8, 8, 4));
}

}  // namespace
