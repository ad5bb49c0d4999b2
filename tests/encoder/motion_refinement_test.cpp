// The passes after the frame motion search: the 8x8 split, the 32x32 region
// search with its vote of macroblock vectors and its late merging, and the
// window searches. Scenes are synthetic with known motion, so the vectors
// each pass must find are known.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"
#include "Lib/encoder/window_search.h"
#include "tests/encoder/motion_scene.h"

namespace {

using zorl::test::MotionScene;
using zorl::test::Texture;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override {
    ZorlInitCommonProcessState();
    ZorlInitCompressorProcessState();
  }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int32_t Z = kZeroVector;

int32_t Tex(int32_t x, int32_t y) { return Texture(x, y, 1); }
int32_t Other(int32_t x, int32_t y) { return Texture(x + 31, y - 17, 9); }

std::string Vec(int32_t x, int32_t y) { return "(" + std::to_string(x - Z) + ", " + std::to_string(y - Z) + ")"; }

// ---- Thresholds ----

TEST(RefinementThresholds, FollowRateQuantiserAndSizeWithRateZeroClamped) {
  MotionScene s(176, 144);
  ASSERT_TRUE(s.ok());
  struct Case {
    int32_t kbit;
    float fps;
    int32_t q;
    int32_t T8, Tsplit;
  };
  // h = float(kbit * 1024 / fps) * 0.3 / 99 for 176x144.
  const Case cases[] = {
      {100, 25.0f, 30, 48, 242},    // 600 / h = 48.34
      {20, 30.0f, 60, 580, 2900},   // 1200 / h = 580.08
      {1, 25.0f, 30, 4834, 24170},
      {0, 25.0f, 30, 4834, 24170},  // no rate counts as 1 kbit/s
      {-5, 25.0f, 30, 4834, 24170},
  };
  for (const Case& c : cases) {
    s.inst()->BitRate = c.kbit;
    s.inst()->FrameRate = c.fps;
    s.inst()->Quantizer = c.q;
    EXPECT_EQ(MotionBiasThreshold(s.inst(), 20.0), c.T8) << c.kbit;
    EXPECT_EQ(MotionBiasThreshold(s.inst(), 100.0), c.Tsplit) << c.kbit;
  }
}

// ---- The vote of four macroblock vectors and the smallest of four ----

TEST(RegionVote, MajorityTieAndMean) {
  struct Case {
    int32_t a, b, c, d, want;
  };
  const Case cases[] = {
      {4096, 4096, 4096, 4100, 4096},  // three of a kind
      {4096, 4100, 4096, 4100, 4100},  // two pairs: the larger
      {4100, 4096, 4100, 4096, 4100},  // in either order
      {4090, 4092, 4094, 4096, 4093},  // all different: (16372 + 2) >> 2
      {4096, 4096, 4096, 4096, 4096},
      {4080, 4090, 4090, 4200, 4090},  // one pair beats two singles
      {4200, 4090, 4090, 4080, 4090},
      {4096, 4097, 4098, 4100, 4098},  // (16391 + 2) >> 2 = 4098
      {-1, -2, -3, -5, -3},            // arithmetic shift of (-11 + 2)
  };
  for (const Case& k : cases) {
    EXPECT_EQ(C_GetAverageMV(k.a, k.b, k.c, k.d), k.want) << k.a << " " << k.b << " " << k.c << " " << k.d;
    EXPECT_EQ(GetAverageMV(k.a, k.b, k.c, k.d), k.want) << "through the slot";
  }
}

TEST(WindowSearch, GetMinNumberPrefersTheEarlierOnTies) {
  struct Case {
    int32_t a, b, c, d, want;
  };
  const Case cases[] = {
      {5, 5, 5, 5, 0}, {5, 4, 4, 3, 3}, {1, 2, 3, 4, 0}, {4, 3, 2, 1, 3},
      {3, 3, 2, 2, 2}, {2, 1, 5, 5, 1}, {7, 7, 7, 6, 3}, {9, 2, 2, 8, 1},
  };
  for (const Case& k : cases) EXPECT_EQ(GetMinNumber(k.a, k.b, k.c, k.d), k.want) << k.a << k.b << k.c << k.d;
}

// ---- Region error ----

// A 48x32 picture: region 0 is whole, region 1 has only its left 16 columns
// in the picture. The source is the reference shifted one pixel left, so
// every block has a known zero-vector error.
class RegionError : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    s_.Set(Tex, Tex, [](int32_t x, int32_t y) { return Tex(x + 1, y); });
    inst_ = s_.inst();
    ConstructAppraximationInit(inst_, inst_->RefY, inst_->RefU, inst_->RefV, inst_->InputY, inst_->InputU,
                               inst_->InputV);
    inst_->SearchRef = inst_->RefY;
  }
  // Source blocks of the region at (x, 0) into the instance's buffers.
  void Load(int32_t x) {
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t j = 0; j < 4; ++j)
        if (x + 8 * j < kW && 8 * i < kH) {
          Get8x8Block(inst_->InputY + (8 * i) * kW + x + 8 * j, inst_->BlockBuffers[4 * i + j], kW);
        }
  }
  // Zero-vector error of the 8x8 block at (bx, by), counted directly.
  int32_t BlockError(int32_t bx, int32_t by) {
    int32_t sum = 0;
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 8; ++c) {
        const int32_t i = (by + r) * kW + bx + c;
        sum += std::abs(inst_->InputY[i] - inst_->RefY[i]);
      }
    return sum;
  }
  static constexpr int32_t kW = 48, kH = 32;
  MotionScene s_{kW, kH};
  _CodecInstanceStruct* inst_ = nullptr;
};

