// The frame motion search on synthetic scenes whose motion is known: it must
// find whole- and half-pel shifts, keep a static scene at rest, choose field
// pairs for fields that move apart, see through a brightness step, find an
// averaged pair where only the average of the references matches, respect
// the rolling refresh, split the rows into the documented bands and give
// the same records on every run. Every vector it chooses passes the
// decoder's check of reads against the reference planes and margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"
#include "tests/encoder/motion_scene.h"

namespace {

using zorl::test::Grain;
using zorl::test::MotionScene;
using zorl::test::Predicted;
using zorl::test::Texture;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override {
    ZorlInitCommonProcessState();
    ZorlInitCompressorProcessState();
  }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int32_t kW = 176;
constexpr int32_t kH = 144;
constexpr int32_t Z = kZeroVector;

int32_t Tex(int32_t x, int32_t y) { return Texture(x, y, 1); }
int32_t Other(int32_t x, int32_t y) { return Texture(x + 31, y - 17, 9); }

std::string Vec(int32_t x, int32_t y) { return "(" + std::to_string(x - Z) + ", " + std::to_string(y - Z) + ")"; }

// Macroblocks whose whole read area with vector (vx, vy) lies inside the
// picture, where the scene's texture is exact.
bool Interior(int32_t c, int32_t r, int32_t vx, int32_t vy, int32_t W, int32_t H) {
  const int32_t x = 16 * c + ((vx - Z) >> 1) - 1, y = 16 * r + ((vy - Z) >> 1) - 1;
  return x >= 0 && y >= 0 && x + 18 <= W && y + 18 <= H;
}

// ---- Threshold and bands ----

TEST(MotionSearchSetup, ThresholdFollowsRateQuantiserAndSize) {
  MotionScene s(kW, kH);
  ASSERT_TRUE(s.ok());
  struct Case {
    int32_t kbit;
    float fps;
    int32_t q;
    int32_t T;
  };
  // h = (kbit * 1024 / fps) * 0.3 / 99 for 176x144.
  const Case cases[] = {
      {8000, 25.0f, 30, 10},   // h = 993: 300 / h rounds to 0, clamped up
      {100, 25.0f, 30, 24},    // h = 12.41: 300 / h = 24.17
      {100, 25.0f, 31, 25},    // 310 / 12.41 = 24.97
      {20, 30.0f, 60, 128},    // h = 2.07: 290, clamped down
      {50, 25.0f, 40, 64},     // h = 6.206: 400 / h = 64.45
      {0, 25.0f, 30, 128},     // no rate: the lowest rate's end
      {1000, 0.0f, 30, 10},    // no frame rate: h infinite
  };
  for (const Case& c : cases) {
    s.inst()->BitRate = c.kbit;
    s.inst()->FrameRate = c.fps;
    s.inst()->Quantizer = c.q;
    EXPECT_EQ(MotionSearchThreshold(s.inst()), c.T) << c.kbit << " kbit/s, " << c.fps << " fps, q " << c.q;
  }
  EXPECT_EQ(FieldPairPenalty(10), 40);
  EXPECT_EQ(FieldPairPenalty(63), 252);
  EXPECT_EQ(FieldPairPenalty(64), 256);
  EXPECT_EQ(FieldPairPenalty(128), 256);
}

TEST(MotionSearchSetup, BandsOfMacroblockRows) {
  struct Case {
    int32_t threads, rows;
    std::vector<int32_t> bounds;
  };
  const Case cases[] = {
      {0, 45, {0, 45}},
      {1, 45, {0, 22, 45}},
      {3, 45, {0, 22, 45}},
      {4, 45, {0, 11, 22, 33, 45}},
      {7, 45, {0, 11, 22, 33, 45}},
      {8, 45, {0, 5, 11, 16, 22, 28, 33, 39, 45}},
      {64, 9, {0, 1, 2, 3, 4, 5, 6, 7, 9}},
      {8, 4, {0, 0, 1, 1, 2, 2, 3, 3, 4}},
  };
  for (const Case& c : cases) {
    int32_t bands[9];
    const int32_t n = MotionSearchBands(c.threads, c.rows, bands);
    ASSERT_EQ(n + 1, static_cast<int32_t>(c.bounds.size())) << c.threads;
    EXPECT_EQ(std::vector<int32_t>(bands, bands + n + 1), c.bounds) << c.threads << " threads, " << c.rows << " rows";
  }
}

// ---- Known motion ----

// A texture shifted by a whole- or half-pel vector: every macroblock that
// reads inside the picture finds the vector exactly, with no error, into
// the first reference.
TEST(MotionSearchScenes, ShiftedTextureGivesItsVector) {
  const std::pair<int32_t, int32_t> shifts[] = {{0, 0},  {4, 0},  {0, -4}, {6, -4}, {-5, 3},
                                                {3, 1},  {-1, 0}, {1, -3}, {-7, -5}, {9, 6}};
  for (const auto& [dx, dy] : shifts) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    const int32_t vx = Z + dx, vy = Z + dy;
    s.Set(Tex, Other, [&](int32_t x, int32_t y) { return Predicted(Tex, x, y, vx, vy); });
    s.Search(MVSearchLoopFast16x16);
    int32_t interior = 0;
    for (int32_t r = 0; r < kH / 16; ++r) {
      for (int32_t c = 0; c < kW / 16; ++c) {
        if (!Interior(c, r, vx, vy, kW, kH)) continue;
        ++interior;
        const BlockMotionRecord& h = s.Head(c, r);
        EXPECT_EQ(Vec(h.VecX, h.VecY), Vec(vx, vy)) << "shift " << Vec(vx, vy) << " macroblock " << c << "," << r;
        EXPECT_EQ(h.Cost, 0) << c << "," << r;
        EXPECT_EQ(h.AltRef, 0);
        EXPECT_EQ(h.FieldVectors, 0);
      }
    }
    EXPECT_GT(interior, 30);
    EXPECT_EQ(ConstrApprVectorsInRange(s.inst()), 1) << "shift " << Vec(vx, vy);
  }
}

// A static scene: the zero vector ends every macroblock at once; the records
// carry it everywhere, with the zero error as cost.
TEST(MotionSearchScenes, StaticSceneStaysAtRest) {
  for (int32_t threads : {0, 2, 4, 8}) {
    MotionScene s(kW, kH, threads);
    ASSERT_TRUE(s.ok());
    s.Set(Tex, Other, Tex);
    s.Search(MVSearchLoopFast16x16);
    for (int32_t by = 0; by < kH / 8; ++by) {
      for (int32_t bx = 0; bx < kW / 8; ++bx) {
        const BlockMotionRecord& b = s.Block(bx, by);
        EXPECT_EQ(Vec(b.VecX, b.VecY), Vec(Z, Z)) << bx << "," << by;
        EXPECT_EQ(Vec(b.Vec2X, b.Vec2Y), Vec(Z, Z));
        EXPECT_EQ(b.FieldVectors, 0);
        EXPECT_EQ(b.AltRef, 0);
        EXPECT_EQ(b.Mode, (bx % 2 == 0 && by % 2 == 0) ? 1 : 0);
        EXPECT_EQ(b.ObmcLuma + b.ObmcChroma, 0);
      }
    }
    EXPECT_EQ(s.Head(3, 3).Cost, 0);
    EXPECT_EQ(s.Head(3, 3).ZeroCost, 0);
  }
}

// Interlaced motion: the top field stands still, the bottom field moves.
// No frame vector serves both; the field pair does, exactly, and the
// prediction the decoder would build from it is the source.
TEST(MotionSearchScenes, FieldsMovingApartGetAFieldPair) {
  struct Case {
    int32_t topX, topRows, bottomX, bottomRows;  // pixels, field rows
  };
  const Case cases[] = {{0, 0, 3, 0}, {-2, 0, 4, 1}, {2, -1, -3, 0}};
  for (const Case& k : cases) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    const auto source = [&](int32_t x, int32_t y) {
      return (y & 1) == 0 ? Tex(x + k.topX, y + 2 * k.topRows) : Tex(x + k.bottomX, y + 2 * k.bottomRows);
    };
    s.Set(Tex, Other, source);
    s.Search(MVSearchLoopFast16x16);
    // Field vectors: rows from y + ceil(dy / 2), so a field moved by k
    // field rows is 4k half-pels, and the bottom field adds one frame row.
    const int32_t topX = Z + 2 * k.topX, topY = Z + 4 * k.topRows;
    const int32_t botX = Z + 2 * k.bottomX, botY = Z + 4 * k.bottomRows + 2;
    const std::string what = "top " + Vec(topX, topY) + " bottom " + Vec(botX, botY);
    int32_t checked = 0;
    for (int32_t r = 1; r + 1 < kH / 16; ++r) {
      for (int32_t c = 1; c + 1 < kW / 16; ++c) {
        const BlockMotionRecord& h = s.Head(c, r);
        EXPECT_EQ(h.FieldVectors, 1) << what << " macroblock " << c << "," << r;
        EXPECT_EQ(h.AltRef, 0);
        EXPECT_EQ(Vec(h.VecX, h.VecY), Vec(topX, topY)) << what << " macroblock " << c << "," << r;
        EXPECT_EQ(Vec(h.Vec2X, h.Vec2Y), Vec(botX, botY)) << what << " macroblock " << c << "," << r;
        EXPECT_EQ(h.Cost, 0);
        ++checked;
      }
    }
    EXPECT_GT(checked, 40);
    ASSERT_EQ(ConstrApprVectorsInRange(s.inst()), 1) << what;

    // The prediction built from the records matches the source inside.
    _CodecInstanceStruct* e = s.inst();
    MVPrepare(e, 1);
    ConstrApprNew(e, e->CurY, e->CurU, e->CurV);
    int64_t diff = 0;
    for (int32_t y = 16; y < kH - 16; ++y)
      for (int32_t x = 16; x < kW - 16; ++x) diff += std::abs(e->CurY[y * kW + x] - e->InputY[y * kW + x]);
    EXPECT_LT(static_cast<double>(diff) / ((kW - 32) * (kH - 32)), 0.05) << what;
  }
}

