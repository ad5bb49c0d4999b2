// Ratio scale-up: named sizes against the stages composed by hand, the
// motion-adaptive merge on a hand-computed fixture, refusals, slots up to
// 4096 x 2160 between guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scale_up/ratio_scale_up.h"
#include "Receiver/output/scale_up/scale_up_kernels.h"
#include "Receiver/output/scalers/horizontal_cubic_spline.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"
#include "tests/support/guard_buffer.h"

namespace zorl::output {
namespace {

using Bytes = std::vector<uint8_t>;

// A planar picture whose three planes each end on a guard page (or, with
// guardBefore, start right after one).
struct Planes {
  Planes(int w, int h, int is422, bool guardBefore = false) : w(w), h(h), cw(w / 2), ch(is422 ? h : h / 2) {
    for (int p = 0; p < 3; ++p) {
      plane[p] = std::make_unique<test::GuardBuffer>(static_cast<size_t>(std::max(1, p ? cw * ch : w * h)),
                                                     guardBefore);
    }
  }
  uint8_t* operator[](int p) { return plane[p]->data(); }
  int Width(int p) const { return p ? cw : w; }
  int Height(int p) const { return p ? ch : h; }
  Bytes Copy(int p) { return Bytes(plane[p]->data(), plane[p]->data() + plane[p]->size()); }
  void Fill(uint32_t seed) {
    for (int p = 0; p < 3; ++p) {
      // Gradients with a hashed ripple: every stage changes something.
      for (int y = 0; y < Height(p); ++y) {
        uint8_t* row = (*this)[p] + static_cast<size_t>(y) * Width(p);
        for (int x = 0; x < Width(p); ++x) {
          const uint32_t hash = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u) ^ seed;
          row[x] = static_cast<uint8_t>((x * 3 + y * 5 + p * 60 + (hash >> 27)) & 255);
        }
      }
    }
  }
  void Set(uint8_t v) {
    for (auto& b : plane) std::fill_n(b->data(), b->size(), v);
  }
  int w, h, cw, ch;
  std::unique_ptr<test::GuardBuffer> plane[3];
};

class RatioScaleUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver::DefaultWide = 0;
    receiver::FirstField = 0;
  }
  void TearDown() override {
    receiver::DefaultWide = 0;
    receiver::FirstField = 0;
  }
  int32_t Scale(Planes& dst, Planes& src, int is422) {
    return scaler_.Super_Scale_Up(dst[0], dst[1], dst[2], dst.w, dst.h, src[0], src[1], src[2], src.w, src.h, is422);
  }
  RatioScaler scaler_;
};

TEST_F(RatioScaleUpTest, SmallPictureDoublesThenWidensTo720) {
  Planes src(352, 288, 0), dst(720, 576, 0);
  src.Fill(1);
  ASSERT_EQ(Scale(dst, src, 0), 1);
  for (int p = 0; p < 3; ++p) {
    // 2x2 to 704 x 576 (chroma 352 x 288), no vertical step, cubic to 720.
    const int sw = src.Width(p), sh = src.Height(p);
    Bytes doubled(4 * sw * sh), want(dst.Width(p) * dst.Height(p));
    Scale_2x2(doubled.data(), src[p], sw, sh);
    ASSERT_EQ(Horizontal_Super_Scale_XX_CubicSpline(want.data(), doubled.data(), dst.Width(p), 2 * sw, 0, 2 * sh,
                                                    dst.Width(p)),
              HorizontalScaleResult::kDone);
    EXPECT_EQ(dst.Copy(p), want) << "plane " << p;
  }
}

// 720 x 480 into 1920 x 1080: field by field to 1080 lines, then the cubic
// into the active area; with Wide 0 the side bars keep their bytes.
TEST_F(RatioScaleUpTest, StandardDefinitionInto1080WithAndWithoutBars) {
  for (int wide : {0, 1}) {
    receiver::DefaultWide = wide;
    Planes src(720, 480, 0), dst(1920, 1080, 0);
    src.Fill(2);
    dst.Set(0x5A);
    ASSERT_EQ(Scale(dst, src, 0), 1);
    EXPECT_EQ(scaler_.Hor_Blank(), wide ? 0 : 240);
    const int bar = wide ? 0 : 240;
    for (int p = 0; p < 3; ++p) {
      const int sw = src.Width(p), dw = dst.Width(p), dh = dst.Height(p), pb = p ? bar / 2 : bar;
      Bytes tall(sw * dh);
      if (p == 0) {
        Vertical_Super_Scale_XX_CubicSpline(tall.data(), src[0], 2 * sw, 2 * sw, dh / 2, src.h / 2, 0);
      } else {
        Vertical_Super_Scale_XX_CubicSpline(tall.data(), src[p], sw, sw, dh, src.Height(p), 0);
      }
      Bytes want(dw * dh, 0x5A);
      Horizontal_Super_Scale_XX_CubicSpline(want.data() + pb, tall.data(), dw - 2 * pb, sw, 0, dh, dw);
      EXPECT_EQ(dst.Copy(p), want) << "plane " << p << " wide " << wide;
    }
  }
}

