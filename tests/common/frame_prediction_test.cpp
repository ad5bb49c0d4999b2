// Whole-frame motion-compensated prediction: reference choice, two-vector
// averages, field halves, seam smoothing and its refresh gating, the 4:2:2
// chroma rules, blocks left to the overlapped-block pass, the single-block
// and older builders against the frame builder, and the vector range check.
#include "Lib/common/frame_prediction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/prediction_edge.h"
#include "tests/support/prediction_model.h"
#include "tests/support/prediction_picture.h"

// Its own names, apart from the files compiled in the same unit.
namespace frame_prediction_test {

namespace {

using zorl::test::PredictionPicture;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int kW = 32, kH = 32;
constexpr int kYBase = 30, kUBase = 40, kVBase = 50, kBOffset = 12;

int ChromaOf(int v) { return (v >> 1) + 2048; }

// Reference planes are ramps, 2 per pixel across and 4 per line down: every
// half-pel average on them is exact, so a frame fetch with (vx, vy) gives
// the ramp plus (vx - 4096) + 2 (vy - 4096).
int Ramp(int base, int x, int y) { return base + 2 * x + 4 * y; }
int Frame(int base, int x, int y, int vx, int vy) { return Ramp(base, x, y) + (vx - 4096) + 2 * (vy - 4096); }
// A field fetch steps two lines, so its vertical half-pel averages with the
// line two above: the ramp at line y + (vy >> 1) - 2048.
int Field(int base, int x, int y, int vx, int vy) { return Ramp(base, x, y) + (vx - 4096) + 4 * ((vy >> 1) - 2048); }

void FillRamps(PredictionPicture& p) {
  p.refA().y->Fill([](int x, int y) { return Ramp(kYBase, x, y); });
  p.refA().u->Fill([](int x, int y) { return Ramp(kUBase, x, y); });
  p.refA().v->Fill([](int x, int y) { return Ramp(kVBase, x, y); });
  p.refB().y->Fill([](int x, int y) { return Ramp(kYBase + kBOffset, x, y); });
  p.refB().u->Fill([](int x, int y) { return Ramp(kUBase + kBOffset, x, y); });
  p.refB().v->Fill([](int x, int y) { return Ramp(kVBase + kBOffset, x, y); });
}

int32_t Predict(PredictionPicture& p) {
  return ConstrApprNew(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
}

// ---- Every block with the same record ----

enum class Mode { kReferenceA, kReferenceB, kAverage, kFields };

struct UniformCase {
  Mode mode;
  int x1, y1, x2, y2;
};

class UniformFieldTest : public testing::TestWithParam<std::tuple<int, UniformCase>> {};

TEST_P(UniformFieldTest, GivesTheReferenceAtTheDisplacedPosition) {
  const int chroma = std::get<0>(GetParam());
  const UniformCase& c = std::get<1>(GetParam());
  const bool is422 = chroma == kChroma422;
  PredictionPicture p(kW, kH, chroma);
  FillRamps(p);
  for (BlockMotionRecord& r : p.records()) {
    PredictionPicture::SetVectors(r, c.x1, c.y1, c.x2, c.y2);
    r.AltRef = c.mode == Mode::kReferenceB || c.mode == Mode::kAverage;
    r.FieldVectors = c.mode == Mode::kAverage || c.mode == Mode::kFields;
  }
  EXPECT_EQ(Predict(p), 0);

  // Columns 1 and 2: a fetch of column 0 or 3 may wrap into the
  // neighbouring line, where the ramp does not continue.
  for (int by = 0; by < kH / 8; ++by) {
    for (int bx = 1; bx <= 2; ++bx) {
      for (int r = 0; r < 8; ++r) {
        for (int col = 0; col < 8; ++col) {
          const int x = 8 * bx + col, y = 8 * by + r;
          int want = 0;
          switch (c.mode) {
            case Mode::kReferenceA: want = Frame(kYBase, x, y, c.x1, c.y1); break;
            case Mode::kReferenceB: want = Frame(kYBase + kBOffset, x, y, c.x1, c.y1); break;
            case Mode::kAverage:
              want = (Frame(kYBase, x, y, c.x1, c.y1) + Frame(kYBase + kBOffset, x, y, c.x2, c.y2) + 1) >> 1;
              break;
            case Mode::kFields:
              // The odd lines' vector alone decides where they come from.
              want = r % 2 == 0 ? Field(kYBase, x, y, c.x1, c.y1) : Field(kYBase, x, y - 1, c.x2, c.y2);
              break;
          }
          ASSERT_EQ(p.dest().y->at(x, y), want) << "luma " << x << "," << y;
        }
      }
      const int rows = is422 ? 8 : 4;
      for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < 4; ++col) {
          const int x = 4 * bx + col, y = (is422 ? 8 : 4) * by + r;
          for (int plane = 0; plane < 2; ++plane) {
            const int base = plane == 0 ? kUBase : kVBase;
            const uint8_t got = plane == 0 ? p.dest().u->at(x, y) : p.dest().v->at(x, y);
            int want = 0;
            switch (c.mode) {
              case Mode::kReferenceA: want = Frame(base, x, y, ChromaOf(c.x1), ChromaOf(c.y1)); break;
              case Mode::kReferenceB:
                want = Frame(base + kBOffset, x, y, ChromaOf(c.x1), ChromaOf(c.y1));
                break;
              case Mode::kAverage: {
                // In 4:2:2 the upper half is read from chroma line 4 * by.
                const int srcY = is422 && r < 4 ? 4 * by + r : y;
                want = (Frame(base, x, srcY, ChromaOf(c.x1), ChromaOf(c.y1)) +
                        Frame(base + kBOffset, x, srcY, ChromaOf(c.x2), ChromaOf(c.y2)) + 1) >>
                       1;
                break;
              }
              case Mode::kFields:
                want = Frame(base, x, y, ChromaOf(c.x2), ((c.y1 + c.y2) >> 2) + 2048);
                break;
            }
            ASSERT_EQ(got, want) << "chroma plane " << plane << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, UniformFieldTest,
    testing::Combine(testing::Values(kChroma420, kChroma422),
                     testing::Values(UniformCase{Mode::kReferenceA, 4096, 4096, 4096, 4096},
                                     UniformCase{Mode::kReferenceA, 4097, 4095, 4000, 4000},
                                     UniformCase{Mode::kReferenceA, 4093, 4099, 4096, 4096},
                                     UniformCase{Mode::kReferenceB, 4098, 4097, 4096, 4096},
                                     UniformCase{Mode::kReferenceB, 4095, 4094, 4096, 4096},
                                     UniformCase{Mode::kAverage, 4096, 4096, 4096, 4096},
                                     UniformCase{Mode::kAverage, 4097, 4095, 4094, 4099},
                                     UniformCase{Mode::kAverage, 4099, 4098, 4095, 4093},
                                     UniformCase{Mode::kFields, 4096, 4096, 4096, 4098},
                                     UniformCase{Mode::kFields, 4097, 4095, 4094, 4099},
                                     UniformCase{Mode::kFields, 4094, 4100, 4099, 4093})));

TEST(FramePrediction, FieldVectorsWithoutTheFieldSettingTakeFramePrediction) {
  PredictionPicture p(kW, kH, kChroma420);
  FillRamps(p);
  p.inst()->InterlacedCoding = 0;
  for (BlockMotionRecord& r : p.records()) {
    PredictionPicture::SetVectors(r, 4097, 4095, 4000, 4000);
    r.FieldVectors = 1;
  }
  Predict(p);
  for (int y = 0; y < kH; ++y)
    for (int x = 8; x < 24; ++x) ASSERT_EQ(p.dest().y->at(x, y), Frame(kYBase, x, y, 4097, 4095)) << x << "," << y;
}

// ---- Seams ----

// Records every call of the three seam slots (then runs the real kernel), by
// kind and position in the destination planes.
struct SeamCall {
  char kind;  // 'L' luma vertical, 'C' chroma vertical, 'H' chroma horizontal
  int plane;  // 0 Y, 1 U, 2 V
  int x, y;
};
std::vector<SeamCall> g_calls;
PredictionPicture* g_picture = nullptr;

SeamCall Locate(char kind, const uint8_t* p) {
  zorl::test::PlaneSet& d = g_picture->dest();
  zorl::test::BorderedPlane* planes[3] = {d.y.get(), d.u.get(), d.v.get()};
  for (int i = 0; i < 3; ++i) {
    const intptr_t off = p - planes[i]->origin();
    const intptr_t size = static_cast<intptr_t>(planes[i]->width()) * planes[i]->lines();
    if (off >= 0 && off < size) {
      return {kind, i, static_cast<int>(off % planes[i]->width()), static_cast<int>(off / planes[i]->width())};
    }
  }
  return {kind, -1, 0, 0};
}

class SeamSpy : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    for (int i = 0; i < 3; ++i) saved_[i] = zorl::KernelSlotValue(kSeamSlots[i]);
    zorl::SetKernelSlot(zorl::kSlot_mFilterVertL, zorl::AsAnyKernel(+[](uint8_t* s, int32_t pitch) {
                          g_calls.push_back(Locate('L', s));
                          C_mFilterVertL(s, pitch);
                        }));
    zorl::SetKernelSlot(zorl::kSlot_mFilterVertC, zorl::AsAnyKernel(+[](uint8_t* s, int32_t pitch) {
                          g_calls.push_back(Locate('C', s));
                          C_mFilterVertC(s, pitch);
                        }));
    zorl::SetKernelSlot(zorl::kSlot_mFilterHorC, zorl::AsAnyKernel(+[](uint8_t* s, int32_t pitch) {
                          g_calls.push_back(Locate('H', s));
                          C_mFilterHorC(s, pitch);
                        }));
    // The whole-frame prediction smooths a block's U and V seams through the
    // pair tables: each call counts as the U seam, then the V seam.
    savedVertUV_ = seamVertC_UV;
    savedHorUV_ = seamHorC_UV;
    seamVertC_UV = +[](uint8_t* u, uint8_t* v, int32_t pitch) {
      g_calls.push_back(Locate('C', u));
      g_calls.push_back(Locate('C', v));
      C_mFilterVertC_UV(u, v, pitch);
    };
    seamHorC_UV = +[](uint8_t* u, uint8_t* v, int32_t pitch) {
      g_calls.push_back(Locate('H', u));
      g_calls.push_back(Locate('H', v));
      C_mFilterHorC_UV(u, v, pitch);
    };
  }
  void TearDown() override {
    // Back to what the dispatch installed (the SSE2 forms on such a processor).
    for (int i = 0; i < 3; ++i) zorl::SetKernelSlot(kSeamSlots[i], saved_[i]);
    seamVertC_UV = savedVertUV_;
    seamHorC_UV = savedHorUV_;
    g_picture = nullptr;
  }
  ChromaSeamPair_fn savedVertUV_ = nullptr;
  ChromaSeamPair_fn savedHorUV_ = nullptr;
  static constexpr int kSeamSlots[3] = {zorl::kSlot_mFilterVertL, zorl::kSlot_mFilterVertC, zorl::kSlot_mFilterHorC};
  zorl::AnyKernel saved_[3] = {};
  static bool Called(char kind, int plane, int x, int y) {
    for (const SeamCall& c : g_calls)
      if (c.kind == kind && c.plane == plane && c.x == x && c.y == y) return true;
    return false;
  }
};

TEST_F(SeamSpy, SmoothsOnlyClearlyDifferentNeighbours) {
  // Block (2, 2) differs from its left neighbour by dx and from the one above
  // by dy; everything else has the zero vector.
  const struct {
    int dx, dy;
    bool twoRefs;
    int dx2;  // second-vector difference to the left neighbour
    bool luma, chromaLeft, chromaAbove;
  } cases[] = {
      {0, 0, false, 0, false, false, false},  {1, 1, false, 0, false, false, false},
      {-1, -2, false, 0, false, false, false}, {2, 2, false, 0, true, false, false},
      {-2, 3, false, 0, true, false, true},   {3, -3, false, 0, true, true, true},
      {0, 0, true, 2, true, false, false},    {0, 0, true, 1, false, false, false},
      {0, 0, false, 2, false, false, false},  // the second vector counts only for two-vector averages
  };
  for (int chroma : {kChroma420, kChroma422}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "chroma " << chroma << " dx " << c.dx << " dy " << c.dy << " dx2 " << c.dx2);
      PredictionPicture p(kW, kH, chroma);
      g_picture = &p;
      FillRamps(p);
      PredictionPicture::SetVectors(p.Rec(1, 2), 4096 - c.dx, 4096, 4096 - c.dx2, 4096);
      PredictionPicture::SetVectors(p.Rec(2, 1), 4096, 4096 - c.dy, 4096, 4096);
      if (c.twoRefs) {
        for (BlockMotionRecord& r : p.records()) r.FieldVectors = r.AltRef = 1;
      }
      g_calls.clear();
      Predict(p);
      const int cy = chroma == kChroma422 ? 16 : 8;
      EXPECT_EQ(Called('L', 0, 16, 16), c.luma);
      EXPECT_EQ(Called('C', 1, 8, cy), c.chromaLeft);
      EXPECT_EQ(Called('C', 2, 8, cy), c.chromaLeft);
      EXPECT_EQ(Called('H', 1, 8, cy), c.chromaAbove);
      EXPECT_EQ(Called('H', 2, 8, cy), c.chromaAbove);
      if (chroma == kChroma422) {
        // Both halves are smoothed, the lower one against the block above as
        // well, which puts its horizontal seam between the halves.
        EXPECT_EQ(Called('C', 1, 8, cy + 4), c.chromaLeft);
        EXPECT_EQ(Called('H', 1, 8, cy + 4), c.chromaAbove);
      }
      // Column 0 and row 0 are never smoothed.
      for (const SeamCall& s : g_calls) {
        EXPECT_NE(s.x, 0) << s.kind;
        if (s.kind == 'H') {
          EXPECT_NE(s.y, 0);
        }
      }
    }
  }
}

TEST_F(SeamSpy, OrderWithinABlock) {
  // Frame prediction smooths chroma (U then V, left then upper) before luma;
  // field prediction smooths luma first.
  for (bool field : {false, true}) {
    PredictionPicture p(kW, kH, kChroma420);
    g_picture = &p;
    FillRamps(p);
    BlockMotionRecord& r = p.Rec(2, 2);
    PredictionPicture::SetVectors(r, 4106, 4106, 4106, 4106);
    r.FieldVectors = field;
    g_calls.clear();
    Predict(p);
    std::vector<SeamCall> mine;
    for (const SeamCall& s : g_calls)
      if ((s.plane == 0 && s.x == 16 && s.y == 16) || (s.plane > 0 && s.x == 8 && s.y == 8)) mine.push_back(s);
    const std::vector<std::pair<char, int>> frameOrder = {{'C', 1}, {'C', 2}, {'H', 1}, {'H', 2}, {'L', 0}};
    const std::vector<std::pair<char, int>> fieldOrder = {{'L', 0}, {'C', 1}, {'C', 2}, {'H', 1}, {'H', 2}};
    const auto& want = field ? fieldOrder : frameOrder;
    ASSERT_EQ(mine.size(), want.size()) << "field " << field;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(mine[i].kind, want[i].first) << i;
      EXPECT_EQ(mine[i].plane, want[i].second) << i;
    }
  }
}

TEST_F(SeamSpy, FieldSeamsCompareTheVectorsTheFieldsUse) {
  // Field chroma compares the left neighbour's x1 with this block's x2 and
  // the upper neighbour's y1 with the mean (y1 + y2) >> 1; the luma seam
  // compares x1 with x1.
  const struct {
    int x1, y1, x2, y2;
    bool luma, chromaLeft, chromaAbove;
  } cases[] = {
      {4096, 4096, 4099, 4096, false, true, false},
      {4098, 4096, 4096, 4096, true, false, false},
      {4096, 4094, 4096, 4104, false, false, true},   // mean 4099: |4096 - 4099| > 2
      {4096, 4092, 4096, 4104, false, false, false},  // mean 4098
  };
  for (const auto& c : cases) {
    PredictionPicture p(kW, kH, kChroma420);
    g_picture = &p;
    FillRamps(p);
    BlockMotionRecord& r = p.Rec(2, 2);
    PredictionPicture::SetVectors(r, c.x1, c.y1, c.x2, c.y2);
    r.FieldVectors = 1;
    g_calls.clear();
    Predict(p);
    EXPECT_EQ(Called('L', 0, 16, 16), c.luma);
    EXPECT_EQ(Called('C', 1, 8, 8), c.chromaLeft);
    EXPECT_EQ(Called('H', 1, 8, 8), c.chromaAbove);
  }
}

TEST_F(SeamSpy, RefreshFramesSmoothOnlyBetweenMacroblocksInTheSameState) {
  // Block (2, 2) (macroblock (1, 1)) against its left neighbour (1, 2)
  // (macroblock (0, 1)) and the block above, (2, 1) (macroblock (1, 0)).
  const struct {
    int refresh, vector8x8;
    uint8_t own, left, above;
    int leftAltRef;
    bool leftSmoothed, aboveSmoothed;
  } cases[] = {
      {0, 0, 0, 3, 1, 0, true, true},   // P frame: the map does not matter
      {1, 0, 1, 3, 3, 0, true, true},   // non-zero agrees with non-zero
      {1, 0, 0, 1, 0, 0, false, true},  // 0 against non-zero
      {1, 0, 0, 0, 3, 0, true, false},
      {1, 1, 3, 3, 1, 0, true, false},  // 8x8-vector mode: 3 against not 3
      {1, 1, 1, 0, 0, 0, true, true},   // 1 and 0 are both "not 3"
      {1, 1, 1, 1, 1, 1, false, true},  // never against a pseudo-vector block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "refresh " << c.refresh << " mode " << c.vector8x8 << " map " << int(c.own)
                                    << int(c.left) << int(c.above));
    PredictionPicture p(kW, kH, kChroma420);
    g_picture = &p;
    FillRamps(p);
    p.inst()->RefreshMode = c.refresh;
    p.inst()->Vector8x8Mode = c.vector8x8;
    p.Map(1, 1) = c.own;
    p.Map(0, 1) = c.left;
    p.Map(1, 0) = c.above;
    PredictionPicture::SetVectors(p.Rec(1, 2), 4106, 4096, 4106, 4096);
    p.Rec(1, 2).AltRef = static_cast<uint8_t>(c.leftAltRef);
    PredictionPicture::SetVectors(p.Rec(2, 1), 4096, 4106, 4096, 4106);
    g_calls.clear();
    Predict(p);
    EXPECT_EQ(Called('L', 0, 16, 16), c.leftSmoothed);
    EXPECT_EQ(Called('C', 1, 8, 8), c.leftSmoothed);
    EXPECT_EQ(Called('H', 1, 8, 8), c.aboveSmoothed);
  }
}