TEST_F(RegionError, LimitZeroStopsAfterTheFirstBlock) {
  Load(0);
  const int32_t first = BlockError(0, 0);
  ASSERT_GT(first, 0);
  EXPECT_EQ(Get32x32Error(inst_, inst_->BlockBuffers, 0, 0, Z, Z, 0), first + 10);
}

TEST_F(RegionError, SumsOnlyTheBlocksInsideThePicture) {
  Load(0);
  int32_t whole = 0;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j) whole += BlockError(8 * j, 8 * i);
  EXPECT_EQ(Get32x32Error(inst_, inst_->BlockBuffers, 0, 0, Z, Z, kNoCandidate), whole);
  // The shift the source was made with costs nothing.
  EXPECT_EQ(Get32x32Error(inst_, inst_->BlockBuffers, 0, 0, Z + 2, Z, kNoCandidate), 0);

  Load(32);
  int32_t part = 0;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 2; ++j) part += BlockError(32 + 8 * j, 8 * i);
  EXPECT_EQ(Get32x32Error(inst_, inst_->BlockBuffers, 32, 0, Z, Z, kNoCandidate), part);
}

TEST_F(RegionError, RefusesVectorsBeyondTheMargins) {
  Load(0);
  // The last vector inside and the first beyond the reachable area on each
  // side: 24 pixels left of and above the picture, 8 right of and below it,
  // counted from the region's farthest block (its last column of blocks
  // starts at 24, its last row at 24).
  struct Case {
    const char* side;
    int32_t vx, vy;
    bool refused;
  };
  const Case kCases[] = {
      {"left", Z - 48, Z, false},  {"left", Z - 50, Z, true},   {"above", Z, Z - 48, false},
      {"above", Z, Z - 50, true},  {"right", Z + 64, Z, false}, {"right", Z + 66, Z, true},
      {"below", Z, Z + 32, false}, {"below", Z, Z + 34, true},
  };
  for (const Case& k : kCases) {
    const int32_t e = Get32x32Error(inst_, inst_->BlockBuffers, 0, 0, k.vx, k.vy, kNoCandidate);
    if (k.refused) {
      EXPECT_EQ(e, kNoCandidate) << k.side << " " << Vec(k.vx, k.vy);
    } else {
      EXPECT_LT(e, kNoCandidate) << k.side << " " << Vec(k.vx, k.vy);
    }
  }
}

TEST_F(RegionError, RegionTestRejectsWithoutMeasuring) {
  Load(0);
  BlockMotionRecord rec{};
  rec.Vec32X = Z;
  rec.Vec32Y = Z;
  rec.ZeroCost = 5000;
  struct Case {
    int32_t vx, vy, bias, cost, want;
  };
  const Case cases[] = {
      {Z, Z, 0, 5000, 0},          // the region vector itself
      {Z - 2, Z, 5000, 5000, 0},   // bias not below the cost
      {-2, Z, 0, 5000, 0},         // negative: above 8191 unsigned
      {8192, Z, 0, 5000, 0},       // beyond 8191
      {Z + 2, Z, 0, 5000, 1},      // the true shift, error 0
      {Z + 2, Z, 10, 10, 0},       // 0 + 10 is not below 10
      {Z + 2, Z, 10, 11, 1},
  };
  for (const Case& k : cases) {
    rec.Vec32X = Z;
    rec.Vec32Y = Z;
    rec.ZeroCost = k.cost;
    EXPECT_EQ(MVTest32x32F(inst_, inst_->BlockBuffers, &rec, 0, 0, k.vx, k.vy, k.bias), k.want)
        << Vec(k.vx, k.vy) << " bias " << k.bias << " cost " << k.cost;
    if (k.want == 1) {
      EXPECT_EQ(rec.Vec32X, k.vx);
      EXPECT_EQ(rec.ZeroCost, 0);
    } else {
      EXPECT_EQ(rec.Vec32X, Z);
      EXPECT_EQ(rec.ZeroCost, k.cost);
    }
  }
}

// ---- Late merging ----

TEST(RegionMerging, ShiftOneMergesADifferenceOf501AndKeeps502) {
  MotionScene s(64, 32);
  ASSERT_TRUE(s.ok());
  BlockMotionRecord& a = s.Head(0, 0);
  BlockMotionRecord& b = s.Head(2, 0);
  for (BlockMotionRecord* r : {&a, &b}) {
    r->Mode = 1;
    r->FieldVectors = 1;
    r->AltRef = 1;
    r->RegionAltRef = 0;
    r->RegionSearched = 1;
    r->QuadCost = 1000;
  }
  a.ZeroCost = 1501;
  b.ZeroCost = 1502;
  EXPECT_EQ(MVSearchSet32x32(s.inst(), 1), 1);
  EXPECT_EQ(a.Mode, 2);
  EXPECT_EQ(a.FieldVectors, 0);
  EXPECT_EQ(a.AltRef, 0);
  EXPECT_EQ(b.Mode, 1);
  EXPECT_EQ(b.FieldVectors, 1);
  EXPECT_EQ(b.AltRef, 1);
  // One shift more merges both, and nothing is left.
  EXPECT_EQ(MVSearchSet32x32(s.inst(), 2), 0);
  EXPECT_EQ(b.Mode, 2);
  // A large shift does not wrap around 32 bits.
  b.Mode = 1;
  EXPECT_EQ(MVSearchSet32x32(s.inst(), 30), 0);
  EXPECT_EQ(b.Mode, 2);
}