TEST_F(RatioScaleUpTest, FixedRatiosAndStraightStages) {
  {
    // 1440 x 1080 into 1920 x 1080: each row through the 4:3 enlarger.
    Planes src(1440, 1080, 1), dst(1920, 1080, 1);
    src.Fill(3);
    ASSERT_EQ(Scale(dst, src, 1), 1);
    for (int p = 0; p < 3; ++p) {
      Bytes want(dst.Width(p) * dst.Height(p));
      for (int y = 0; y < dst.Height(p); ++y) {
        C_Super_Scale_Up_Line_43(want.data() + y * dst.Width(p), src[p] + y * src.Width(p), dst.Width(p),
                                 src.Width(p));
      }
      EXPECT_EQ(dst.Copy(p), want) << "4:3, plane " << p;
    }
  }
  {
    // 1920 x 540 into 1920 x 1080: line doubling straight into the slot.
    Planes src(1920, 540, 0), dst(1920, 1080, 0);
    src.Fill(4);
    ASSERT_EQ(Scale(dst, src, 0), 1);
    for (int p = 0; p < 3; ++p) {
      Bytes want(dst.Width(p) * dst.Height(p));
      Vertical_Super_Scale_XX_CubicSpline(want.data(), src[p], src.Width(p), src.Width(p), dst.Height(p),
                                          src.Height(p), 0);
      EXPECT_EQ(dst.Copy(p), want) << "doubling, plane " << p;
    }
  }
  {
    // 720 x 486 into 720 x 480: equal line counts, the first 480 lines.
    Planes src(720, 486, 0), dst(720, 480, 0);
    src.Fill(5);
    ASSERT_EQ(Scale(dst, src, 0), 1);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(dst.Copy(p), Bytes(src[p], src[p] + dst.Width(p) * dst.Height(p))) << "486 lines, plane " << p;
    }
  }
}

// Three line pairs of two bytes each (field 0 then field 1 in each pair
// row), merged and resampled to three pairs (a copy), over two calls. The
// expected bytes were worked out by hand from the merge's rules: the
// estimate at 1/3 (weights 2588, 10111, -1779), the median with the other
// field's line and the history.
TEST_F(RatioScaleUpTest, MotionAdaptiveMergeOverTwoCalls) {
  const Bytes first = {10, 200, 30, 180, 60, 100, 80, 120, 90, 0, 250, 20};
  const Bytes second = {12, 190, 200, 10, 64, 90, 0, 255, 100, 5, 120, 40};
  struct Case {
    int firstField;
    Bytes afterFirst, afterSecond;
  };
  const Case cases[] = {
      // Field 0 rebuilt; the history starts at zero, then holds field 1.
      {0, {24, 175, 30, 180, 73, 61, 80, 120, 92, 0, 250, 20}, {30, 164, 200, 10, 79, 120, 0, 255, 120, 20, 120, 40}},
      // Field 1 of pairs 1 and 2 rebuilt; pair 0 stays.
      {1, {10, 200, 30, 180, 60, 100, 36, 100, 90, 0, 90, 0}, {12, 190, 200, 10, 64, 90, 64, 97, 100, 5, 90, 5}},
  };
  for (const Case& c : cases) {
    receiver::FirstField = c.firstField;
    RatioScaler scaler;
    Bytes src = first, dst(12, 0xEE);
    scaler.Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), src.data(), 4, 4, 3, 3, 0);
    EXPECT_EQ(dst, c.afterFirst) << "FirstField " << c.firstField << ", first call";
    EXPECT_EQ(src, c.afterFirst) << "the merge works in place in its source";
    src = second;
    scaler.Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), src.data(), 4, 4, 3, 3, 0);
    EXPECT_EQ(dst, c.afterSecond) << "FirstField " << c.firstField << ", second call";
    // A scaler of its own has its own history: the same second picture
    // merges as a first call would.
    RatioScaler fresh;
    Bytes alone = second, out(12);
    fresh.Vertical_Super_Scale_XX_CubicSpline_Progressive(out.data(), alone.data(), 4, 4, 3, 3, 0);
    EXPECT_NE(out, c.afterSecond);
  }
}

TEST_F(RatioScaleUpTest, MergeRefusesLinesWiderThan1920) {
  Bytes src(2 * 1922 * 3, 7), dst(2 * 1922 * 3, 1);
  const Bytes before = src;
  scaler_.Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), src.data(), 2 * 1922, 2 * 1922, 3, 3, 0);
  EXPECT_EQ(dst, Bytes(dst.size(), 1));
  EXPECT_EQ(src, before);
}