// A brightness step over a smooth texture: some displacement along the
// texture's slopes always beats the zero vector's error, but once the mean
// difference is taken out the zero vector matches exactly and wins.
TEST(MotionSearchScenes, BrightnessStepEndsAtTheZeroVector) {
  for (int32_t step : {-24, 12, 30}) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.inst()->MotionOption = 1;  // one reference: no pair averages the step away
    s.Set(Tex, Tex, [&](int32_t x, int32_t y) { return Tex(x, y) + step; });
    s.Search(MVSearchLoopFast16x16);
    int32_t adjusted = 0;
    for (int32_t r = 0; r < kH / 16; ++r) {
      for (int32_t c = 0; c < kW / 16; ++c) {
        const BlockMotionRecord& h = s.Head(c, r);
        const std::string where = "step " + std::to_string(step) + " macroblock " + std::to_string(c) + "," +
                                  std::to_string(r);
        EXPECT_EQ(Vec(h.VecX, h.VecY), Vec(Z, Z)) << where;
        EXPECT_EQ(h.FieldVectors, 0) << where;
        EXPECT_EQ(h.AltRef, 0) << where;
        EXPECT_EQ(h.ZeroCost, 256 * std::abs(step)) << where;
        // Either the zero vector stayed best throughout, or a displacement
        // beat it and the adjusted zero vector took over with no error.
        EXPECT_TRUE(h.Cost == 0 || h.Cost == h.ZeroCost) << where << ": cost " << h.Cost;
        if (h.Cost == 0) ++adjusted;
      }
    }
    EXPECT_GT(adjusted, (kW / 16) * (kH / 16) / 2) << "step " << step;
  }
}

// Two references that each carry opposite grain: only their average is the
// source. The pair wins with its error plus 4T as cost.
TEST(MotionSearchScenes, AverageOfTwoReferencesGivesAnAveragedPair) {
  struct Case {
    int32_t dx0, dy0;  // whole-pel vector into the first reference
  };
  for (const Case k : {Case{0, 0}, Case{2, 0}, Case{-1, 2}}) {
    const bool still = k.dx0 == 0 && k.dy0 == 0;
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    const auto grain = [](int32_t x, int32_t y) { return Grain(x >> 2, y >> 2, 20, 3); };
    const auto tex = [](int32_t x, int32_t y) { return std::clamp(Tex(x, y), 30, 225); };
    // First reference at (x + dx0, y + dy0) and second at (x, y) are the
    // source plus and minus the same grain.
    s.Set([&](int32_t x, int32_t y) { return tex(x - k.dx0, y - k.dy0) + grain(x - k.dx0, y - k.dy0); },
          [&](int32_t x, int32_t y) { return tex(x, y) - grain(x, y); }, tex);
    s.Search(MVSearchLoopFast16x16);
    const int32_t T = MotionSearchThreshold(s.inst());
    const int32_t v0x = Z + 2 * k.dx0, v0y = Z + 2 * k.dy0;
    int32_t checked = 0, exact = 0;
    for (int32_t r = 1; r + 1 < kH / 16; ++r) {
      for (int32_t c = 1; c + 1 < kW / 16; ++c) {
        const BlockMotionRecord& h = s.Head(c, r);
        const std::string where = Vec(v0x, v0y) + " macroblock " + std::to_string(c) + "," + std::to_string(r);
        EXPECT_EQ(h.AltRef, 1) << where;
        EXPECT_EQ(h.FieldVectors, 1) << where;
        // The other three records carry the pair.
        const BlockMotionRecord& o = s.Block(2 * c + 1, 2 * r + 1);
        EXPECT_EQ(Vec(o.VecX, o.VecY), Vec(h.VecX, h.VecY));
        EXPECT_EQ(Vec(o.Vec2X, o.Vec2Y), Vec(h.Vec2X, h.Vec2Y));
        EXPECT_EQ(o.AltRef, 1);
        EXPECT_EQ(o.FieldVectors, 1);
        ++checked;
        const bool found = Vec(h.VecX, h.VecY) == Vec(v0x, v0y) && Vec(h.Vec2X, h.Vec2Y) == Vec(Z, Z);
        if (found) {
          EXPECT_EQ(h.Cost, 4 * T) << where << ": the pair's cost is its error plus 4T";
          ++exact;
        } else {
          // The pair refinement moves by half-pels from the single vectors'
          // results; where those sit in another valley it may stop there.
          EXPECT_FALSE(still) << where << " found " << Vec(h.VecX, h.VecY) << " " << Vec(h.Vec2X, h.Vec2Y);
        }
      }
    }
    EXPECT_GT(checked, 40);
    EXPECT_GE(exact * 10, checked * 9) << Vec(v0x, v0y) << ": " << exact << " of " << checked << " exact";
    EXPECT_EQ(ConstrApprVectorsInRange(s.inst()), 1);
  }
}

// ---- Rolling refresh ----

// Where a vector of the macroblock at (x, y) reads: columns px..qx+15 and
// rows py..qy+15 (field vectors address rows from y + ceil(dy / 2)).
struct Footprint {
  int32_t px, qx, py, qy;
};
Footprint FrameFootprint(int32_t x, int32_t y, int32_t vx, int32_t vy) {
  const int32_t px = x + ((vx - Z) >> 1), py = y + ((vy - Z) >> 1);
  return {px, px + (vx & 1), py, py + (vy & 1)};
}
Footprint FieldFootprint(int32_t x, int32_t y, int32_t vx, int32_t vy) {
  const int32_t px = x + ((vx - Z) >> 1), qy = y + ((vy - Z + 1) >> 1);
  return {px, px + (vx & 1), qy - 2 * (vy & 1), qy};
}

// Columns 0 to 3 were refreshed earlier in the cycle, 4 and 5 are refreshed
// in this frame, the rest not yet. The scene moves right and down, so the
// best vectors of the refreshed macroblocks reach into the fresh ones; a
// refreshed macroblock must never take them, nor read outside the picture's
// columns, nor above or below it beyond the refresh front.
TEST(MotionSearchRefresh, RefreshedMacroblocksReadOnlyRefreshedOnes) {
  const int32_t cols = kW / 16, rows = kH / 16, front = 4 * 16;
  for (int32_t byRows : {0, 1}) {
    for (const auto& [dx, dy] : {std::pair{5, 3}, std::pair{-3, -6}, std::pair{7, 0}}) {
      MotionScene s(kW, kH);
      ASSERT_TRUE(s.ok());
      _CodecInstanceStruct* e = s.inst();
      e->RefreshMode = 1;
      e->RefreshMapByRows = byRows;
      e->RefreshColumnX = front;
      const auto mapIndex = [&](int32_t c, int32_t r) { return byRows ? r * cols + c : c * rows + r; };
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows; ++r) e->RefreshMap[mapIndex(c, r)] = c < 4 ? 0 : c < 6 ? 1 : 3;
      const int32_t vx = Z + 2 * dx, vy = Z + 2 * dy;
      s.Set(Tex, Tex, [&](int32_t x, int32_t y) { return Predicted(Tex, x, y, vx, vy); });
      s.Search(MVSearchLoopFast16x16);

      int32_t moved = 0, exactFresh = 0;
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
          const BlockMotionRecord& h = s.Head(c, r);
          const std::string where = "shift " + Vec(vx, vy) + " macroblock " + std::to_string(c) + "," +
                                    std::to_string(r) + " took " + Vec(h.VecX, h.VecY);
          EXPECT_EQ(h.AltRef, 0) << where << ": no second reference while refreshing";
          const int32_t m = e->RefreshMap[mapIndex(c, r)];
          std::vector<Footprint> reads;
          if (h.FieldVectors) {
            reads = {FieldFootprint(16 * c, 16 * r, h.VecX, h.VecY), FieldFootprint(16 * c, 16 * r, h.Vec2X, h.Vec2Y)};
          } else {
            reads = {FrameFootprint(16 * c, 16 * r, h.VecX, h.VecY)};
          }
          for (const Footprint& f : reads) {
            EXPECT_GE(f.px, 0) << where;
            EXPECT_LT(f.qx + 15, kW) << where;
            if (m != 0) continue;
            if (f.qx + 15 >= front) {
              EXPECT_GE(f.py, 0) << where;
              EXPECT_LT(f.qy + 15, kH) << where;
            }
            for (int32_t rr = std::clamp(f.py, 0, kH - 1) >> 4; rr <= std::clamp(f.qy + 15, 0, kH - 1) >> 4; ++rr)
              for (int32_t cc = f.px >> 4; cc <= (f.qx + 15) >> 4; ++cc)
                EXPECT_EQ(e->RefreshMap[mapIndex(cc, rr)], 0) << where << " reads macroblock " << cc << "," << rr;
          }
          if (m == 0 && (h.VecX != Z || h.VecY != Z)) ++moved;
          if (m == 3 && Interior(c, r, vx, vy, kW, kH) && h.VecX == vx && h.VecY == vy) ++exactFresh;
        }
      }
      EXPECT_GT(moved, 0) << "the refreshed macroblocks found no allowed motion at all";
      EXPECT_GT(exactFresh, 10) << "macroblocks not yet refreshed are free to follow the motion";
      EXPECT_EQ(ConstrApprVectorsInRange(e), 1);
    }
  }
}