TEST_F(SeamSpy, BlocksLeftToOverlappedCompensation) {
  for (int chroma : {kChroma420, kChroma422}) {
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(testing::Message() << "chroma " << chroma << (which == 0 ? " luma flag" : " chroma flag"));
      PredictionPicture p(kW, kH, chroma);
      g_picture = &p;
      FillRamps(p);
      p.dest().y->Fill([](int, int) { return 77; });
      p.dest().u->Fill([](int, int) { return 66; });
      p.dest().v->Fill([](int, int) { return 55; });
      // The right and lower neighbours share the vector, so their seams do
      // not reach into this block.
      for (auto [bx, by] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 3}})
        PredictionPicture::SetVectors(p.Rec(bx, by), 4106, 4106, 4106, 4106);
      BlockMotionRecord& r = p.Rec(2, 2);
      (which == 0 ? r.ObmcLuma : r.ObmcChroma) = 1;
      g_calls.clear();
      EXPECT_EQ(Predict(p), 1);
      const int cy = chroma == kChroma422 ? 16 : 8;
      if (which == 0) {
        // The luma is not written, but its seam is still smoothed (the
        // smoother reaches 4 columns into the block).
        EXPECT_TRUE(Called('L', 0, 16, 16));
        for (int y = 16; y < 24; ++y)
          for (int x = 20; x < 24; ++x) EXPECT_EQ(p.dest().y->at(x, y), 77);
        EXPECT_TRUE(Called('C', 1, 8, cy));
      } else {
        EXPECT_FALSE(Called('C', 1, 8, cy));
        EXPECT_FALSE(Called('H', 1, 8, cy));
        // 4:2:0 keeps what the destination held, 4:2:2 clears its chroma
        // planes before predicting.
        const int rows = chroma == kChroma422 ? 8 : 4;
        for (int y = cy; y < cy + rows; ++y)
          for (int x = 8; x < 12; ++x) {
            EXPECT_EQ(p.dest().u->at(x, y), chroma == kChroma422 ? 0 : 66);
            EXPECT_EQ(p.dest().v->at(x, y), chroma == kChroma422 ? 0 : 55);
          }
        EXPECT_TRUE(Called('L', 0, 16, 16));
      }
    }
  }
}