TEST(RegionMerging, RegionWithoutASearchedVectorIsNeverMerged) {
  MotionScene s(32, 32);
  ASSERT_TRUE(s.ok());
  BlockMotionRecord& a = s.Head(0, 0);
  a.Mode = 1;
  a.RegionSearched = 0;
  a.ZeroCost = 0;
  a.QuadCost = 1000;
  EXPECT_EQ(MVSearchSet32x32(s.inst(), 20), 1);
  EXPECT_EQ(a.Mode, 1);
}

// ---- Region search ----

TEST(RegionSearch, StaticPictureMergesEveryRegionWithTheZeroVector) {
  MotionScene s(176, 144);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, Tex);
  s.Search(MVSearchLoopFast16x16);
  const int32_t regions = ((176 + 31) / 32) * ((144 + 31) / 32);
  EXPECT_EQ(MVSearchLoopNew32x32(s.inst(), 0), regions);
  for (int32_t ry = 0; ry < (144 + 31) / 32; ++ry)
    for (int32_t rx = 0; rx < (176 + 31) / 32; ++rx) {
      const BlockMotionRecord& h = s.Block(4 * rx, 4 * ry);
      EXPECT_EQ(h.Mode, 2) << rx << "," << ry;
      EXPECT_EQ(Vec(h.Vec32X, h.Vec32Y), Vec(Z, Z));
      EXPECT_EQ(h.ZeroCost, 0);
      EXPECT_EQ(h.FieldVectors, 0);
      EXPECT_EQ(h.AltRef, 0);
    }
}

// Whole-pel shifts as vectors.
int32_t V(int32_t pixels) { return Z + 2 * pixels; }

TEST(RegionSearch, FindsTheCommonMotionAndKeepsRegionsThatMoveApart) {
  MotionScene s(128, 64);
  ASSERT_TRUE(s.ok());
  // Left half: everything moves by (3, 2). Region (2, 0): its four
  // macroblocks move four ways. The rest moves by (3, 2) as well.
  s.Set(Tex, Other, [](int32_t x, int32_t y) {
    if (x >= 64 && x < 96 && y < 32) {
      if (y < 16) return x < 80 ? Tex(x - 4, y + 1) : Tex(x + 4, y + 3);
      return x < 80 ? Tex(x - 3, y + 4) : Tex(x + 2, y - 5);
    }
    return Tex(x + 3, y + 2);
  });
  s.Search(MVSearchLoopFast16x16);
  const int32_t merged = MVSearchLoopNew32x32(s.inst(), 0);
  for (int32_t rx = 0; rx < 2; ++rx) {
    const BlockMotionRecord& h = s.Block(4 * rx, 0);
    EXPECT_EQ(h.Mode, 2) << "region " << rx;
    EXPECT_EQ(Vec(h.Vec32X, h.Vec32Y), Vec(V(3), V(2))) << "region " << rx;
    EXPECT_EQ(h.ZeroCost, 0);
  }
  BlockMotionRecord& apart = s.Block(8, 0);
  int64_t sum16 = 0;
  for (int32_t k = 0; k < 4; ++k) sum16 += s.Head(4 + (k & 1), k >> 1).Cost;
  EXPECT_NE(apart.Mode, 2);
  EXPECT_EQ(apart.QuadCost, sum16);
  EXPECT_GE(apart.ZeroCost - sum16, 128);
  int32_t count = 0;
  for (int32_t ry = 0; ry < 2; ++ry)
    for (int32_t rx = 0; rx < 4; ++rx) count += s.Block(4 * rx, 4 * ry).Mode == 2;
  EXPECT_EQ(merged, count);
  EXPECT_EQ(merged, 7);

  // Merging everything: the kept region goes too, with its searched vector.
  EXPECT_EQ(MVSearchSet32x32(s.inst(), 20), 0);
  EXPECT_EQ(apart.Mode, 2);
  EXPECT_EQ(apart.AltRef, 0);
  // With the merge-all flag every searched region is merged at once.
  s.Search(MVSearchLoopFast16x16);
  EXPECT_EQ(MVSearchLoopNew32x32(s.inst(), 1), 8);
}