// ---- Bands and repeatability ----

// A scene with different motion in different places: shifted texture,
// moving fields, a still part and a part only the second reference has.
// Macroblock row 22 starts with fields one pixel apart, too little for the
// frame/field test to call interlaced: only a macroblock that sees no
// neighbour above (the first row of a band) searches field vectors there.
int32_t Busy(int32_t x, int32_t y) {
  if (x < 16 && y >= 352 && y < 368) return (y & 1) ? Tex(x + 1, y) : Tex(x, y);
  if (x < 40) return Tex(x, y);
  if (y < 100) return Tex(x + 3, y - 2);
  if (y < 200) return (y & 1) ? Tex(x - 2, y) : Tex(x, y);
  if (y < 300) return Other(x + 1, y);
  return Predicted(Tex, x, y, Z + 5, Z - 3);
}

std::vector<BlockMotionRecord> Records(MotionScene& s) {
  const size_t n = static_cast<size_t>(s.w() / 8) * (s.h() / 8);
  return std::vector<BlockMotionRecord>(s.inst()->MotionRecords, s.inst()->MotionRecords + n);
}

// What the search decides, record by record (the search's working fields
// of the non-head records are none of its business).
std::string Describe(const BlockMotionRecord& r, bool head) {
  std::string d = Vec(r.VecX, r.VecY) + Vec(r.Vec2X, r.Vec2Y) + " m" + std::to_string(r.Mode) + " f" +
                  std::to_string(r.FieldVectors) + " a" + std::to_string(r.AltRef);
  if (head) d += " s" + Vec(r.Vec16X, r.Vec16Y) + " c" + std::to_string(r.Cost) + " z" + std::to_string(r.ZeroCost);
  return d;
}
void ExpectSameRecords(const std::vector<BlockMotionRecord>& a, const std::vector<BlockMotionRecord>& b, int32_t W,
                       const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  int32_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int32_t bx = static_cast<int32_t>(i) % (W / 8), by = static_cast<int32_t>(i) / (W / 8);
    const bool head = bx % 2 == 0 && by % 2 == 0;
    if (Describe(a[i], head) != Describe(b[i], head) && differ++ < 5) {
      ADD_FAILURE() << what << ": block " << bx << "," << by << " " << Describe(a[i], head) << " vs "
                    << Describe(b[i], head);
    }
  }
  EXPECT_EQ(differ, 0) << what;
}

// 720 lines: 2 bands are macroblock rows 0-21 and 22-44, 4 bands 0-10,
// 11-21, 22-32 and 33-44, 8 bands as the table says. The parallel search
// gives exactly the records of its bands searched one by one (in any
// order), on every run, and the same for every thread count that gives the
// same band count. A picture four macroblocks wide runs a band's rows one
// after another; a wider one runs them at once, each behind the row above.
TEST(MotionSearchBandsTest, ParallelBandsEqualTheirRowsSearchedAlone) {
  constexpr int32_t H = 720;
  const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> splits = {
      {{1, 3}, {0, 22, 45}}, {{4, 7}, {0, 11, 22, 33, 45}}, {{8, 12}, {0, 5, 11, 16, 22, 28, 33, 39, 45}}};
  for (const int32_t W : {64, 352}) {
    std::vector<BlockMotionRecord> serialWhole;
    {
      MotionScene s(W, H, 0);
      ASSERT_TRUE(s.ok());
      s.Set(Tex, Other, Busy);
      s.Search(MVSearchLoopFast16x16);
      serialWhole = Records(s);
    }
    for (const auto& [threadCounts, bounds] : splits) {
      MotionScene alone(W, H, 0);
      ASSERT_TRUE(alone.ok());
      alone.Set(Tex, Other, Busy);
      alone.Search([](_CodecInstanceStruct*) { return 0; });  // margins and reset only
      for (size_t k = bounds.size() - 1; k-- > 0;) MVSearchLoopFast16x16_half(alone.inst(), bounds[k], bounds[k + 1]);
      const std::vector<BlockMotionRecord> expected = Records(alone);

      for (int32_t threads : threadCounts) {
        for (int run = 0; run < 2; ++run) {
          MotionScene s(W, H, threads);
          ASSERT_TRUE(s.ok());
          s.Set(Tex, Other, Busy);
          s.Search(MVSearchLoopFast16x16);
          ExpectSameRecords(Records(s), expected, W,
                            std::to_string(W) + " wide, " + std::to_string(threads) + " threads, run " +
                                std::to_string(run));
          EXPECT_EQ(ConstrApprVectorsInRange(s.inst()), 1);
        }
      }
      // A band's first row sees no row above: the split shows in the records.
      int32_t differ = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        const bool head = (i % (W / 8)) % 2 == 0 && (i / (W / 8)) % 2 == 0;
        differ += Describe(expected[i], head) != Describe(serialWhole[i], head);
      }
      EXPECT_GT(differ, 0) << W << " wide: " << bounds.size() - 1 << " bands decide as one band would";
    }
  }
}

// ---- Search modes and switches ----

TEST(MotionSearchModes, ModesAndSwitchesLimitTheDescriptions) {
  // Below -1: no search; every macroblock takes the zero vector and keeps
  // as cost whatever its zero-vector error field held.
  {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.inst()->SearchMode = -2;
    for (int32_t r = 0; r < kH / 16; ++r)
      for (int32_t c = 0; c < kW / 16; ++c) s.Head(c, r).ZeroCost = 1000 + 16 * r + c;
    s.Set(Tex, Other, [](int32_t x, int32_t y) { return Tex(x + 3, y); });
    s.Search(MVSearchLoopFast16x16);
    for (int32_t r = 0; r < kH / 16; ++r) {
      for (int32_t c = 0; c < kW / 16; ++c) {
        const BlockMotionRecord& h = s.Head(c, r);
        EXPECT_EQ(Vec(h.VecX, h.VecY), Vec(Z, Z));
        EXPECT_EQ(h.Cost, 1000 + 16 * r + c);
        EXPECT_EQ(h.FieldVectors + h.AltRef, 0);
      }
    }
  }
  // -1, the fast form: zero, predictor, last vector and a cross of 4
  // half-pels; a two-pixel shift is found, and nothing else than single
  // vectors into the first reference comes out.
  {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.inst()->SearchMode = -1;
    s.Set(Tex, Other, [](int32_t x, int32_t y) { return Tex(x + 2, y); });
    s.Search(MVSearchLoopFast16x16);
    for (int32_t r = 0; r < kH / 16; ++r) {
      for (int32_t c = 0; c < kW / 16; ++c) {
        const BlockMotionRecord& h = s.Head(c, r);
        EXPECT_EQ(h.FieldVectors + h.AltRef, 0);
        if (Interior(c, r, Z + 4, Z, kW, kH)) { EXPECT_EQ(Vec(h.VecX, h.VecY), Vec(Z + 4, Z)) << c << "," << r; }
      }
    }
  }
  // 0: no field pairs even where the fields move apart; 1 finds them.
  // With the field search switched off, none either.
  for (const auto& [mode, fieldSwitch, expectFields] : {std::tuple{0, 1, false}, {1, 0, false}, {1, 1, true}}) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.inst()->SearchMode = mode;
    s.inst()->InterlacedCoding = fieldSwitch;
    s.Set(Tex, Other, [](int32_t x, int32_t y) { return (y & 1) ? Tex(x + 3, y) : Tex(x, y); });
    s.Search(MVSearchLoopFast16x16);
    int32_t pairs = 0;
    for (int32_t r = 0; r < kH / 16; ++r)
      for (int32_t c = 0; c < kW / 16; ++c) pairs += s.Head(c, r).FieldVectors == 1 && s.Head(c, r).AltRef == 0;
    if (expectFields) {
      EXPECT_GT(pairs, 50) << "mode " << mode;
    } else {
      EXPECT_EQ(pairs, 0) << "mode " << mode << ", field switch " << fieldSwitch;
    }
  }
  // The single-reference setting and the rolling refresh keep every
  // macroblock on the first reference, even where only the average of
  // both would match.
  for (const auto& [single, refresh] : {std::pair{1, 0}, {0, 1}}) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.inst()->MotionOption = single;
    s.inst()->RefreshMode = refresh;
    std::memset(s.inst()->RefreshMap, 3, static_cast<size_t>((kW / 16) * (kH / 16)));
    const auto grain = [](int32_t x, int32_t y) { return Grain(x, y, 20, 3); };
    s.Set([&](int32_t x, int32_t y) { return Tex(x, y) + grain(x, y); },
          [&](int32_t x, int32_t y) { return Tex(x, y) - grain(x, y); }, Tex);
    s.Search(MVSearchLoopFast16x16);
    for (int32_t by = 0; by < kH / 8; ++by)
      for (int32_t bx = 0; bx < kW / 8; ++bx) EXPECT_EQ(s.Block(bx, by).AltRef, 0) << bx << "," << by;
  }
}

