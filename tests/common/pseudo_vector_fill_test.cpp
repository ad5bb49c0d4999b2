// Pseudo-vector blocks of R frames in 8x8-vector mode: the wave kernel, the
// fills and shaping of the luma and chroma planes, and the seam averages
// after the residual.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "tests/support/prediction_picture.h"

// Its own names, apart from the files compiled in the same unit.
namespace pseudo_vector_fill_test {

namespace {

using zorl::test::BorderedPlane;
using zorl::test::PredictionPicture;
using Line = std::array<int, 8>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// ---- The wave kernel ----

struct WaveCase {
  const char* what;
  Line in;
  int m0, f, limit, half;
  Line out;
};

constexpr Line kFlat100 = {100, 100, 100, 100, 100, 100, 100, 100};

const WaveCase kWaveCases[] = {
    {"worked: both neighbours above the mean", kFlat100, 120, 120, 8, 1, {106, 102, 98, 94, 94, 98, 102, 106}},
    {"worked: ramp from above to below", kFlat100, 120, 80, 8, 1, {107, 106, 104, 102, 98, 96, 94, 93}},
    {"ramp from below to above", kFlat100, 80, 120, 8, 1, {93, 94, 96, 98, 102, 104, 106, 107}},
    {"both neighbours below", kFlat100, 80, 80, 8, 1, {94, 98, 102, 106, 106, 102, 98, 94}},
    {"far value taken whole", kFlat100, 120, 80, 8, 0, {107, 106, 104, 102, 98, 96, 94, 93}},
    {"chroma limit", kFlat100, 120, 120, 4, 1, {103, 101, 99, 97, 97, 99, 101, 103}},
    {"small amplitude", kFlat100, 106, 120, 8, 1, {104, 101, 99, 96, 96, 99, 101, 104}},
    {"amplitude 1", kFlat100, 101, 120, 8, 1, kFlat100},
    {"mean equals the near value", kFlat100, 100, 140, 8, 1, kFlat100},
    {"mean equals the far target", kFlat100, 140, 100, 8, 1, kFlat100},
    {"black cannot move", {0, 0, 0, 0, 0, 0, 0, 0}, 60, 60, 8, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"white cannot move", {255, 255, 255, 255, 255, 255, 255, 255}, 60, 60, 8, 1,
     {255, 255, 255, 255, 255, 255, 255, 255}},
    // Mirror values may lie outside 0..255.
    {"mirrored near value", kFlat100, -40, 300, 8, 1, {93, 94, 96, 98, 102, 104, 106, 107}},
};

class WaveKernel : public testing::TestWithParam<WaveCase> {};

TEST_P(WaveKernel, ShapesTheLineKeepingItsSum) {
  const WaveCase& c = GetParam();
  for (int step : {1, 5}) {
    std::vector<uint8_t> buf(8 * step, 33);
    for (int k = 0; k < 8; ++k) buf[k * step] = static_cast<uint8_t>(c.in[k]);
    Filter_Pseudo_MV__Wave_Variable(buf.data(), step, c.m0, c.f, c.limit, c.half);
    int sumIn = 0, sumOut = 0;
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(buf[k * step], c.out[k]) << "sample " << k << " step " << step;
      sumIn += c.in[k];
      sumOut += buf[k * step];
      for (int j = 1; j < step; ++j) EXPECT_EQ(buf[k * step + j], 33) << "between samples";
    }
    EXPECT_EQ(sumIn, sumOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, WaveKernel, testing::ValuesIn(kWaveCases),
                         [](const testing::TestParamInfo<WaveCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(WaveKernel, MixAveragesEightPairs) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint8_t>(10 * i);
    b[i] = static_cast<uint8_t>(3 * i + 1);
  }
  Filter_Pseudo_MV__Mix(a, b, 2);
  for (int i = 0; i < 16; ++i) {
    if (i % 2 == 0) {
      const int avg = (10 * i + 3 * i + 1 + 1) >> 1;
      EXPECT_EQ(a[i], avg);
      EXPECT_EQ(b[i], avg);
    } else {
      EXPECT_EQ(a[i], 10 * i);
      EXPECT_EQ(b[i], 3 * i + 1);
    }
  }
}

// ---- Luma plane ----

PredictionPicture RFrame(int W, int H, int chroma) {
  PredictionPicture p(W, H, chroma);
  p.inst()->RefreshMode = 1;
  p.inst()->Vector8x8Mode = 1;
  return p;
}

void MakePseudo(PredictionPicture& p, int bx, int by, int y, int u, int v) {
  BlockMotionRecord& r = p.Rec(bx, by);
  r.AltRef = 1;
  PredictionPicture::SetVectors(r, 4096, y, u, v);
}

// Every line of the block at (x0, y0) equals want[line] in all 8 columns.
void ExpectRowsOf(BorderedPlane& plane, int x0, int y0, const Line& want) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(plane.at(x0 + c, y0 + r), want[r]) << "line " << r << " column " << c;
}

TEST(PseudoLuma, FrameBuilderShapesAnInteriorBlockDownItsColumns) {
  // Block (2, 1) is the only pseudo-vector block. Its macroblock (1, 0) is
  // refreshed earlier (map 0); the left neighbour's macroblock (0, 0) is not
  // reached yet (3), so it is not shaped across; the neighbours above and
  // below come from a flat reference.
  const struct {
    int below;
    Line want;
  } cases[] = {{120, {106, 102, 98, 94, 94, 98, 102, 106}}, {80, {107, 106, 104, 102, 98, 96, 94, 93}}};
  for (const auto& c : cases) {
    PredictionPicture p = RFrame(32, 32, kChroma420);
    const int below = c.below;
    p.refA().y->Fill([below](int, int y) { return y < 16 ? 120 : below; });
    p.Map(0, 0) = 3;
    p.Map(1, 0) = 0;
    p.Map(1, 1) = 0;
    MakePseudo(p, 2, 1, 100, 128, 128);
    EXPECT_EQ(ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin()), 0);
    ExpectRowsOf(*p.dest().y, 16, 8, c.want);
  }
}

TEST(PseudoLuma, TopRowMirrorsAboutARunningEdgeValue) {
  // Block (1, 0): no line above, so each column's near value is mirrored
  // about a running mean that carries over from column to column.
  PredictionPicture p = RFrame(32, 32, kChroma420);
  p.refA().y->Fill([](int, int) { return 120; });
  p.Map(0, 0) = 0;
  p.Map(1, 0) = 3;  // the right neighbour is an unreached ordinary block: no shaping across
  MakePseudo(p, 1, 0, 100, 128, 128);
  ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
  // Running values 100, 113, 114, 114...: mirrored near values 80, 106, 108.
  const Line first = {93, 94, 96, 98, 102, 104, 106, 107};
  const Line second = {104, 101, 99, 96, 96, 99, 101, 104};
  const Line rest = {106, 102, 98, 94, 94, 98, 102, 106};
  for (int c = 0; c < 8; ++c) {
    const Line& want = c == 0 ? first : c == 1 ? second : rest;
    for (int r = 0; r < 8; ++r) ASSERT_EQ(p.dest().y->at(8 + c, r), want[r]) << "column " << c << " line " << r;
  }
}

TEST(PseudoLuma, PermissionsDecideTheDirections) {
  // One pseudo-vector block with fill 100 among flat 140 neighbours, 64 x 64
  // picture. Which directions are shaped shows in whether its lines or its
  // columns vary. Block (2, 2) is the top-left, (3, 3) the bottom-right
  // block of macroblock (1, 1).
  const struct {
    const char* what;
    int bx, by;
    uint8_t own, above, left, below, right;
    bool vertical, horizontal;
  } cases[] = {
      {"own macroblock unreached: both ways", 2, 2, 3, 3, 3, 3, 3, true, true},
      {"all reached", 2, 2, 1, 0, 0, 0, 0, true, true},
      {"above and left unreached", 2, 2, 1, 3, 3, 0, 0, false, false},
      {"below unreached", 3, 3, 1, 0, 0, 3, 0, false, true},
      {"right unreached", 3, 3, 1, 0, 0, 0, 3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PredictionPicture p = RFrame(64, 64, kChroma420);
    p.refA().y->Fill([](int, int) { return 140; });
    p.Map(1, 1) = c.own;
    p.Map(1, 0) = c.above;
    p.Map(0, 1) = c.left;
    p.Map(1, 2) = c.below;
    p.Map(2, 1) = c.right;
    MakePseudo(p, c.bx, c.by, 100, 128, 128);
    ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
    const int x0 = 8 * c.bx, y0 = 8 * c.by;
    bool linesDiffer = false, columnsDiffer = false;
    int sum = 0;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        const int v = p.dest().y->at(x0 + col, y0 + r);
        sum += v;
        if (v != p.dest().y->at(x0 + col, y0)) linesDiffer = true;
        if (v != p.dest().y->at(x0, y0 + r)) columnsDiffer = true;
      }
    EXPECT_EQ(sum, 64 * 100) << "shaping keeps the block's sum";
    EXPECT_EQ(linesDiffer, c.vertical);
    EXPECT_EQ(columnsDiffer, c.horizontal);
  }
}

TEST(PseudoLuma, SeamsAfterTheResidual) {
  // Blocks A = (2, 2) and B = (2, 3), both pseudo-vector blocks in
  // macroblock (1, 1), whose neighbours forbid all shaping; A holds 100, B
  // 200. After the residual their seam is averaged and the averages move
  // three lines into each block that carries no residual.
  const struct {
    bool aCoded, bCoded;
    Line aLines4to7, bLines0to3;  // A's lines 4..7 then 4 unused; B's lines 0..3
  } cases[] = {
      {false, false, {107, 107, 113, 125}, {175, 188, 194, 194}},
      {true, false, {100, 100, 100, 150}, {175, 188, 194, 194}},
      {false, true, {107, 107, 113, 125}, {150, 200, 200, 200}},
      {true, true, {100, 100, 100, 100}, {200, 200, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "coded A " << c.aCoded << " B " << c.bCoded);
    PredictionPicture p = RFrame(32, 48, kChroma420);
    p.Map(1, 1) = 1;
    p.Map(1, 0) = p.Map(0, 1) = p.Map(1, 2) = 3;
    MakePseudo(p, 2, 2, 100, 128, 128);
    MakePseudo(p, 2, 3, 200, 128, 128);
    p.DescY(2, 2).Coded = c.aCoded;
    p.DescY(2, 3).Coded = c.bCoded;
    BorderedPlane& Y = *p.dest().y;
    Y.Fill([](int, int y) { return y < 24 ? 100 : 200; });
    Filter_Pseudo_MV_CurY(p.inst(), Y.origin(), 1);
    for (int r = 0; r < 4; ++r)
      for (int col = 16; col < 24; ++col) {
        ASSERT_EQ(Y.at(col, 16 + r), 100) << "A line " << r;
        ASSERT_EQ(Y.at(col, 20 + r), c.aLines4to7[r]) << "A line " << 4 + r;
        ASSERT_EQ(Y.at(col, 24 + r), c.bLines0to3[r]) << "B line " << r;
        ASSERT_EQ(Y.at(col, 28 + r), 200) << "B line " << 4 + r;
      }
  }
}

TEST(PseudoLuma, NothingOutsideRFramesInVectorMode) {
  for (int mode = 0; mode < 3; ++mode) {
    PredictionPicture p = RFrame(32, 32, kChroma420);
    p.inst()->RefreshMode = mode != 1;
    p.inst()->Vector8x8Mode = mode != 2;
    if (mode == 0) p.inst()->RefreshMode = p.inst()->Vector8x8Mode = 0;
    MakePseudo(p, 1, 1, 10, 20, 30);
    MakePseudo(p, 2, 0, 10, 20, 30);
    p.dest().y->Fill([](int x, int y) { return x * 7 + y; });
    p.dest().u->Fill([](int x, int y) { return x * 5 + y; });
    const std::vector<uint8_t> y0 = p.dest().y->Picture(), u0 = p.dest().u->Picture();
    for (int flag : {0, 1}) {
      Filter_Pseudo_MV_CurY(p.inst(), p.dest().y->origin(), flag);
      Filter_Pseudo_MV_CurUV(p.inst(), p.dest().u->origin(), flag, 1);
    }
    EXPECT_EQ(p.dest().y->Picture(), y0);
    EXPECT_EQ(p.dest().u->Picture(), u0);
  }
}

// ---- Chroma planes ----

TEST(PseudoChroma, FrameBuilderFillsEachLumaBlocksPart) {
  // A pseudo-vector luma block that is not the top-left of its chroma area:
  // only the frame builder's per-block fill touches chroma, 4 wide and 4
  // (4:2:0) or 8 (4:2:2) lines high.
  for (int chroma : {kChroma420, kChroma422}) {
    SCOPED_TRACE(chroma);
    PredictionPicture p = RFrame(32, 32, chroma);
    p.refA().u->Fill([](int, int) { return 128; });
    p.refA().v->Fill([](int, int) { return 128; });
    MakePseudo(p, 1, 1, 128, 0x1234, 0x0A56);  // U fill 0x34, V fill 0x56
    ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
    const int top = chroma == kChroma422 ? 8 : 4, rows = chroma == kChroma422 ? 8 : 4;
    for (int y = 0; y < p.dest().u->lines(); ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= 4 && x < 8 && y >= top && y < top + rows;
        ASSERT_EQ(p.dest().u->at(x, y), inside ? 0x34 : 128) << x << "," << y;
        ASSERT_EQ(p.dest().v->at(x, y), inside ? 0x56 : 128) << x << "," << y;
      }
  }
}

TEST(PseudoChroma, AreaFillWritesOnlyItsFirstLine) {
  // 4:2:0: the four blocks of macroblock (0, 0) carry U values 50, 60, 70,
  // 80; the chroma area takes the top-left record's 50 in its first line
  // only. Unreached ordinary areas below and to the right forbid shaping.
  PredictionPicture p = RFrame(32, 32, kChroma420);
  p.Map(0, 0) = 1;
  p.Map(0, 1) = p.Map(1, 0) = 3;
  MakePseudo(p, 0, 0, 128, 50, 128);
  MakePseudo(p, 1, 0, 128, 60, 128);
  MakePseudo(p, 0, 1, 128, 70, 128);
  MakePseudo(p, 1, 1, 128, 80, 128);
  ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int want = y == 0 ? 50 : y < 4 ? (x < 4 ? 50 : 60) : (x < 4 ? 70 : 80);
      ASSERT_EQ(p.dest().u->at(x, y), want) << x << "," << y;
    }
}

TEST(PseudoChroma, LastColumnShapesTowardsTheNextLine) {
  // 4:2:0, 32 x 48: chroma plane 16 x 24, chroma blocks 2 x 3. Area (1, 1)
  // (luma block (2, 2), macroblock (1, 1)) may only be shaped across: the
  // area above is an unreached ordinary one. Its right neighbour is the
  // first sample of the next line.
  PredictionPicture p = RFrame(32, 48, kChroma420);
  p.Map(1, 1) = 1;
  p.Map(1, 0) = 3;
  p.Map(0, 1) = 0;
  MakePseudo(p, 2, 2, 128, 100, 100);
  BorderedPlane& U = *p.dest().u;
  U.Fill([](int x, int y) { return x == 0 ? 80 : (x >= 8 && y >= 8 && y < 16) ? 100 : 120; });
  Filter_Pseudo_MV_CurUV(p.inst(), U.origin(), 0, 1);
  // Limit 4: a = 4, I = 3, H = 3, G = 2, F = 1.
  const Line want = {103, 103, 102, 101, 99, 98, 97, 97};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(U.at(8 + c, 8 + r), want[c]) << "line " << r << " column " << c;
}

TEST(PseudoChroma, LeftSeamIsAveragedWhateverTheCodedFlags) {
  // Areas (0, 0) and (1, 0) of U, both pseudo-vector blocks (by the records
  // of luma blocks (0, 0), (2, 0) and, for the left seam, (1, 0)), both
  // carrying a residual: pass 1 leaves both, the left seam is still
  // averaged, the upper one of areas (0, 1) / (0, 0) is not.
  PredictionPicture p = RFrame(32, 32, kChroma420);
  for (auto [bx, by] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 0}, std::pair{0, 2}, std::pair{0, 1}})
    MakePseudo(p, bx, by, 128, 128, 128);
  p.DescU(0, 0).Coded = p.DescU(1, 0).Coded = p.DescU(0, 1).Coded = 1;
  BorderedPlane& U = *p.dest().u;
  U.Fill([](int x, int y) { return y >= 8 ? 30 : x < 8 ? 60 : 100; });
  const std::vector<uint8_t> before = U.Picture();
  Filter_Pseudo_MV_CurUV(p.inst(), U.origin(), 1, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int want = y < 8 && (x == 7 || x == 8) ? 80 : before[y * 16 + x];
      ASSERT_EQ(U.at(x, y), want) << x << "," << y;
    }
  // The luma plane never averages a seam between two coded blocks.
  p.DescY(0, 0).Coded = p.DescY(1, 0).Coded = 1;
  BorderedPlane& Y = *p.dest().y;
  Y.Fill([](int x, int) { return x < 8 ? 60 : 100; });
  Filter_Pseudo_MV_CurY(p.inst(), Y.origin(), 1);
  EXPECT_EQ(Y.at(7, 0), 60);
  EXPECT_EQ(Y.at(8, 0), 100);
}

TEST(PseudoChroma, OtherChromaLayoutsAreLeftAlone) {
  // A 4:1:1 plane is a quarter of the picture; the 4:2:2 grid would run
  // past it.
  for (int chroma : {kChroma411, kChroma444}) {
    PredictionPicture p = RFrame(32, 32, kChroma422);
    p.inst()->ChromaFormat = chroma;
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) MakePseudo(p, bx, by, 9, 9, 9);
    std::vector<uint8_t> plane(32 * 32 / 4, 77);
    Filter_Pseudo_MV_CurUV(p.inst(), plane.data(), 0, 1);
    Filter_Pseudo_MV_CurUV(p.inst(), plane.data(), 1, 0);
    for (uint8_t b : plane) ASSERT_EQ(b, 77);
  }
}

}  // namespace

}  // namespace pseudo_vector_fill_test