TEST(RegionSearch, RecordedCostIsTheRegionErrorOfTheRecordedVector) {
  // Each region moves its own way by a half-pel vector of every phase, so
  // the searches end on vectors of all four phases; whatever path measured
  // a region's candidates, the cost it records for the vector it kept is
  // that vector's region error, as the one-block-at-a-time rule gives it.
  struct Case {
    const char* name;
    int32_t w, h;
    int32_t (*dx)(int32_t rx, int32_t ry);  // half-pels
    int32_t (*dy)(int32_t rx, int32_t ry);
  };
  const Case kCases[] = {
      {"mixed phases", 160, 96, [](int32_t rx, int32_t ry) { return (3 * rx + ry) % 7 - 3; },
       [](int32_t rx, int32_t ry) { return (rx + 2 * ry) % 5 - 2; }},
      {"odd rows", 128, 128, [](int32_t rx, int32_t) { return 2 * rx - 3; },
       [](int32_t, int32_t ry) { return 2 * ry + 1; }},
      {"edges cut", 176, 80, [](int32_t rx, int32_t ry) { return 1 - (rx + ry) % 3; },
       [](int32_t rx, int32_t) { return rx % 2 == 0 ? 3 : -1; }},
  };
  int32_t halfX = 0, halfY = 0;
  for (const Case& c : kCases) {
    MotionScene s(c.w, c.h);
    ASSERT_TRUE(s.ok());
    const auto source = [&c](int32_t x, int32_t y) {
      const int32_t rx = std::max(x, 0) / 32, ry = std::max(y, 0) / 32;
      return zorl::test::Predicted(Tex, x, y, Z + c.dx(rx, ry), Z + c.dy(rx, ry));
    };
    s.Set(Tex, Other, source);
    s.Search(MVSearchLoopFast16x16);
    MVSearchLoopNew32x32(s.inst(), 1);
    _CodecInstanceStruct* inst = s.inst();
    inst->SearchRef = inst->RefY;
    for (int32_t ry = 0; 32 * ry < c.h; ++ry) {
      for (int32_t rx = 0; 32 * rx < c.w; ++rx) {
        const BlockMotionRecord& h = s.Block(4 * rx, 4 * ry);
        if (h.RegionSearched == 0) continue;
        for (int32_t i = 0; i < 4; ++i)
          for (int32_t j = 0; j < 4; ++j)
            if (32 * rx + 8 * j < c.w && 32 * ry + 8 * i < c.h) {
              Get8x8Block(inst->InputY + (32 * ry + 8 * i) * c.w + 32 * rx + 8 * j, inst->BlockBuffers[4 * i + j],
                          c.w);
            }
        EXPECT_EQ(h.ZeroCost, Get32x32Error(inst, inst->BlockBuffers, 32 * rx, 32 * ry, h.Vec32X, h.Vec32Y,
                                            kNoCandidate))
            << c.name << ", region " << rx << "," << ry << " vector " << Vec(h.Vec32X, h.Vec32Y);
        halfX += (h.Vec32X & 1) != 0;
        halfY += (h.Vec32Y & 1) != 0;
      }
    }
  }
  // The cases reach both half-pel components.
  EXPECT_GT(halfX, 0);
  EXPECT_GT(halfY, 0);
}

TEST(RegionSearch, WorkerThreadsGiveTheOneThreadRegions) {
  // Each region moves its own way and some take a second texture, so a
  // region's candidates (from the regions left of and above it) and its
  // result differ across the picture; a region searched before its left
  // neighbour, or a column walked twice or not at all, gives other
  // records. Odd and even counts of region columns, the last ones cut by
  // the picture's edge.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(8);
  const auto moving = [](int32_t x, int32_t y) {
    const int32_t rx = std::max(x, 0) / 32, ry = std::max(y, 0) / 32;
    const int32_t dx = (3 * rx + 5 * ry) % 7 - 3, dy = (rx + 2 * ry) % 5 - 2;
    return (rx + ry) % 3 == 2 ? Other(x + dx, y + dy) : Tex(x + dx, y + dy);
  };
  struct Case {
    int32_t w, h;
  } cases[] = {{160, 96}, {176, 144}, {224, 80}, {48, 64}};
  for (const Case& c : cases) {
    for (const int32_t mergeAll : {0, 1}) {
      MotionScene one(c.w, c.h);
      ASSERT_TRUE(one.ok());
      one.Set(Tex, Other, moving);
      one.Search(MVSearchLoopFast16x16);
      const size_t n = static_cast<size_t>(c.w / 8) * (c.h / 8);
      const std::vector<BlockMotionRecord> searched(one.inst()->MotionRecords, one.inst()->MotionRecords + n);
      const int32_t merged = MVSearchLoopNew32x32(one.inst(), mergeAll);
      const std::vector<BlockMotionRecord> expected(one.inst()->MotionRecords, one.inst()->MotionRecords + n);
      for (const int32_t threads : {1, 2, 3, 4, 8}) {
        MotionScene many(c.w, c.h, threads);
        ASSERT_TRUE(many.ok());
        many.Set(Tex, Other, moving);
        many.Search(MVSearchLoopFast16x16);
        std::copy(searched.begin(), searched.end(), many.inst()->MotionRecords);
        EXPECT_EQ(MVSearchLoopNew32x32(many.inst(), mergeAll), merged) << c.w << "x" << c.h << ", " << threads;
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(std::memcmp(&expected[i], &many.inst()->MotionRecords[i], sizeof(BlockMotionRecord)), 0)
              << c.w << "x" << c.h << ", merge all " << mergeAll << ", " << threads << " threads, record " << i;
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

TEST(RegionSearch, RegionWithEveryCandidateRefusedIsNotMergedEvenWhenAllAre) {
  MotionScene s(64, 32);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, Tex);
  s.Search(MVSearchLoopFast16x16);
  _CodecInstanceStruct* inst = s.inst();
  ASSERT_NE(inst->RefreshMap, nullptr);
  // Every macroblock is being refreshed as intra in the 8x8-vector mode:
  // no vector may be used, not even the zero vector.
  inst->RefreshMode = 1;
  inst->Vector8x8Mode = 1;
  std::memset(inst->RefreshMap, 1, (64 / 16) * (32 / 16));
  for (int32_t rx = 0; rx < 2; ++rx) {
    s.Block(4 * rx, 0).Vec32X = Z + 4;
    s.Block(4 * rx, 0).Vec32Y = Z - 2;
  }
  EXPECT_EQ(MVSearchLoopNew32x32(inst, 1), 0);
  for (int32_t rx = 0; rx < 2; ++rx) {
    const BlockMotionRecord& h = s.Block(4 * rx, 0);
    EXPECT_NE(h.Mode, 2);
    EXPECT_EQ(Vec(h.Vec32X, h.Vec32Y), Vec(Z + 4, Z - 2)) << "the region vector it held";
    EXPECT_EQ(h.RegionSearched, 0);
  }
  EXPECT_EQ(MVSearchSet32x32(inst, 30), 1);
  EXPECT_NE(s.Block(0, 0).Mode, 2);
  inst->RefreshMode = 0;
  inst->Vector8x8Mode = 0;
}

// ---- 8x8 split ----

// Three 8x8 blocks of every macroblock move by (1, 1); the bottom-right
// one stands still, which only its own vector describes.
bool StillBlock(int32_t x, int32_t y) { return ((x >> 3) & 1) != 0 && ((y >> 3) & 1) != 0; }
int32_t ShiftX(int32_t x, int32_t y) { return StillBlock(x, y) ? 0 : 1; }
int32_t ShiftY(int32_t x, int32_t y) { return StillBlock(x, y) ? 0 : 1; }

TEST(Split8x8, FourMotionsInAMacroblockAreSplit) {
  MotionScene s(64, 64);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, [](int32_t x, int32_t y) { return Tex(x + ShiftX(x, y), y + ShiftY(x, y)); });
  s.Search(MVSearchLoopFast16x16);
  EXPECT_EQ(MVSearchLoopNew8x8(s.inst()), 0);
  for (int32_t r = 1; r <= 2; ++r)
    for (int32_t c = 1; c <= 2; ++c) {
      int32_t sum = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t bx = 2 * c + (k & 1), by = 2 * r + (k >> 1);
        const BlockMotionRecord& b = s.Block(bx, by);
        EXPECT_EQ(b.Mode, 0) << bx << "," << by;
        EXPECT_EQ(b.AltRef, 0);
        EXPECT_EQ(Vec(b.VecX, b.VecY), Vec(V(ShiftX(8 * bx, 8 * by)), V(ShiftY(8 * bx, 8 * by)))) << bx << "," << by;
        EXPECT_EQ(b.BlockCost, 0);
        sum += b.BlockCost;
      }
      EXPECT_EQ(s.Head(c, r).Cost, sum);
    }
}

TEST(Split8x8, StaticPictureKeepsItsMacroblocks) {
  MotionScene s(64, 48);
  ASSERT_TRUE(s.ok());
  s.Set(Tex, Other, Tex);
  s.Search(MVSearchLoopFast16x16);
  MVSearchLoopNew8x8(s.inst());
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(s.Head(c, r).Mode, 1);
      EXPECT_EQ(s.Head(c, r).Cost, 0);
      for (int32_t k = 0; k < 4; ++k) {
        const BlockMotionRecord& b = s.Block(2 * c + (k & 1), 2 * r + (k >> 1));
        EXPECT_EQ(Vec(b.VecX, b.VecY), Vec(Z, Z));
        EXPECT_EQ(b.BlockCost, 0);
        EXPECT_EQ(b.AltRef, 0);
      }
    }
}