// With the build-prediction flag the search leaves in the current planes
// exactly the prediction the coder would build from its records.
TEST(MotionSearchPrediction, PredictionBuiltInTheSearchIsTheFramePrediction) {
  for (int32_t chroma : {0, 1}) {
    MotionScene s(kW, kH, 0, chroma);
    ASSERT_TRUE(s.ok());
    _CodecInstanceStruct* e = s.inst();
    const int32_t cs = (kW / 2) * (chroma == 1 ? kH : kH / 2);
    for (int32_t i = 0; i < cs; ++i) {
      e->RefU[i] = static_cast<uint8_t>(Texture(i % (kW / 2), i / (kW / 2), 4));
      e->RefV[i] = static_cast<uint8_t>(Texture(i % (kW / 2), i / (kW / 2), 6));
      e->PrevU[i] = static_cast<uint8_t>(255 - e->RefU[i]);
      e->PrevV[i] = e->RefU[i];
    }
    e->PredictionBuilt = 1;
    s.Set(Tex, Other, [](int32_t x, int32_t y) { return Busy(x, y % 144 + (y >= 72 ? 330 : 0)); });
    s.Search(MVSearchLoopFast16x16);
    const std::vector<uint8_t> built(e->CurY, e->CurY + kW * kH);
    const std::vector<uint8_t> builtU(e->CurU, e->CurU + cs), builtV(e->CurV, e->CurV + cs);
    int32_t kinds[4] = {0, 0, 0, 0};
    for (int32_t r = 0; r < kH / 16; ++r)
      for (int32_t c = 0; c < kW / 16; ++c) ++kinds[2 * s.Head(c, r).FieldVectors + s.Head(c, r).AltRef];
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[2] + kinds[3], 0) << "no two-vector macroblock in the scene";

    std::memset(e->CurY, 0, static_cast<size_t>(kW * kH));
    std::memset(e->CurU, 0, static_cast<size_t>(cs));
    std::memset(e->CurV, 0, static_cast<size_t>(cs));
    ConstrApprNew(e, e->CurY, e->CurU, e->CurV);
    EXPECT_EQ(std::vector<uint8_t>(e->CurY, e->CurY + kW * kH), built) << "chroma " << chroma;
    EXPECT_EQ(std::vector<uint8_t>(e->CurU, e->CurU + cs), builtU) << "chroma " << chroma;
    EXPECT_EQ(std::vector<uint8_t>(e->CurV, e->CurV + cs), builtV) << "chroma " << chroma;
  }
}

// ---- The standalone functions ----

// The sum of |block - prediction| over a w x n block read at pitch `step`
// from picture f with vector (vx, vy), rows addressed as the frame or field
// kernels do.
int32_t ModelError(const std::vector<uint8_t>& block, int32_t rows, int32_t x, int32_t y, int32_t vx, int32_t vy,
                   bool field) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < 16; ++c) {
      int32_t p;
      if (field) {
        // Field rows 2r from y + ceil(dy / 2), an odd dy averaging with the
        // row two frame rows above.
        const int32_t qx = x + c + ((vx - Z + 1) >> 1), qy = y + ((vy - Z + 1) >> 1) + 2 * r;
        const auto row = [&](int32_t yy) {
          return (vx & 1) ? (Tex(qx - 1, yy) + Tex(qx, yy) + 1) >> 1 : Tex(qx, yy);
        };
        p = (vy & 1) ? (row(qy - 2) + row(qy) + 1) >> 1 : row(qy);
      } else {
        p = Predicted(Tex, x + c, y + r, vx, vy);
      }
      sum += std::abs(block[16 * r + c] - p);
    }
  }
  return sum;
}