TEST_F(RatioScaleUpTest, MergePathLeavesTheCallersPictureAlone) {
  receiver::DefaultWide = 1;
  Planes src(640, 480, 1), dst(1280, 720, 1);
  src.Fill(6);
  const Bytes y = src.Copy(0), u = src.Copy(1), v = src.Copy(2);
  ASSERT_EQ(Scale(dst, src, 1), 1);
  EXPECT_EQ(PlanScaleUp(1280, 720, 640, 480, 1, 1).vertical, VerticalMethod::kFieldMerge);
  EXPECT_EQ(src.Copy(0), y);
  EXPECT_EQ(src.Copy(1), u);
  EXPECT_EQ(src.Copy(2), v);
}

TEST_F(RatioScaleUpTest, ConstantPictureStaysConstantOnEveryRoute) {
  struct Case {
    int w, h, W, H, wide;
  };
  // Small, field, field with merge, progressive, doubling, each fixed ratio,
  // bars, equal heights, reduction.
  const Case cases[] = {{352, 288, 720, 576, 0},   {720, 480, 1920, 1080, 0}, {640, 480, 1280, 720, 1},
                        {720, 288, 1920, 1080, 1}, {960, 540, 1920, 1080, 0}, {1200, 720, 1920, 1080, 0},
                        {1280, 720, 1920, 1080, 0}, {1440, 1080, 1920, 1080, 0}, {720, 486, 720, 480, 0},
                        {1920, 1080, 1920, 720, 0}, {720, 360, 720, 576, 0}};
  const uint8_t value[3] = {77, 140, 30};
  int is422 = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " is422 " << is422);
    receiver::DefaultWide = c.wide;
    Planes src(c.w, c.h, is422), dst(c.W, c.H, is422);
    for (int p = 0; p < 3; ++p) std::fill_n(src[p], src.Width(p) * src.Height(p), value[p]);
    dst.Set(0);
    ASSERT_EQ(Scale(dst, src, is422), 1);
    const ScaleUpRoute route = PlanScaleUp(c.W, c.H, c.w, c.h, is422, c.wide);
    for (int p = 0; p < 3; ++p) {
      const int bar = p ? route.horBlank / 2 : route.horBlank;
      // The reduction leaves the last 6 lines (3 chroma lines in 4:2:0) out.
      const int cut = route.vertical == VerticalMethod::kFieldReduction ? (p && !is422 ? 3 : 6) : 0;
      for (int y = 0; y < dst.Height(p) - cut; ++y) {
        for (int x = bar; x < dst.Width(p) - bar; ++x) {
          ASSERT_EQ(dst[p][y * dst.Width(p) + x], value[p]) << "plane " << p << " at " << x << "," << y;
        }
      }
    }
    is422 ^= 1;
  }
}

TEST_F(RatioScaleUpTest, RefusedRequestsReturnZeroAndWriteNothing) {
  struct Case {
    int w, h, W, H;
  };
  // Fewer lines with another width; a merge wider than 1920; a reduction
  // stronger than the cubic takes; no active width between the bars.
  const Case cases[] = {{1280, 720, 1920, 576}, {2048, 480, 2048, 720}, {4096, 300, 200, 600}, {720, 576, 400, 1080}};
  for (const Case& c : cases) {
    for (int is422 : {0, 1}) {
      Planes src(c.w, c.h, is422), dst(c.W, c.H, is422);
      src.Fill(7);
      dst.Set(0x33);
      EXPECT_EQ(Scale(dst, src, is422), 0) << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
      for (int p = 0; p < 3; ++p) EXPECT_EQ(dst.Copy(p), Bytes(dst.Copy(p).size(), 0x33));
    }
  }
}

TEST_F(RatioScaleUpTest, SlotsUpTo4096x2160StayInsideTheirPlanes) {
  struct Case {
    int w, h, W, H, wide;
  };
  const Case cases[] = {
      {720, 576, 4096, 2160, 0},  {352, 288, 4096, 2160, 0}, {1920, 1080, 3840, 2160, 0}, {2048, 1080, 4096, 2160, 1},
      {4096, 1080, 4096, 2160, 0}, {4096, 2160, 4096, 1080, 0}, {4096, 2166, 4096, 2160, 0}, {720, 360, 720, 576, 0},
      {720, 400, 1920, 1080, 0},  {640, 480, 1280, 720, 0},   {1200, 720, 1920, 1080, 0}, {176, 144, 1920, 1086, 1},
      {720, 576, 3840, 2160, 0},  {1920, 1080, 4096, 2160, 1},
  };
  // Each size once, the chroma formats and the guard sides taking turns.
  int turn = 0;
  for (const Case& c : cases) {
    const int is422 = turn & 1;
    const bool before = (turn >> 1) & 1;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H << " is422 " << is422
                                    << (before ? ", guard before" : ", guard after"));
    receiver::DefaultWide = c.wide;
    Planes src(c.w, c.h, is422, before), dst(c.W, c.H, is422, before);
    src.Fill(8);
    ASSERT_EQ(Scale(dst, src, is422), 1);
    ++turn;
  }
}

}  // namespace
}  // namespace zorl::output