TEST(Split8x8, SecondReferenceOnlyOutsideRefreshFrames) {
  MotionScene s(64, 64);
  ASSERT_TRUE(s.ok());
  // The source is the second reference exactly.
  s.Set(Tex, Other, Other);
  s.Search(MVSearchLoopFast16x16);
  BlockMotionRecord outside{};
  outside.VecX = outside.VecY = Z;
  _CodecInstanceStruct* inst = s.inst();
  BlockMotionRecord& b = s.Block(3, 3);
  EXPECT_EQ(Find8x8Vector(inst, &b, 3, 3, &outside, 5), 0);
  EXPECT_EQ(b.AltRef, 1);
  EXPECT_EQ(Vec(b.VecX, b.VecY), Vec(Z, Z));

  ASSERT_NE(inst->RefreshMap, nullptr);
  inst->RefreshMode = 1;  // every map cell 3: not yet refreshed
  b.AltRef = 1;
  EXPECT_EQ(Find8x8VectorF(inst, &b, 3, 3, &outside, 5), kNoCandidate);
  EXPECT_EQ(b.BlockZeroCost, kNoCandidate);
  EXPECT_GT(Find8x8Vector(inst, &b, 3, 3, &outside, 5), 0);
  EXPECT_EQ(b.AltRef, 0);
  inst->RefreshMode = 0;
}

TEST(Split8x8, UntrustedResultFallsBackToTheZeroVector) {
  MotionScene s(64, 64);
  ASSERT_TRUE(s.ok());
  // Nothing in the reference resembles the source: whatever the diamond
  // finds stays far above 3200.
  s.Set([](int32_t x, int32_t y) { return (x * 37 + y * 91) % 7 == 0 ? 255 : 0; }, Other,
        [](int32_t, int32_t) { return 128; });
  s.Search(MVSearchLoopFast16x16);
  BlockMotionRecord outside{};
  outside.VecX = outside.VecY = Z;
  BlockMotionRecord& b = s.Block(2, 2);
  b.VecX = Z + 3;
  b.VecY = Z - 1;
  b.AltRef = 0;
  const int32_t e = Find8x8VectorF(s.inst(), &b, 2, 2, &outside, 5);
  EXPECT_EQ(Vec(b.VecX, b.VecY), Vec(Z, Z));
  EXPECT_EQ(e, b.BlockZeroCost);
  EXPECT_GE(e, 3200);
}