TEST(MotionSearchFunctions, CandidateTestsAndErrors) {
  MotionScene s(kW, kH);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, Tex);
  s.Search([](_CodecInstanceStruct*) { return 0; });
  _CodecInstanceStruct* e = s.inst();
  const int32_t x = 48, y = 32;
  std::vector<uint8_t> block(256), field(128);
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 16; ++c) block[16 * r + c] = static_cast<uint8_t>(Predicted(Tex, x + c, y + r, Z + 3, Z - 5));
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t c = 0; c < 16; ++c) field[16 * r + c] = block[32 * r + c];

  // Errors of frame and field candidates as the kernels define them.
  for (const auto& [vx, vy] : {std::pair{Z, Z}, {Z + 3, Z - 5}, {Z - 7, Z + 2}, {Z + 1, Z + 1}, {Z - 4, Z + 9}}) {
    EXPECT_EQ(Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, vx, vy), ModelError(block, 16, x, y, vx, vy, false))
        << Vec(vx, vy);
    EXPECT_EQ(Get16x8Error(e, e->RefY, kW, kH, field.data(), x, y, vx, vy), ModelError(field, 8, x, y, vx, vy, true))
        << Vec(vx, vy);
  }
  EXPECT_EQ(Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, Z + 3, Z - 5), 0);
  // The reachable area: floor positions from -24 to W + 8 and H + 8.
  EXPECT_LT(Get16x16Error(e, e->RefY, kW, kH, block.data(), 0, 0, Z - 48, Z - 48), kNoCandidate);
  EXPECT_EQ(Get16x16Error(e, e->RefY, kW, kH, block.data(), 0, 0, Z - 49, Z), kNoCandidate);
  EXPECT_EQ(Get16x16Error(e, e->RefY, kW, kH, block.data(), 0, 0, Z, Z - 49), kNoCandidate);
  EXPECT_LT(Get16x16Error(e, e->RefY, kW, kH, block.data(), kW - 16, kH - 16, Z + 48, Z + 49), kNoCandidate);
  EXPECT_EQ(Get16x16Error(e, e->RefY, kW, kH, block.data(), kW - 16, kH - 16, Z + 50, Z), kNoCandidate);

  // Acceptance: strictly better by more than T; the current search vector
  // is skipped unless the record holds two vectors.
  const int32_t T = 10, E = Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, Z + 2, Z - 4);
  BlockMotionRecord rec{};
  rec.Vec16X = Z;
  rec.Vec16Y = Z;
  rec.Cost = E + T;
  EXPECT_EQ(MVTest16x16F(e, e->RefY, kW, kH, block.data(), &rec, x, y, Z + 2, Z - 4, T), 0);
  EXPECT_EQ(rec.Cost, E + T);
  rec.Cost = E + T + 1;
  EXPECT_EQ(MVTest16x16F(e, e->RefY, kW, kH, block.data(), &rec, x, y, Z + 2, Z - 4, T), 1);
  EXPECT_EQ(Vec(rec.Vec16X, rec.Vec16Y), Vec(Z + 2, Z - 4));
  EXPECT_EQ(rec.Cost, E);
  rec.Cost = 1 << 20;
  EXPECT_EQ(MVTest16x16F(e, e->RefY, kW, kH, block.data(), &rec, x, y, Z + 2, Z - 4, T), 0) << "the search vector";
  rec.FieldVectors = 1;
  EXPECT_EQ(MVTest16x16F(e, e->RefY, kW, kH, block.data(), &rec, x, y, Z + 2, Z - 4, T), 1);
  EXPECT_EQ(MVTest16x8F(e, e->RefY, kW, kH, field.data(), &rec, x, y, Z + 2, Z - 4, T), 0)
      << "the field test skips the search vector whatever FieldVectors holds";

  // Two candidates of one phase measured in one pass, frame or field: each
  // gets the error it gets alone, in its own place. Differing phases and a
  // candidate outside the reachable area are refused with nothing written;
  // so is every pair where the processor has no paired form.
  const zorl::search::CandidateTest frameTest{e, e->RefY, kW, kH, block.data(), &rec, x, y, T, false};
  const zorl::search::CandidateTest fieldTest{e, e->RefY, kW, kH, field.data(), &rec, x, y, T, true};
  struct PairCase {
    int32_t ax, ay, bx, by;
    bool together;
  };
  const PairCase kPairs[] = {
      {Z + 2, Z - 4, Z + 4, Z - 4, true},   {Z + 3, Z - 4, Z + 1, Z - 4, true},
      {Z + 2, Z - 5, Z + 2, Z - 3, true},   {Z + 3, Z - 5, Z - 7, Z + 9, true},
      {Z + 2, Z, Z + 3, Z, false},          {Z, Z + 1, Z, Z + 2, false},
      {Z, Z, Z - 146, Z, false},            {Z - 146, Z, Z, Z, false},
  };
  for (const PairCase& c : kPairs) {
    const bool paired = getErrPair16x16[3 - (c.ax & 1) - 2 * (c.ay & 1)] != nullptr;
    int32_t got[2] = {-7, -7};
    ASSERT_EQ(frameTest.PairErrors(c.ax, c.ay, c.bx, c.by, got), c.together && paired)
        << Vec(c.ax, c.ay) << " with " << Vec(c.bx, c.by);
    if (c.together && paired) {
      EXPECT_EQ(got[0], Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, c.ax, c.ay)) << Vec(c.ax, c.ay);
      EXPECT_EQ(got[1], Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, c.bx, c.by)) << Vec(c.bx, c.by);
    } else {
      EXPECT_EQ(got[0], -7);
      EXPECT_EQ(got[1], -7);
    }
    const bool fieldPaired = getErrPair16x8[3 - (c.ax & 1) - 2 * (c.ay & 1)] != nullptr;
    const int32_t fieldA = Get16x8Error(e, e->RefY, kW, kH, field.data(), x, y, c.ax, c.ay);
    const int32_t fieldB = Get16x8Error(e, e->RefY, kW, kH, field.data(), x, y, c.bx, c.by);
    const bool fieldTogether = c.together && fieldPaired && fieldA != kNoCandidate && fieldB != kNoCandidate;
    int32_t gotField[2] = {-7, -7};
    ASSERT_EQ(fieldTest.PairErrors(c.ax, c.ay, c.bx, c.by, gotField), fieldTogether)
        << "field " << Vec(c.ax, c.ay) << " with " << Vec(c.bx, c.by);
    EXPECT_EQ(gotField[0], fieldTogether ? fieldA : -7) << "field " << Vec(c.ax, c.ay);
    EXPECT_EQ(gotField[1], fieldTogether ? fieldB : -7) << "field " << Vec(c.bx, c.by);
  }
  // A diamond round's four points (left, right, up, down at step s) in one
  // call, frame or field: each gets the error it gets alone, in its own
  // place, for centres of every phase and steps of either parity; a round
  // with any point outside the reachable area (floor x -24 is the last
  // column, floor y -24 the last frame row; a field's odd component reads
  // two rows above) is refused with nothing written.
  struct CrossCase {
    int32_t cx, cy, s;
  };
  const CrossCase kCrosses[] = {
      {Z + 3, Z - 5, 1}, {Z + 2, Z - 4, 1}, {Z + 3, Z - 4, 1}, {Z + 2, Z - 5, 1},  {Z + 2, Z - 4, 2},
      {Z + 3, Z + 7, 4}, {Z - 143, Z, 1},   {Z - 143, Z, 2},   {Z, Z - 111, 1},    {Z, Z - 111, 2},
      {Z, Z - 110, 1},   {Z, Z - 109, 2},   {Z + 1, Z - 112, 1}, {Z - 142, Z + 1, 2},
  };
  for (const CrossCase& c : kCrosses) {
    const int32_t vx[4] = {c.cx - c.s, c.cx + c.s, c.cx, c.cx};
    const int32_t vy[4] = {c.cy, c.cy, c.cy - c.s, c.cy + c.s};
    for (const bool isField : {false, true}) {
      const zorl::search::CandidateTest& test = isField ? fieldTest : frameTest;
      const uint8_t* measured = isField ? field.data() : block.data();
      int32_t alone[4];
      bool together = true;
      for (int j = 0; j < 4; ++j) {
        alone[j] = isField ? Get16x8Error(e, e->RefY, kW, kH, measured, x, y, vx[j], vy[j])
                           : Get16x16Error(e, e->RefY, kW, kH, measured, x, y, vx[j], vy[j]);
        const auto* pairs = isField ? getErrPair16x8 : getErrPair16x16;
        together = together && alone[j] != kNoCandidate && pairs[3 - (vx[j] & 1) - 2 * (vy[j] & 1)] != nullptr;
      }
      int32_t got[4] = {-7, -7, -7, -7};
      ASSERT_EQ(test.CrossErrors(c.cx, c.cy, c.s, got), together)
          << (isField ? "field " : "frame ") << Vec(c.cx, c.cy) << " step " << c.s;
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(got[j], together ? alone[j] : -7)
            << (isField ? "field " : "frame ") << Vec(c.cx, c.cy) << " step " << c.s << " point " << j;
      }
    }
  }
  // A measured error is offered as Try would take it: the search vector is
  // skipped, a better one is taken.
  rec = BlockMotionRecord{};
  rec.Vec16X = Z + 2;
  rec.Vec16Y = Z - 4;
  rec.Cost = 1 << 20;
  EXPECT_FALSE(frameTest.Offer(Z + 2, Z - 4, E));
  EXPECT_TRUE(frameTest.Offer(Z + 4, Z - 4, E));
  EXPECT_EQ(Vec(rec.Vec16X, rec.Vec16Y), Vec(Z + 4, Z - 4));
  EXPECT_EQ(rec.Cost, E);
  EXPECT_FALSE(frameTest.Offer(Z + 6, Z - 4, E - T)) << "not better by more than T";
  // Beside field vectors the frame test takes the search vector again; the
  // field test passes over it whatever FieldVectors holds, as Try does.
  rec.FieldVectors = 1;
  rec.Cost = 1 << 20;
  EXPECT_FALSE(fieldTest.Offer(Z + 4, Z - 4, E)) << "field test, search vector";
  EXPECT_EQ(fieldTest.Try(Z + 4, Z - 4), fieldTest.Offer(Z + 4, Z - 4, E));
  EXPECT_TRUE(frameTest.Offer(Z + 4, Z - 4, E)) << "frame test, search vector beside field vectors";
  rec.FieldVectors = 0;

  // The same pairing for 8x8 blocks (the split's diamond): each candidate
  // gets the error Get8x8PredictionError gives it, in its own place, at
  // every block of the macroblock; differing phases and a candidate
  // outside the reachable area are refused with nothing written.
  std::vector<uint8_t> small(64);
  for (const auto& [bx, by] : {std::pair{x, y}, {x + 8, y}, {x, y + 8}, {x + 8, y + 8}, {0, 0}}) {
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 8; ++c) small[8 * r + c] = static_cast<uint8_t>(Predicted(Tex, bx + c, by + r, Z + 3, Z - 5));
    for (const PairCase& c : kPairs) {
      const bool paired = getErrPair8x8[3 - (c.ax & 1) - 2 * (c.ay & 1)] != nullptr;
      const bool reachable = Get8x8PredictionError(e, e->RefY, small.data(), c.ax, c.ay, bx, by) != kNoCandidate &&
                             Get8x8PredictionError(e, e->RefY, small.data(), c.bx, c.by, bx, by) != kNoCandidate;
      const bool samePhase = ((c.ax ^ c.bx) & 1) == 0 && ((c.ay ^ c.by) & 1) == 0;
      const bool together = samePhase && paired && reachable;
      int32_t got[2] = {-7, -7};
      ASSERT_EQ(Get8x8PairErrors(e, e->RefY, small.data(), c.ax, c.ay, c.bx, c.by, bx, by, got), together)
          << Vec(c.ax, c.ay) << " with " << Vec(c.bx, c.by) << " at " << bx << "," << by;
      if (together) {
        EXPECT_EQ(got[0], Get8x8PredictionError(e, e->RefY, small.data(), c.ax, c.ay, bx, by)) << Vec(c.ax, c.ay);
        EXPECT_EQ(got[1], Get8x8PredictionError(e, e->RefY, small.data(), c.bx, c.by, bx, by)) << Vec(c.bx, c.by);
      } else {
        EXPECT_EQ(got[0], -7);
        EXPECT_EQ(got[1], -7);
      }
    }
    // Inside the picture the block is its own prediction (at the corner the
    // reference's border differs from the texture).
    int32_t got[2];
    if (getErrPair8x8[0] != nullptr && bx >= 8 && by >= 8) {
      EXPECT_TRUE(Get8x8PairErrors(e, e->RefY, small.data(), Z + 3, Z - 5, Z + 5, Z - 5, bx, by, got));
      EXPECT_EQ(got[0], 0) << "the block's own prediction, at " << bx << "," << by;
      EXPECT_GT(got[1], 0);
    }
  }

  // The level diamond: from the zero vector it walks to the shift; with no
  // budget it only applies the fallback of untrusted costs.
  rec = BlockMotionRecord{};
  rec.Vec16X = Z;
  rec.Vec16Y = Z;
  rec.Cost = Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, Z, Z);
  rec.ZeroCost = rec.Cost;
  EXPECT_EQ(MVPreciseLoop16x16F(e, 64, e->RefY, kW, kH, block.data(), &rec, x / 16, y / 16, 3, T), 1);
  EXPECT_EQ(Vec(rec.Vec16X, rec.Vec16Y), Vec(Z + 3, Z - 5));
  EXPECT_EQ(rec.Cost, 0);
  for (const auto& [cost, fallsBack] : {std::pair{12799, false}, {12800, true}}) {
    rec.Vec16X = Z + 6;
    rec.Vec16Y = Z;
    rec.Cost = cost;
    rec.ZeroCost = 777;
    EXPECT_EQ(MVPreciseLoop16x16F(e, 0, e->RefY, kW, kH, block.data(), &rec, x / 16, y / 16, 3, T), 1);
    EXPECT_EQ(rec.Cost, fallsBack ? 777 : cost);
    EXPECT_EQ(Vec(rec.Vec16X, rec.Vec16Y), fallsBack ? Vec(Z, Z) : Vec(Z + 6, Z));
  }
}