TEST(FramePrediction, PseudoVectorBlocksNeverCountForTheOverlappedPass) {
  PredictionPicture p(kW, kH, kChroma420);
  FillRamps(p);
  p.inst()->RefreshMode = 1;
  p.inst()->Vector8x8Mode = 1;
  BlockMotionRecord& r = p.Rec(1, 1);
  r.AltRef = 1;
  r.ObmcLuma = r.ObmcChroma = 1;
  EXPECT_EQ(Predict(p), 0);
  // Outside 8x8-vector mode the same record is an ordinary block from B.
  p.inst()->Vector8x8Mode = 0;
  EXPECT_EQ(Predict(p), 1);
}

TEST(FramePrediction, OtherChromaCodesPredictNothing) {
  for (int chroma : {int{kChroma411}, int{kChroma444}, 7}) {
    PredictionPicture p(kW, kH, kChroma422);  // planes large enough for any layout
    FillRamps(p);
    p.inst()->ChromaFormat = chroma;
    p.dest().y->Fill([](int, int) { return 9; });
    p.dest().u->Fill([](int, int) { return 8; });
    p.Rec(1, 1).ObmcLuma = 1;
    EXPECT_EQ(Predict(p), 0) << chroma;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(p.dest().y->at(x, y), 9);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW / 2; ++x) ASSERT_EQ(p.dest().u->at(x, y), 8);
  }
}