// The block search measures a diamond round's four points in one pass where
// that kernel exists and all four are reachable, else the two points of each
// axis in one pass where the paired kernels exist; without them every point
// is measured alone, and the two references are searched one after the
// other instead of side by side. All must end on the same vector, reference
// and costs for every block, with the diamond walking several steps from
// most starts and, with the picture moved far, into the far edges of the
// reachable area, where a round's points straddle the edge; and with the
// references' searches ending apart: one stopping at its first candidate
// while the other walks on, the second winning by less and by more than
// its margin, both falling back to the zero vector, and starting
// candidates that only equal the best error so far.
TEST(Split8x8, PairedDiamondEndsWhereSingleCandidatesEnd) {
  // Which pictures the references hold; the source is the moved texture
  // unless said otherwise.
  enum class Scene {
    kOtherSecond,         // the first reference is the texture, the second another one
    kSecondHoldsSource,   // the second holds the source itself in every other block
    kSecondCloser,        // no motion; the first differs from the source in 5 or 8 pixels a block
    kNothingResembles,    // sparse dots against two flat references
    kFlatBelowTexture,    // texture in the top row of blocks, every picture flat below
  };
  struct Case {
    const char* name;
    int32_t T;
    int32_t startX, startY;  // half-pels from the zero vector, varied per block
    int32_t shift;           // pixels the whole picture moves by, right and down
    Scene scene;
  };
  const Case cases[] = {
      {"walks from nearby starts", 0, 5, 3, 0, Scene::kOtherSecond},
      {"stops on reaching T", 40, 7, -5, 0, Scene::kOtherSecond},
      {"starts beyond the reachable area", 0, -48, -48, 0, Scene::kOtherSecond},
      {"starts far off", 5, 17, 17, 0, Scene::kOtherSecond},
      {"walks into the far edges of the reachable area", 0, 30, 30, 24, Scene::kOtherSecond},
      {"second stops at once, first walks", 5, 5, 3, 0, Scene::kSecondHoldsSource},
      {"second closer by less and by more than its margin", 3, 0, 0, 0, Scene::kSecondCloser},
      {"both fall back to the zero vector", 5, 5, 3, 0, Scene::kNothingResembles},
      // Below the top row the neighbours' vectors measure exactly what the
      // zero vector measured: an equal error is no gain, and the earlier
      // candidate stays.
      {"a candidate no better than the best so far is refused", 0, 5, 3, 0, Scene::kFlatBelowTexture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each block moves by its own amount, up to 3 pixels either way, over a
    // texture smooth enough for the diamond to follow.
    const auto moved = [&c](int32_t x, int32_t y) {
      const int32_t dx = ((x >> 3) * 5 + (y >> 3)) % 7 - 3, dy = ((y >> 3) * 3 + (x >> 3)) % 5 - 2;
      return Tex(x + dx + c.shift, y + dy + c.shift);
    };
    MotionScene s(64, 48);
    ASSERT_TRUE(s.ok());
    switch (c.scene) {
      case Scene::kOtherSecond:
        s.Set(Tex, Other, moved);
        break;
      case Scene::kSecondHoldsSource:
        s.Set(Tex, [&](int32_t x, int32_t y) { return (((x >> 3) + (y >> 3)) & 1) != 0 ? moved(x, y) : Other(x, y); },
              moved);
        break;
      case Scene::kSecondCloser:
        // 5 differing pixels stay within the margin of 2T, 8 exceed it.
        s.Set(
            [](int32_t x, int32_t y) {
              const int32_t differing = ((x >> 3) & 1) != 0 ? 8 : 5;
              const int32_t v = Tex(x, y);
              return (x & 7) == (y & 7) && (x & 7) < differing ? (v < 128 ? v + 1 : v - 1) : v;
            },
            Tex, Tex);
        break;
      case Scene::kFlatBelowTexture:
        s.Set([](int32_t x, int32_t y) { return y < 8 ? Tex(x, y) : 100; },
              [](int32_t x, int32_t y) { return y < 8 ? Other(x, y) : 128; },
              [&](int32_t x, int32_t y) { return y < 8 ? moved(x, y) : 110; });
        break;
      case Scene::kNothingResembles:
        s.Set([](int32_t, int32_t) { return 100; }, [](int32_t, int32_t) { return 128; },
              [](int32_t x, int32_t y) { return (x * 37 + y * 91) % 7 == 0 ? 255 : 0; });
        break;
    }
    s.Search(MVSearchLoopFast16x16);
    _CodecInstanceStruct* inst = s.inst();
    const int32_t cols = 64 / 8, rows = 48 / 8;
    for (int32_t by = 0; by < rows; ++by)
      for (int32_t bx = 0; bx < cols; ++bx) {
        BlockMotionRecord& b = s.Block(bx, by);
        b.AltRef = 0;
        b.FieldVectors = 0;
        b.VecX = static_cast<int16_t>(Z + c.startX + (bx % 3) - 1);
        b.VecY = static_cast<int16_t>(Z + c.startY + (by % 3) - 1);
      }
    const std::vector<BlockMotionRecord> start(inst->MotionRecords, inst->MotionRecords + cols * rows);
    BlockMotionRecord outside{};
    outside.VecX = outside.VecY = Z;
    const auto searchAll = [&](bool bothReferences) {
      std::copy(start.begin(), start.end(), inst->MotionRecords);
      std::vector<std::string> found;
      for (int32_t by = 0; by < rows; ++by)
        for (int32_t bx = 0; bx < cols; ++bx) {
          BlockMotionRecord& b = s.Block(bx, by);
          const int32_t e = bothReferences ? Find8x8Vector(inst, &b, bx, by, &outside, c.T)
                                           : Find8x8VectorF(inst, &b, bx, by, &outside, c.T);
          found.push_back(std::to_string(bx) + "," + std::to_string(by) + ": " + Vec(b.VecX, b.VecY) + " ref " +
                          std::to_string(b.AltRef) + " cost " + std::to_string(e) + " zero " +
                          std::to_string(b.BlockZeroCost));
        }
      return found;
    };
    for (const bool both : {false, true}) {
      const std::vector<std::string> four = searchAll(both);
      Cross8x8Error_fn savedCross[4];
      std::copy(getErrCross8x8, getErrCross8x8 + 4, savedCross);
      std::fill(getErrCross8x8, getErrCross8x8 + 4, nullptr);
      const std::vector<std::string> paired = searchAll(both);
      Pair8x8Error_fn saved[4];
      std::copy(getErrPair8x8, getErrPair8x8 + 4, saved);
      std::fill(getErrPair8x8, getErrPair8x8 + 4, nullptr);
      const std::vector<std::string> single = searchAll(both);
      std::copy(saved, saved + 4, getErrPair8x8);
      std::copy(savedCross, savedCross + 4, getErrCross8x8);
      EXPECT_EQ(four, single) << "four in a pass, " << (both ? "both references" : "first reference");
      EXPECT_EQ(paired, single) << "pairs, " << (both ? "both references" : "first reference");
    }
  }
}

// The split pass over whole pictures, on one thread and on a team, against
// the same pass with no paired 8x8 form, which searches every block alone
// and its two references one after the other: every record (vectors,
// reference, costs, modes) must come out the same. Where each block moves
// by its own amount in each reference, the searches of a block, and of the
// blocks of a macroblock, walk for different numbers of rounds and end
// apart, and at the larger thresholds they also stop at their starting
// candidates; over ramps that nothing in the source resembles, the
// searches walk down the ramps without reaching a trusted error and fall
// back to the zero vector; over flat references they cannot walk at all.
TEST(Split8x8, WholePassMatchesBlockByBlockSearch) {
  enum class Scene { kMoved, kRamps, kFlat };
  const auto moved = [](int32_t x, int32_t y, int32_t k) {
    const int32_t dx = ((x >> 3) * (5 + k) + (y >> 3)) % 7 - 3, dy = ((y >> 3) * 3 + (x >> 3) * k) % 5 - 2;
    return Tex(x + dx, y + dy);
  };
  const auto dots = [](int32_t x, int32_t y) { return (x * 37 + y * 91) % 7 == 0 ? 255 : 0; };
  struct Case {
    const char* name;
    int32_t quantiser;  // the thresholds are a third of it here
    int32_t threads;
    Scene scene;
  };
  const Case cases[] = {
      {"T 0", 0, 0, Scene::kMoved},
      {"T 1", 3, 0, Scene::kMoved},
      {"T 10", 30, 0, Scene::kMoved},
      {"T 40", 120, 0, Scene::kMoved},
      {"T 10 on a team", 30, 3, Scene::kMoved},
      {"T 1 on a team", 3, 4, Scene::kMoved},
      {"walking down ramps", 3, 0, Scene::kRamps},
      {"flat references", 3, 0, Scene::kFlat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionScene s(96, 64, c.threads);
    ASSERT_TRUE(s.ok());
    switch (c.scene) {
      case Scene::kMoved:
        s.Set([&](int32_t x, int32_t y) { return moved(x, y, 0); },
              [&](int32_t x, int32_t y) { return moved(x, y, 2); }, Tex);
        break;
      case Scene::kRamps:
        s.Set([](int32_t x, int32_t) { return 2 * x + 20; }, [](int32_t x, int32_t y) { return 2 * y + x + 10; },
              dots);
        break;
      case Scene::kFlat:
        s.Set([](int32_t, int32_t) { return 100; }, [](int32_t, int32_t) { return 128; }, dots);
        break;
    }
    s.Search(MVSearchLoopFast16x16);
    _CodecInstanceStruct* inst = s.inst();
    inst->Quantizer = c.quantiser;
    const int32_t count = (96 / 8) * (64 / 8);
    const std::vector<BlockMotionRecord> start(inst->MotionRecords, inst->MotionRecords + count);
    const auto pass = [&]() {
      std::copy(start.begin(), start.end(), inst->MotionRecords);
      EXPECT_EQ(MVSearchLoopNew8x8(inst), 0);
      std::vector<std::string> found;
      for (int32_t i = 0; i < count; ++i) {
        const BlockMotionRecord& b = inst->MotionRecords[i];
        found.push_back(std::to_string(i) + ": " + Vec(b.VecX, b.VecY) + " ref " + std::to_string(b.AltRef) +
                        " cost " + std::to_string(b.BlockCost) + " zero " + std::to_string(b.BlockZeroCost) +
                        " mode " + std::to_string(b.Mode) + " fields " + std::to_string(b.FieldVectors) +
                        " head " + std::to_string(b.Cost));
      }
      return found;
    };
    const std::vector<std::string> fast = pass();
    Pair8x8Error_fn saved[4];
    std::copy(getErrPair8x8, getErrPair8x8 + 4, saved);
    std::fill(getErrPair8x8, getErrPair8x8 + 4, nullptr);
    const std::vector<std::string> alone = pass();
    std::copy(saved, saved + 4, getErrPair8x8);
    EXPECT_EQ(fast, alone);
    // Where the references follow the source, some macroblocks must have
    // been split, or the comparison says little.
    int32_t split = 0;
    for (int32_t r = 0; r < 64 / 16; ++r)
      for (int32_t col = 0; col < 96 / 16; ++col) split += s.Head(col, r).Mode == 0 ? 1 : 0;
    if (c.scene == Scene::kMoved) {
      EXPECT_GT(split, 0);
    }
  }
}

// ---- Window searches ----

// A 56x56 window of texture and blocks cut from it.
class WindowSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int32_t y = 0; y < 56; ++y)
      for (int32_t x = 0; x < 56; ++x) window_[56 * y + x] = static_cast<uint8_t>(Tex(x, y));
  }
  void Cut(int32_t x, int32_t y, uint8_t* block) {
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 8; ++c) block[8 * r + c] = window_[56 * (y + r) + x + c];
  }
  alignas(16) uint8_t window_[56 * 56];
  alignas(16) uint8_t block_[64];
  alignas(16) uint8_t pred2_[64];
};