// The prediction of a vector component from two neighbours: half their
// biased sum's displacement, halves rounded away from zero on both sides of
// the bias, up to the ends of the component's range.
TEST(MotionSearchFunctions, PredictedComponentRoundsHalvesAwayFromZero) {
  struct Case {
    int32_t a, b, want;
  };
  const Case cases[] = {
      {4096, 4096, 4096}, {4097, 4096, 4097}, {4098, 4096, 4097}, {4099, 4096, 4098}, {4095, 4096, 4095},
      {4094, 4096, 4095}, {4093, 4096, 4094}, {4100, 4090, 4095}, {0, 0, 0},          {0, 1, 0},
      {1, 1, 1},          {8191, 8191, 8191}, {8191, 8192, 8192}, {4096, 0, 2048},    {0, 4095, 2047},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorl::search::PredictComponent(c.a, c.b), c.want) << c.a << " + " << c.b;
    EXPECT_EQ(zorl::search::PredictComponent(c.b, c.a), c.want) << c.b << " + " << c.a;
  }
}

// The reachable area of a 64x48 picture on floor positions: -24 to 72
// across and -24 to 56 down, both ends included, each axis on its own, and
// positions far beyond either end outside.
TEST(MotionSearchFunctions, ReachableAreaEndsTwentyFourBeforeAndEightAfterThePicture) {
  struct Case {
    int32_t px, py;
    bool inside;
  };
  const Case cases[] = {
      {-24, -24, true},  {72, 56, true},    {0, 0, true},        {-25, 0, false},     {0, -25, false},
      {73, 0, false},    {0, 57, false},    {72, -24, true},     {-24, 56, true},     {73, 57, false},
      {-5000, 0, false}, {0, 5000, false},  {-2147483, 0, false}, {2147483, 2147483, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorl::search::InsideInactiveArea(64, 48, c.px, c.py), c.inside) << c.px << ", " << c.py;
  }
}

// The centres whose two neighbours one half-pel either side both pass the
// area test, for blocks at the near edge, inside and at the far edge of
// pictures of several sizes, even and odd positions, across every centre
// from well before the reachable area to well after it on both axes.
TEST(MotionSearchFunctions, CrossCentresAreThoseWhosePointsAreReachable) {
  struct Case {
    int32_t p, size;
  };
  const Case cases[] = {{0, 16}, {8, 16}, {0, 64}, {24, 64}, {56, 64}, {7, 48}, {1912, 1920}, {1072, 1080}};
  for (const Case& c : cases) {
    const zorl::search::CentreRange range = zorl::search::CrossCentres(c.p, c.size);
    int32_t held = 0;
    for (int32_t v = Z - 2 * (c.p + 40); v <= Z + 2 * (c.size - c.p + 40); ++v) {
      const auto reachable = [&](int32_t d) {
        const int32_t at = c.p + zorl::search::FloorOffset(v + d);
        return zorl::search::InsideInactiveArea(c.size, c.size, at, 0) &&
               zorl::search::InsideInactiveArea(c.size, c.size, 0, at);
      };
      const bool want = reachable(-1) && reachable(1);
      EXPECT_EQ(range.Holds(v), want) << "block at " << c.p << " of " << c.size << ", centre " << v - Z;
      held += want ? 1 : 0;
    }
    // The sweep reaches past both ends of the range.
    EXPECT_GT(held, 0);
    EXPECT_FALSE(range.Holds(Z - 2 * (c.p + 40)));
    EXPECT_FALSE(range.Holds(Z + 2 * (c.size - c.p + 40)));
  }
}