// ---- Every builder against a model of the rules ----

struct RandomField {
  int chroma;
  bool refresh, vector8x8;
};

void Randomise(PredictionPicture& p, std::mt19937& rng, const RandomField& f) {
  std::uniform_int_distribution<int> byte(0, 255), vec(-7, 7), flag(0, 3), map(0, 3);
  for (zorl::test::PlaneSet* s : {&p.refA(), &p.refB()}) {
    s->y->Fill([&](int, int) { return byte(rng); });
    s->u->Fill([&](int, int) { return byte(rng); });
    s->v->Fill([&](int, int) { return byte(rng); });
  }
  for (BlockMotionRecord& r : p.records()) {
    PredictionPicture::SetVectors(r, 4096 + vec(rng), 4096 + vec(rng), 4096 + vec(rng), 4096 + vec(rng));
    r.FieldVectors = flag(rng) == 0;
    r.AltRef = flag(rng) == 0;
    r.ObmcLuma = rng() % 8 == 0;
    r.ObmcChroma = rng() % 8 == 0;
  }
  // Half the macroblocks predict their four blocks with one vector from one
  // reference, which the whole-frame builder fetches whole, beside blocks
  // that smooth their seams into them.
  const int perRow = p.W() / 8;
  for (int my = 0; my < p.H() / 16; ++my)
    for (int mx = 0; mx < p.W() / 16; ++mx) {
      if (flag(rng) % 2) continue;
      BlockMotionRecord* first = &p.records()[static_cast<size_t>(2 * my * perRow + 2 * mx)];
      first->FieldVectors = 0;
      first->ObmcLuma = first->ObmcChroma = 0;
      for (BlockMotionRecord* r : {first + 1, first + perRow, first + perRow + 1}) *r = *first;
      // Some keep the vector but take the other reference in one block.
      if (flag(rng) == 0) first[perRow + 1].AltRef = !first->AltRef;
    }
  for (int mx = 0; mx < p.W() / 16; ++mx)
    for (int my = 0; my < p.H() / 16; ++my) p.Map(mx, my) = static_cast<uint8_t>(map(rng) == 2 ? 3 : map(rng) % 2);
  p.inst()->RefreshMode = f.refresh;
  p.inst()->Vector8x8Mode = f.vector8x8;
}