TEST_F(WindowSearchTest, FullPelFindsTheBlock) {
  struct Case {
    int32_t x, y;
  };
  for (const Case k : {Case{30, 16}, Case{4, 40}, Case{46, 2}, Case{31, 17}, Case{2, 44}}) {
    Cut(k.x, k.y, block_);
    int32_t x = -1, y = -1;
    const int32_t e = C_FindMVector8x8(block_, window_, &x, &y);
    EXPECT_EQ(e, 0) << k.x << "," << k.y;
    EXPECT_EQ(x, k.x);
    EXPECT_EQ(y, k.y);
    EXPECT_EQ(e, Get8x8in56x56Error(block_, window_ + 56 * y + x));
  }
}

TEST_F(WindowSearchTest, CentreWinsBelow15AndWithinFiveOfTheCandidate) {
  Cut(24, 24, block_);
  block_[0] = static_cast<uint8_t>(block_[0] < 128 ? block_[0] + 7 : block_[0] - 7);  // error 7 at the centre
  int32_t x = -1, y = -1;
  EXPECT_EQ(C_FindMVector8x8(block_, window_, &x, &y), 7);
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 24);
  // The averaged form has no shortcut: it scans and still ends at a best
  // position whose averaged error it returns.
  std::memcpy(pred2_, block_, 64);
  const int32_t eb = C_FindMVector8x8B(block_, window_, pred2_, &x, &y);
  EXPECT_EQ(eb, Get8x8in56x56ErrorB(block_, window_ + 56 * y + x, pred2_));
}