// The macroblock diamonds measure a round's four points in one call where
// the paired forms exist and all four are reachable, and each pair in one
// pass where only that pair is; without the paired forms every point is
// tried alone. Both must end on the same vector and cost for every
// macroblock, frame and field, from near and far starts, at several steps
// and with the picture moved into the far edges of the reachable area, and
// when the budget runs out on a picture nothing matches (the untrusted cost
// falls back to the zero vector). A second diamond on the same test, as the
// macroblock decision runs them, starts where the first ended, and through
// the paired forms takes the first one's ending round without measuring it
// again: it too must end as the single candidates do, also when the record
// changed between the two (moved a few half-pels down, or its cost set
// above its error, as a fallback to another reference's zero cost leaves
// it), so that the held round is or is not the one to take and its points
// are offered against another cost.
TEST(MotionSearchFunctions, PairedDiamondsEndWhereSingleCandidatesEnd) {
  enum Then { kAlone, kThenSmall, kThenLevel };
  struct Case {
    const char* name;
    bool small;  // the small diamond, else the level diamond from `level`
    int32_t level, budget, T;
    int32_t startX, startY;  // half-pels from the zero vector, varied per macroblock
    int32_t shift;           // pixels the whole picture moves by, right and down
    bool white = false;      // a white picture instead: no vector matches it
    // How far the start's cost lies above its own error, as a fallback to
    // the zero vector leaves it: the start itself would then be taken, so
    // this checks that no point of a round is the start.
    int32_t costAbove = 0;
    // A second diamond on the same test after the first: the small one, or
    // the level one from `thenLevel`, with the same budget.
    Then then = kAlone;
    int32_t thenLevel = 0;
    // Between the two: the record moved down by this many half-pels, its
    // cost set this far above the moved vector's error.
    int32_t betweenDown = 0, betweenAbove = 0;
  };
  const Case cases[] = {
      {"small diamond from nearby starts", true, 0, 16, 0, 3, -5, 0},
      {"level diamond from far starts", false, 3, 24, 0, 21, 14, 0},
      {"stops on reaching T", false, 2, 24, 300, 7, 7, 0},
      {"walks into the far edges", false, 2, 40, 0, 60, 60, 24},
      {"walks into the near edges", false, 2, 40, 0, -60, -60, -24},
      {"level diamond runs out of budget on no match", false, 3, 3, 0, 50, -40, 0, true},
      {"small diamond runs out of budget on no match", true, 0, 2, 0, -44, 36, 0, true},
      {"small diamond from a start dearer than its error", true, 0, 16, 0, 3, -5, 0, false, 3000},
      {"level diamond from a start dearer than its error", false, 3, 24, 0, 21, 13, 0, false, 3000},
      {"small diamond twice", true, 0, 16, 0, 3, -5, 0, false, 0, kThenSmall},
      {"small diamond, then the level one", true, 0, 16, 0, 9, 4, 0, false, 0, kThenLevel, 3},
      {"small diamond, then one level of step one", true, 0, 16, 0, -7, 6, 0, false, 0, kThenLevel, 0},
      {"level diamond, then a level diamond of step two", false, 3, 24, 0, 21, 14, 0, false, 0, kThenLevel, 1},
      {"level diamond twice in the far edges", false, 2, 40, 0, 60, 60, 24, false, 0, kThenLevel, 2},
      {"small diamond out of budget on no match, then again", true, 0, 2, 0, -44, 36, 0, true, 0, kThenSmall},
      {"small diamond twice, the cost raised between", true, 0, 16, 0, 3, -5, 0, false, 0, kThenSmall, 0, 0, 3000},
      {"small diamond, the cost raised, then one level", true, 0, 16, 0, 9, 4, 0, false, 0, kThenLevel, 0, 0, 3000},
      {"small diamond twice, moved down between", true, 0, 16, 0, 3, -5, 0, false, 0, kThenSmall, 0, 2, 3000},
      {"level diamond, moved down, then one level", false, 3, 24, 0, 21, 14, 0, false, 0, kThenLevel, 0, 1, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each macroblock moves by its own amount, up to 3 pixels either way.
    const auto moved = [&c](int32_t x, int32_t y) {
      const int32_t dx = ((x >> 4) * 5 + (y >> 4)) % 7 - 3, dy = ((y >> 4) * 3 + (x >> 4)) % 5 - 2;
      return c.white ? 255 : Tex(x + dx + c.shift, y + dy + c.shift);
    };
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.Set(Tex, Other, moved);
    s.Search([](_CodecInstanceStruct*) { return 0; });
    _CodecInstanceStruct* e = s.inst();
    const auto searchAll = [&]() {
      std::vector<std::string> found;
      std::vector<uint8_t> block(256);
      for (int32_t r = 0; r < kH / 16; ++r)
        for (int32_t col = 0; col < kW / 16; ++col) {
          const int32_t x = 16 * col, y = 16 * r;
          for (const bool isField : {false, true}) {
            // A field is every other row of the macroblock.
            const int32_t rows = isField ? 8 : 16, step = isField ? 2 : 1;
            for (int32_t k = 0; k < rows; ++k)
              std::memcpy(&block[16 * k], e->InputY + static_cast<size_t>(y + step * k) * kW + x, 16);
            BlockMotionRecord rec{};
            rec.Vec16X = static_cast<int16_t>(Z + c.startX + col % 3 - 1);
            rec.Vec16Y = static_cast<int16_t>(Z + c.startY + r % 3 - 1);
            rec.Cost = c.costAbove +
                       (isField ? Get16x8Error(e, e->RefY, kW, kH, block.data(), x, y, rec.Vec16X, rec.Vec16Y)
                                : Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, rec.Vec16X, rec.Vec16Y));
            const zorl::search::CandidateTest test{e, e->RefY, kW, kH, block.data(), &rec, x, y, c.T, isField};
            if (c.small) {
              zorl::search::SmallDiamond(test, c.budget);
            } else {
              zorl::search::LevelDiamond(test, c.budget, c.level);
            }
            if (c.betweenDown != 0 || c.betweenAbove != 0) {
              rec.Vec16Y = static_cast<int16_t>(rec.Vec16Y + c.betweenDown);
              rec.Cost = c.betweenAbove +
                         (isField ? Get16x8Error(e, e->RefY, kW, kH, block.data(), x, y, rec.Vec16X, rec.Vec16Y)
                                  : Get16x16Error(e, e->RefY, kW, kH, block.data(), x, y, rec.Vec16X, rec.Vec16Y));
            }
            if (c.then == kThenSmall) zorl::search::SmallDiamond(test, c.budget);
            if (c.then == kThenLevel) zorl::search::LevelDiamond(test, c.budget, c.thenLevel);
            const std::string at = std::to_string(col) + "," + std::to_string(r) + (isField ? " field " : " frame ");
            // Short of reaching T, no diamond ends on an untrusted cost: it
            // falls back to the zero vector and ZeroCost (0 here).
            EXPECT_TRUE(rec.Cost < c.T || rec.Cost <= 12799) << at << "ends on cost " << rec.Cost;
            found.push_back(at + Vec(rec.Vec16X, rec.Vec16Y) + " cost " + std::to_string(rec.Cost));
          }
        }
      return found;
    };
    const std::vector<std::string> paired = searchAll();
    // Neither the four-point nor the two-point forms: every point alone.
    Pair16x16Error_fn savedFrame[4], savedField[4];
    Cross16x16Error_fn savedFrameCross[16], savedFieldCross[16];
    std::copy(getErrPair16x16, getErrPair16x16 + 4, savedFrame);
    std::copy(getErrPair16x8, getErrPair16x8 + 4, savedField);
    std::copy(getErrCross16x16, getErrCross16x16 + 16, savedFrameCross);
    std::copy(getErrCross16x8, getErrCross16x8 + 16, savedFieldCross);
    std::fill(getErrPair16x16, getErrPair16x16 + 4, nullptr);
    std::fill(getErrPair16x8, getErrPair16x8 + 4, nullptr);
    std::fill(getErrCross16x16, getErrCross16x16 + 16, nullptr);
    std::fill(getErrCross16x8, getErrCross16x8 + 16, nullptr);
    const std::vector<std::string> single = searchAll();
    std::copy(savedFrame, savedFrame + 4, getErrPair16x16);
    std::copy(savedField, savedField + 4, getErrPair16x8);
    std::copy(savedFrameCross, savedFrameCross + 16, getErrCross16x16);
    std::copy(savedFieldCross, savedFieldCross + 16, getErrCross16x8);
    EXPECT_EQ(paired, single);
  }
}

TEST(MotionSearchFunctions, PredictionFetchesAndPairErrors) {
  MotionScene s(kW, kH);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, Tex);
  s.Search([](_CodecInstanceStruct*) { return 0; });
  _CodecInstanceStruct* e = s.inst();
  const int32_t x = 64, y = 48;
  alignas(16) uint8_t pred[256];
  for (const auto& [vx, vy] : {std::pair{Z + 5, Z - 3}, {Z - 2, Z + 4}, {Z + 1, Z}, {Z, Z - 1}}) {
    std::memset(pred, 0, sizeof(pred));
    ASSERT_EQ(Get16x16BlockA(kW, kH, e->RefY, pred, x, y, vx, vy), 0);
    for (int32_t r = 0; r < 16; ++r)
      for (int32_t c = 0; c < 16; ++c) ASSERT_EQ(pred[16 * r + c], Predicted(Tex, x + c, y + r, vx, vy)) << Vec(vx, vy);
  }
  std::memset(pred, 9, sizeof(pred));
  EXPECT_EQ(Get16x16BlockA(kW, kH, e->RefY, pred, 0, 0, Z - 50, Z), 1);
  EXPECT_EQ(pred[0], 9) << "nothing written for a vector out of the area";

  // The pair error: |block - ((p0 + p1 + 1) >> 1)|.
  alignas(16) uint8_t block[256];
  alignas(16) uint8_t buffers[512];
  for (int32_t i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(Texture(i % 16, i / 16, 12));
  int32_t expected = 0;
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t c = 0; c < 16; ++c) {
      const int32_t p0 = Predicted(Tex, x + c, y + r, Z + 3, Z + 1), p1 = Predicted(Other, x + c, y + r, Z - 2, Z);
      expected += std::abs(block[16 * r + c] - ((p0 + p1 + 1) >> 1));
    }
  }
  EXPECT_EQ(CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, buffers, x, y, Z + 3, Z + 1, Z - 2, Z), expected);
  EXPECT_EQ(CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, buffers, x, y, Z + 3, Z + 1, Z, Z + 250),
            kNoCandidate);

  // The 8x8 fetch with the refresh rules: a refreshed macroblock may not
  // read a macroblock refreshed in this frame.
  alignas(16) uint8_t small[64];
  e->RefreshMode = 1;
  e->RefreshColumnX = 0;
  std::memset(e->RefreshMap, 0, static_cast<size_t>((kW / 16) * (kH / 16)));
  e->RefreshMap[(x / 16 + 1) * (kH / 16) + y / 16] = 1;  // the macroblock to the right
  EXPECT_EQ(CookBlock8x8_(e, small, e->RefY, Z - 4, Z, x, y, 8), 0);
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(small[8 * r + c], Tex(x + c - 2, y + r));
  EXPECT_EQ(CookBlock8x8_(e, small, e->RefY, Z + 4, Z, x + 8, y, 8), 1) << "reaches the fresh macroblock";
  EXPECT_EQ(CookBlock8x8_(e, small, e->RefY, Z + 4, Z, x, y, 8), 0) << "stays inside its own macroblock";
  e->RefreshMode = 0;
}