class BuildersAgree : public testing::TestWithParam<RandomField> {};

// The whole-frame build with each item on a thread of its own: a block row
// (C_ConstrApprNewRow) or, with pairs, both rows of a macroblock row in one
// walk (C_ConstrApprNewRowPair), over the ranges [0, split) and [split,
// rows) as C_ConstrApprNewHalf would build them (an odd split leaves lone
// rows on both sides of it). A block starts as soon as the row above has
// done the blocks the rows' rule names, and every item pauses after each
// block it publishes, so that the item below runs as close behind it as
// the rule lets it. Returns the items' results together.
int32_t BuildRowsOnThreads(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, bool pairs = false,
                           int32_t split = -1) {
  const int32_t rows = inst->Height / 8, perRow = inst->Width / 8;
  if (split < 0) split = rows;
  struct Progress {
    std::unique_ptr<std::atomic<int32_t>[]> done;
    int32_t perRow;
  } progress{std::unique_ptr<std::atomic<int32_t>[]>(new std::atomic<int32_t>[static_cast<size_t>(rows)]()), perRow};
  const PredictionRowSync sync{
      [](void* ctx, int32_t by, int32_t bx) {
        auto* p = static_cast<Progress*>(ctx);
        if (by == 0) return;
        const int32_t need = C_ConstrApprNewRowNeeds(bx, p->perRow);
        while (p->done[by - 1].load(std::memory_order_acquire) < need) std::this_thread::yield();
      },
      [](void* ctx, int32_t by, int32_t bx) {
        static_cast<Progress*>(ctx)->done[by].store(bx + 1, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      &progress};
  C_ConstrApprNewClear(inst, U, V);
  // A pair of rows' marks, apart for each range.
  const size_t wholeBytes = static_cast<size_t>(inst->Width / 16 + 1);
  std::vector<uint8_t> whole(2 * wholeBytes * static_cast<size_t>(rows / 2 + 1), 0);
  std::vector<int32_t> left(static_cast<size_t>(rows), 0);
  std::vector<std::thread> threads;
  for (const std::pair<int32_t, int32_t>& range : {std::pair{0, split}, std::pair{split, rows}}) {
    const int32_t first = range.first, end = range.second;
    for (int32_t by = first; by < end;) {
      const bool pair = pairs && (by & 1) == 0 && by + 1 < end;
      uint8_t* marks = whole.data() + wholeBytes * static_cast<size_t>(2 * (by / 2) + (first == 0 ? 0 : 1));
      threads.emplace_back([&, by, end, pair, marks] {
        left[static_cast<size_t>(by)] = pair ? C_ConstrApprNewRowPair(inst, by, end, Y, U, V, marks, &sync)
                                             : C_ConstrApprNewRow(inst, by, end, Y, U, V, marks, &sync);
      });
      by += pair ? 2 : 1;
    }
  }
  for (std::thread& t : threads) t.join();
  int32_t any = 0;
  for (int32_t result : left) any |= result;
  return any;
}

// The model's prediction of the picture's records from its references.
int32_t ModelPrediction(PredictionPicture& p, std::vector<uint8_t> (&planes)[3]) {
  zorl::test::PredictionModelInput in;
  in.W = p.W();
  in.H = p.H();
  in.chroma = p.inst()->ChromaFormat;
  in.refA[0] = p.refA().y->origin();
  in.refA[1] = p.refA().u->origin();
  in.refA[2] = p.refA().v->origin();
  in.refB[0] = p.refB().y->origin();
  in.refB[1] = p.refB().u->origin();
  in.refB[2] = p.refB().v->origin();
  in.records = p.records().data();
  in.map = &p.Map(0, 0);
  in.refresh = p.inst()->RefreshMode != 0;
  in.vector8x8 = p.inst()->Vector8x8Mode != 0;
  in.interlaced = p.inst()->InterlacedCoding == 1;
  // What the builders start from: a cleared destination.
  planes[0].assign(static_cast<size_t>(p.W()) * p.H(), 0);
  planes[1].assign(static_cast<size_t>(p.W() / 2) * p.dest().u->lines(), 0);
  planes[2] = planes[1];
  uint8_t* const dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  return zorl::test::PredictFrameModel(in, dst);
}

TEST_P(BuildersAgree, EveryBuilderGivesTheModelsPrediction) {
  const RandomField& f = GetParam();
  // Wide enough for a row walked in several turns beside its lower row.
  const int W = 160, H = 48;
  const bool is422 = f.chroma == kChroma422;
  std::mt19937 rng(1234 + f.chroma * 4 + f.refresh * 2 + f.vector8x8);
  for (int round = 0; round < 8; ++round) {
    PredictionPicture p(W, H, f.chroma);
    Randomise(p, rng, f);
    // Some rounds without the field-prediction setting.
    p.inst()->InterlacedCoding = round % 4 == 3 ? 0 : 1;
    std::vector<uint8_t> want[3];
    const int32_t wantResult = ModelPrediction(p, want);
    uint8_t* Y = p.dest().y->origin();
    uint8_t* U = p.dest().u->origin();
    uint8_t* V = p.dest().v->origin();

    const int lumaRow = 8 * W, chromaRow = (is422 ? 8 : 4) * (W / 2);
    for (int builder = 0; builder < 9; ++builder) {
      SCOPED_TRACE(testing::Message() << "round " << round << " builder " << builder);
      p.dest().y->Fill([](int, int) { return 0; });
      p.dest().u->Fill([](int, int) { return 0; });
      p.dest().v->Fill([](int, int) { return 0; });
      if (builder == 0) {
        EXPECT_EQ(C_ConstrApprNewHalf(p.inst(), 0, H / 8, Y, U, V), wantResult);
      } else if (builder == 5) {
        EXPECT_EQ(BuildRowsOnThreads(p.inst(), Y, U, V), wantResult);
      } else if (builder == 6) {
        EXPECT_EQ(BuildRowsOnThreads(p.inst(), Y, U, V, /*pairs=*/true), wantResult);
      } else if (builder == 7) {
        // Pairs and lone rows on both sides of a split inside a macroblock
        // row, the chroma planes cleared once.
        EXPECT_EQ(BuildRowsOnThreads(p.inst(), Y, U, V, /*pairs=*/true, /*split=*/3), wantResult);
      } else if (builder == 8) {
        // Pairs one after another on this thread, with nothing to wait for:
        // the walk's own order alone must give the row after row bytes.
        C_ConstrApprNewClear(p.inst(), U, V);
        std::vector<uint8_t> marks(static_cast<size_t>(W / 16 + 1));
        int32_t any = 0;
        for (int by = 0; by < H / 8; by += 2) {
          any |= C_ConstrApprNewRowPair(p.inst(), by, H / 8, Y, U, V, marks.data(), nullptr);
        }
        EXPECT_EQ(any, wantResult);
      } else if (builder == 4) {
        // In two bands split inside a macroblock row (4:2:2 clears its
        // chroma planes at each call, so only 4:2:0 is built that way).
        if (is422) continue;
        const int32_t upper = C_ConstrApprNewHalf(p.inst(), 0, 3, Y, U, V);
        EXPECT_EQ(upper | C_ConstrApprNewHalf(p.inst(), 3, H / 8, Y, U, V), wantResult);
      } else if (builder == 3) {
        if (is422) continue;  // the plane-group builders lay chroma out as 4:2:0
        ConstrApprLumaOnly(p.inst(), Y);
        ConstrApprChromaOnly(p.inst(), nullptr, U, V);
      } else {
        for (int by = 0; by < H / 8; ++by)
          for (int bx = 0; bx < W / 8; ++bx) {
            const int lo = by * lumaRow + 8 * bx, co = by * chromaRow + 4 * bx;
            if (builder == 1) {
              Constr1_OutBlock(p.inst(), bx, by, Y, U, V, lo, co, &p.Rec(bx, by));
            } else if (is422) {
              Constr_OutBlock422(p.inst(), bx, by, Y, U, V, lo, co, &p.Rec(bx, by));
            } else {
              Constr_OutBlock(p.inst(), bx, by, Y, U, V, lo, co, &p.Rec(bx, by));
            }
          }
      }
      ASSERT_EQ(p.dest().y->Picture(), want[0]);
      ASSERT_EQ(p.dest().u->Picture(), want[1]);
      ASSERT_EQ(p.dest().v->Picture(), want[2]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, BuildersAgree,
                         testing::Values(RandomField{kChroma420, false, false}, RandomField{kChroma420, true, false},
                                         RandomField{kChroma420, true, true}, RandomField{kChroma422, false, false},
                                         RandomField{kChroma422, true, false}, RandomField{kChroma422, true, true}));

TEST(OlderBuilders, SingleBlockResultsAndOwnPitch) {
  PredictionPicture p(kW, kH, kChroma420);
  FillRamps(p);
  BlockMotionRecord& r = p.Rec(1, 1);
  PredictionPicture::SetVectors(r, 4097, 4095, 4096, 4096);
  // A destination with its own pitch of 20 bytes.
  std::vector<uint8_t> out(20 * 8, 0);
  EXPECT_EQ(Constr_OutBlockLuma(p.inst(), 1, 1, out.data(), 3, &r, 20), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out[3 + 20 * y + x], Frame(kYBase, 8 + x, 8 + y, 4097, 4095));
  r.ObmcLuma = 1;
  EXPECT_EQ(Constr_OutBlockLuma(p.inst(), 1, 1, out.data(), 3, &r, 20), 1);
  EXPECT_EQ(Constr_OutBlockChroma420(p.inst(), 1, 1, p.dest().u->origin(), p.dest().v->origin(), 0, &r, kW), 0);
  r.ObmcChroma = 1;
  EXPECT_EQ(Constr_OutBlockChroma420(p.inst(), 1, 1, p.dest().u->origin(), p.dest().v->origin(), 0, &r, kW), 1);
  // Pseudo-vector blocks: flat fills and result 0 from every single-block
  // builder.
  p.inst()->RefreshMode = p.inst()->Vector8x8Mode = 1;
  r.AltRef = 1;
  PredictionPicture::SetVectors(r, 4096, 0x1111, 0x2222, 0x3333);
  EXPECT_EQ(Constr_OutBlockLuma(p.inst(), 1, 1, out.data(), 3, &r, 20), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out[3 + 20 * y + x], 0x11);
  EXPECT_EQ(Constr_OutBlock422(p.inst(), 1, 1, p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin(), 0,
                               0, &r),
            0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) {
      ASSERT_EQ(p.dest().u->at(x, y), 0x22);
      ASSERT_EQ(p.dest().v->at(x, y), 0x33);
    }
}

TEST(OlderBuilders, SingleFetchesAndTheWorkBlockAverage) {
  PredictionPicture p(kW, kH, kChroma420);
  FillRamps(p);
  uint8_t block[64];
  iCookBlock8x8(p.inst(), block, p.inst()->RefY, 4099, 4094, 8, 16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(block[8 * y + x], Frame(kYBase, 8 + x, 16 + y, 4099, 4094));
  iCookBlock4x4V(p.inst(), block, p.inst()->RefV, 4095, 4097, 4, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(block[4 * y + x], Frame(kVBase, 4 + x, 8 + y, 4095, 4097));
  CookBlock8x8inter(p.inst(), block, p.inst()->RefY, p.inst()->PrevY, 4097, 4096, 4094, 4099, 16, 8, 0, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(block[8 * y + x], (Frame(kYBase, 16 + x, 8 + y, 4097, 4096) +
                                   Frame(kYBase + kBOffset, 16 + x, 8 + y, 4094, 4099) + 1) >>
                                      1);
}

TEST(FramePrediction, NeutralBlocks) {
  C_ConstrApprNewPreset();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pnY8x8) % 16, 0u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(pnY8x8[i], 0);
    EXPECT_EQ(pnU8x8[i], 128);
    EXPECT_EQ(pnV8x8[i], 128);
  }
}

// ---- Vector range ----

struct RangeCase {
  const char* what;
  int chroma;
  int bx, by;
  int x1, y1, x2, y2;
  int fieldVectors, altRef, obmcLuma;
  int rightX;  // vector x1 of the block's right neighbour
  bool inside;
  int obmcChroma = 0;
};

class VectorRange : public testing::TestWithParam<RangeCase> {};

TEST_P(VectorRange, AcceptsExactlyTheFetchesInsideTheBorder) {
  const RangeCase& c = GetParam();
  PredictionPicture p(kW, kH, c.chroma);
  FillRamps(p);
  BlockMotionRecord& r = p.Rec(c.bx, c.by);
  PredictionPicture::SetVectors(r, c.x1, c.y1, c.x2, c.y2);
  r.FieldVectors = static_cast<uint8_t>(c.fieldVectors);
  r.AltRef = static_cast<uint8_t>(c.altRef);
  r.ObmcLuma = static_cast<uint8_t>(c.obmcLuma);
  r.ObmcChroma = static_cast<uint8_t>(c.obmcChroma);
  p.Rec(c.bx + 1, c.by).VecX = static_cast<int16_t>(c.rightX);
  EXPECT_EQ(ConstrApprVectorsInRange(p.inst()), c.inside ? 1 : 0);
  if (c.inside) {
    // What is accepted can be predicted (the sanitizer build watches the
    // reads), and the overlapped pass where asked.
    if (Predict(p)) DecodeOBMCAppr(p.inst(), p.dest().y->origin(), p.dest().u->origin(), p.dest().v->origin());
  }
}

// 32 x 32 picture, 31 border lines: luma bytes -31 * 32 .. (32 + 31) * 32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorRange,
    testing::Values(
        RangeCase{"zero", kChroma420, 0, 0, 4096, 4096, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"top line -31", kChroma420, 0, 0, 4096, 4034, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"half-pel reads line -32", kChroma420, 0, 0, 4096, 4033, 4096, 4096, 0, 0, 0, 4096, false},
        RangeCase{"line -29", kChroma420, 0, 0, 4095, 4038, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"half-pel line -31, column 0", kChroma420, 1, 0, 4095, 4035, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"half-pel line -31, column -1", kChroma420, 0, 0, 4095, 4035, 4096, 4096, 0, 0, 0, 4096, false},
        RangeCase{"bottom line H + 30", kChroma420, 1, 3, 4096, 4158, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"bottom line H + 31", kChroma420, 1, 3, 4096, 4160, 4096, 4096, 0, 0, 0, 4096, false},
        RangeCase{"wraps to the line above", kChroma420, 0, 0, 2112, 4096, 4096, 4096, 0, 0, 0, 4096, true},
        RangeCase{"wraps one byte further", kChroma420, 0, 0, 2110, 4096, 4096, 4096, 0, 0, 0, 4096, false},
        RangeCase{"far right", kChroma422, 1, 1, 8191, 4096, 4096, 4096, 0, 0, 0, 4096, false},
        RangeCase{"far up from reference B", kChroma420, 1, 1, 4096, 0, 4096, 4096, 0, 1, 0, 4096, false},
        RangeCase{"second vector of an average", kChroma422, 1, 3, 4096, 4096, 4096, 4170, 1, 1, 0, 4096, false},
        RangeCase{"second vector unused", kChroma422, 1, 3, 4096, 4096, 4096, 4170, 0, 0, 0, 4096, true},
        // A field fetch steps two lines: its last line is y + dy + 6.
        RangeCase{"field lines end at H + 30", kChroma420, 1, 3, 4096, 4096, 4096, 4160, 1, 0, 0, 4096, true},
        RangeCase{"field lines end at H + 31", kChroma420, 1, 3, 4096, 4096, 4096, 4162, 1, 0, 0, 4096, false},
        // The overlapped pass fetches with the right neighbour's vector here.
        RangeCase{"neighbour vector, no overlap", kChroma420, 0, 0, 4096, 4096, 4096, 4096, 0, 0, 0, 2104, true},
        RangeCase{"neighbour vector, overlap", kChroma420, 0, 0, 4096, 4096, 4096, 4096, 0, 0, 1, 2104, false},
        RangeCase{"neighbour vector, chroma overlap only", kChroma420, 0, 0, 4096, 4096, 4096, 4096, 0, 0, 0, 2104,
                  false, 1}),
    [](const testing::TestParamInfo<RangeCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(VectorRangeCheck, PseudoVectorBlocksAndOtherChromaCodesFetchNothing) {
  PredictionPicture p(kW, kH, kChroma420);
  BlockMotionRecord& r = p.Rec(1, 1);
  PredictionPicture::SetVectors(r, 0, 8191, 8191, 0);
  EXPECT_EQ(ConstrApprVectorsInRange(p.inst()), 0);
  r.AltRef = 1;
  p.inst()->RefreshMode = p.inst()->Vector8x8Mode = 1;  // a pseudo-vector block: the fields are fill values
  EXPECT_EQ(ConstrApprVectorsInRange(p.inst()), 1);
  r.AltRef = 0;
  p.inst()->ChromaFormat = kChroma444;
  EXPECT_EQ(ConstrApprVectorsInRange(p.inst()), 1);
}

}  // namespace

}  // namespace frame_prediction_test