TEST_F(WindowSearchTest, AveragedFormMatchesTheMeanOfWindowAndPrediction) {
  uint8_t at[64];
  Cut(20, 28, at);
  for (int32_t i = 0; i < 64; ++i) {
    pred2_[i] = static_cast<uint8_t>(Texture(i, 3 * i, 5));
    block_[i] = static_cast<uint8_t>((pred2_[i] + at[i] + 1) >> 1);
  }
  int32_t x = -1, y = -1;
  EXPECT_EQ(C_FindMVector8x8B(block_, window_, pred2_, &x, &y), 0);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 28);
  EXPECT_EQ(FindMVector8x8B(block_, window_, pred2_, &x, &y), 0) << "through the slot";
  EXPECT_EQ(FindMVectorB(block_, window_, pred2_, &x, &y), 0);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 56);
}

TEST_F(WindowSearchTest, HalfPelBetweenTwoColumns) {
  // The half-pel sample between columns 19 and 20 of rows 28..35.
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t c = 0; c < 8; ++c) {
      const int32_t a = window_[56 * (28 + r) + 19 + c], b = window_[56 * (28 + r) + 20 + c];
      block_[8 * r + c] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
  int32_t x = -1, y = -1;
  EXPECT_EQ(FindMVector(block_, window_, &x, &y), 0);
  EXPECT_EQ(x, 39);
  EXPECT_EQ(y, 56);
}

TEST_F(WindowSearchTest, RefinementMovesOffTheBorder) {
  Cut(10, 10, block_);
  struct Case {
    int32_t x, y, wantX, wantY;
  };
  for (const Case k : {Case{0, 47, 2, 92}, Case{47, 0, 92, 2}, Case{20, 30, 40, 60}}) {
    int32_t x = k.x, y = k.y;
    // Nothing beats a limit of 0: the position is the moved full-pel one.
    EXPECT_EQ(FindMVector8x8Ex(block_, window_, &x, &y, 0), 0);
    EXPECT_EQ(x, k.wantX);
    EXPECT_EQ(y, k.wantY);
  }
}

TEST(WindowSearchScaled, FindsTheBestOf36Positions) {
  uint8_t window[100], block[16];
  for (int32_t i = 0; i < 100; ++i) window[i] = static_cast<uint8_t>(Tex(i % 10, i / 10));
  Put4x4in10x10(block, window + 10 * 5 + 3, 4);
  EXPECT_EQ(Get4x4in10x10Error(block, window + 53), 0);
  EXPECT_EQ(FindMVectorScaled(block, nullptr, nullptr, window), 0);
  EXPECT_EQ(c4x, 3);
  EXPECT_EQ(c4y, 5);
  // A flat window: every position ties, the first stays.
  std::memset(window, 9, sizeof window);
  std::memset(block, 10, sizeof block);
  EXPECT_EQ(FindMVectorScaled(block, nullptr, nullptr, window), 16);
  EXPECT_EQ(c4x, 0);
  EXPECT_EQ(c4y, 0);
}

}  // namespace