TEST(MotionSearchFunctions, PairSearchReportsTheErrorOfThePairItReturns) {
  // The source is the average of the two references moved by different
  // vectors, so the refinement walks each vector in turn over many pairs;
  // the error it reports must be the pair's own, measured afresh.
  MotionScene s(kW, kH);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, [](int32_t x, int32_t y) { return (Tex(x + 3, y - 2) + Other(x - 2, y + 1) + 1) >> 1; });
  s.Search([](_CodecInstanceStruct*) { return 0; });
  _CodecInstanceStruct* e = s.inst();
  int32_t searched = 0, moved = 0;
  for (int32_t my = 0; my < kH / 16; ++my) {
    for (int32_t mx = 0; mx < kW / 16; ++mx) {
      const int32_t x = 16 * mx, y = 16 * my;
      alignas(16) uint8_t block[256];
      for (int32_t r = 0; r < 16; ++r) std::memcpy(block + 16 * r, e->InputY + (y + r) * kW + x, 16);
      for (const auto& start : {std::tuple{Z, Z, Z, Z}, {Z + 5, Z - 3, Z - 4, Z + 2}, {Z + 7, Z - 4, Z - 3, Z + 1}}) {
        int32_t v0x = std::get<0>(start), v0y = std::get<1>(start), v1x = std::get<2>(start), v1y = std::get<3>(start);
        alignas(16) uint8_t scratch[512], fresh[512];
        std::memset(scratch, 0, sizeof(scratch));
        const int32_t startError =
            CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, fresh, x, y, v0x, v0y, v1x, v1y);
        const int32_t err = FindInterpolatedError(e->RefY, e->PrevY, kW, kH, &s.Head(mx, my), block, scratch, x, y,
                                                  my == 0, &v0x, &v0y, &v1x, &v1y, 0);
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        ASSERT_EQ(err, CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, fresh, x, y, v0x, v0y, v1x, v1y))
            << at << " " << Vec(v0x, v0y) << " " << Vec(v1x, v1y);
        // Without the forms that measure a held prediction against one they
        // fetch themselves, every pair is fetched whole; without the form
        // that measures two such predictions in a pass, a diamond's points
        // are measured one by one; without the form for a round's four, as
        // two pairs: the same walk whichever forms are gone.
        Held16x16Error_fn held[4];
        HeldPair16x16Error_fn heldPair[4];
        HeldCross16x16Error_fn heldCross[16];
        std::copy(std::begin(getErrHeld16x16), std::end(getErrHeld16x16), held);
        std::copy(std::begin(getErrHeldPair16x16), std::end(getErrHeldPair16x16), heldPair);
        std::copy(std::begin(getErrHeldCross16x16), std::end(getErrHeldCross16x16), heldCross);
        struct Forms {
          bool single, pair, cross;
        };
        for (const Forms forms : {Forms{false, true, true}, Forms{true, false, true}, Forms{false, false, true},
                                  Forms{true, true, false}}) {
          if (!forms.single) std::fill(std::begin(getErrHeld16x16), std::end(getErrHeld16x16), nullptr);
          if (!forms.pair) std::fill(std::begin(getErrHeldPair16x16), std::end(getErrHeldPair16x16), nullptr);
          if (!forms.cross) std::fill(std::begin(getErrHeldCross16x16), std::end(getErrHeldCross16x16), nullptr);
          int32_t w0x = std::get<0>(start), w0y = std::get<1>(start), w1x = std::get<2>(start),
                  w1y = std::get<3>(start);
          const int32_t fetched = FindInterpolatedError(e->RefY, e->PrevY, kW, kH, &s.Head(mx, my), block, scratch,
                                                        x, y, my == 0, &w0x, &w0y, &w1x, &w1y, 0);
          std::copy(std::begin(held), std::end(held), getErrHeld16x16);
          std::copy(std::begin(heldPair), std::end(heldPair), getErrHeldPair16x16);
          std::copy(std::begin(heldCross), std::end(heldCross), getErrHeldCross16x16);
          ASSERT_EQ(std::tuple(err, v0x, v0y, v1x, v1y), std::tuple(fetched, w0x, w0y, w1x, w1y))
              << at << " single held forms " << forms.single << ", paired " << forms.pair << ", four "
              << forms.cross;
        }
        EXPECT_LE(err, startError) << at;
        ++searched;
        if (std::tuple{v0x, v0y, v1x, v1y} != start) ++moved;
      }
    }
  }
  EXPECT_GT(moved, searched / 2) << "the searches should move most pairs";
}

TEST(MotionSearchFunctions, PairSearchStaysInTheReachableArea) {
  // The first reference's true vector lies one pel past the reachable area
  // (rows above the picture for the top row of macroblocks, below it for
  // the bottom row), with the margin there filled with the exact texture,
  // so the point past the edge is the better one; the search starts at the
  // edge and must not take it, whichever error forms measure the round.
  struct Case {
    const char* name;
    int32_t dy;       // the true vector's rows, one past the reach
    int32_t row;      // macroblock row searched
    int32_t startVy;  // the first reference's starting vector, at the reach
  };
  const Case kCases[] = {
      {"above", -25, 0, Z - 48},
      {"below", 25, kH / 16 - 1, Z + 49},
  };
  for (const Case& c : kCases) {
    MotionScene s(kW, kH);
    ASSERT_TRUE(s.ok());
    s.Set(Tex, Other, [&](int32_t x, int32_t y) { return (Tex(x, y + c.dy) + Other(x - 2, y + 1) + 1) >> 1; });
    s.Search([](_CodecInstanceStruct*) { return 0; });
    _CodecInstanceStruct* e = s.inst();
    // The margins hold the pictures' exact texture where the true vector
    // reads (128 rows of margin lie above and below the picture).
    const int32_t first = c.dy < 0 ? -40 : kH, last = c.dy < 0 ? -1 : kH + 39;
    for (int32_t y = first; y <= last; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        e->RefY[static_cast<std::ptrdiff_t>(y) * kW + x] = static_cast<uint8_t>(Tex(x, y));
        e->PrevY[static_cast<std::ptrdiff_t>(y) * kW + x] = static_cast<uint8_t>(Other(x, y));
      }
    }
    Held16x16Error_fn held[4];
    HeldPair16x16Error_fn heldPair[4];
    std::copy(std::begin(getErrHeld16x16), std::end(getErrHeld16x16), held);
    std::copy(std::begin(getErrHeldPair16x16), std::end(getErrHeldPair16x16), heldPair);
    const int32_t y = 16 * c.row;
    for (int32_t mx = 1; mx + 1 < kW / 16; ++mx) {
      const int32_t x = 16 * mx;
      const std::string at = std::string(c.name) + " " + std::to_string(x) + "," + std::to_string(y);
      alignas(16) uint8_t block[256], scratch[512], fresh[512];
      for (int32_t r = 0; r < 16; ++r) std::memcpy(block + 16 * r, e->InputY + (y + r) * kW + x, 16);
      std::optional<std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>> reference;
      for (const bool forms : {true, false}) {
        if (!forms) {
          std::fill(std::begin(getErrHeld16x16), std::end(getErrHeld16x16), nullptr);
          std::fill(std::begin(getErrHeldPair16x16), std::end(getErrHeldPair16x16), nullptr);
        }
        int32_t v0x = Z, v0y = c.startVy, v1x = Z - 4, v1y = Z + 2;
        // The start lies at the reach, so it is measured, and the search
        // ends no worse than it.
        const int32_t startErr =
            CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, fresh, x, y, v0x, v0y, v1x, v1y);
        std::memset(scratch, 0, sizeof(scratch));
        const int32_t err = FindInterpolatedError(e->RefY, e->PrevY, kW, kH, &s.Head(mx, c.row), block, scratch, x, y,
                                                  c.row == 0, &v0x, &v0y, &v1x, &v1y, 0);
        std::copy(std::begin(held), std::end(held), getErrHeld16x16);
        std::copy(std::begin(heldPair), std::end(heldPair), getErrHeldPair16x16);
        const int32_t top = y + ((v0y - Z) >> 1);
        EXPECT_TRUE(top >= -24 && top <= kH + 8) << at << " forms " << forms << ": " << Vec(v0x, v0y);
        EXPECT_LE(err, startErr) << at << " forms " << forms;
        ASSERT_EQ(err, CountInterpolatedError(e->RefY, e->PrevY, kW, kH, block, fresh, x, y, v0x, v0y, v1x, v1y))
            << at << " forms " << forms;
        const auto result = std::tuple(err, v0x, v0y, v1x, v1y);
        if (!reference) {
          reference = result;
        } else {
          EXPECT_EQ(result, *reference) << at;
        }
      }
    }
  }
}

TEST(MotionSearchFunctions, BlockStatistics) {
  uint8_t flat[64], ramp[64];
  std::memset(flat, 100, sizeof(flat));
  for (int i = 0; i < 64; ++i) ramp[i] = static_cast<uint8_t>(4 * i);
  int32_t mean = -1, dev = -1;
  Get_Aver_Error_8x8(&mean, &dev, flat, 8);
  EXPECT_EQ(mean, 100);
  EXPECT_EQ(dev, 0);
  Get_Aver_Error_8x8(&mean, &dev, ramp, 8);
  EXPECT_EQ(mean, (4 * 2016 + 32) >> 6);  // 126
  int32_t d = 0;
  for (int i = 0; i < 64; ++i) d += std::abs(126 - 4 * i);
  EXPECT_EQ(dev, d);
  // Pitch: the block is read row by row at the given pitch.
  uint8_t wide[8 * 24];
  std::memset(wide, 0, sizeof(wide));
  for (int r = 0; r < 8; ++r) std::memset(wide + 24 * r, 200, 8);
  Get_Aver_Error_8x8(&mean, &dev, wide, 24);
  EXPECT_EQ(mean, 200);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(MV_GetAvarageError8x8(flat, 90), 640);
  EXPECT_EQ(MV_GetAvarageError8x8(ramp, 0), 4 * 2016);
  EXPECT_EQ(C_SubLineABS(flat, ramp), [&] {
    int32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += std::abs(100 - 4 * i);
    return sum;
  }());
}

}  // namespace
