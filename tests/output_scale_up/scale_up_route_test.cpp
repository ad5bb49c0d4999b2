// The route of the ratio scale-up: which method each stage takes, checked
// against a model of the rules written here, and the requests it refuses.
#include <gtest/gtest.h>

#include <initializer_list>

#include "Receiver/output/scale_up/scale_up_route.h"

namespace zorl::output {
namespace {

using V = VerticalMethod;
using Hz = HorizontalMethod;

struct Expect {
  V vertical;
  Hz horizontal;
  int bars;
};
bool operator==(const Expect& a, const Expect& b) {
  return a.vertical == b.vertical && (a.vertical == V::kRefused || (a.horizontal == b.horizontal && a.bars == b.bars));
}
std::ostream& operator<<(std::ostream& os, const Expect& e) {
  return os << "{vertical " << static_cast<int>(e.vertical) << ", horizontal " << static_cast<int>(e.horizontal)
            << ", bars " << e.bars << "}";
}

// The rules as the scale-up states them, with its refusals.
Expect ModelRoute(int W, int H, int w, int h, int is422, int wide) {
  const Expect refused{V::kRefused, Hz::kNone, 0};
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || W > 4096 || w > 4096) return refused;
  for (int L : {144, 240, 480, 288, 576, 720, 1080, 2160}) {
    if (H == L + 6) H = L;
    if (h == L + 6) h = L;
  }
  if (H > 2160 || h > 2160 || (is422 ? h : h / 2) == 0) return refused;
  if (H < h && w != W) return refused;
  const int bars = wide == 0 && w <= 720 && H == 720 ? 160 : (wide == 0 && w <= 720 && H == 1080 ? 240 : 0);
  const int A = W - 2 * bars, AC = W / 2 - bars;
  if (A <= 0 || AC <= 0) return refused;
  auto cubicTakes = [](int dst, int src) { return src > 0 && src <= 16 * dst; };
  if (h <= 288 && w != 720) {
    if (2 * w != A && !(cubicTakes(A, 2 * w) && cubicTakes(AC, 2 * (w / 2)))) return refused;
    return {V::kSmall2x2, 2 * w != A ? Hz::kCubic : (2 * h != H ? Hz::kNone : Hz::kCopyRows), bars};
  }
  V v;
  if (H == 2 * h) {
    v = V::kLineDoubling;
  } else if (H > h) {
    const bool merge = (H == 720 && h >= 480) || (w == 720 && h < 480);
    v = h <= 288 || h == 400 ? V::kProgressive : (merge ? V::kFieldMerge : V::kField);
    if (v == V::kFieldMerge && w > 1920) return refused;
  } else if (H < h) {
    if ((h - 6) / 2 <= 0 || (H - 6) / 2 <= 0) return refused;
    return {V::kFieldReduction, Hz::kNone, bars};
  } else {
    v = V::kNone;
  }
  if (v != V::kNone && w == W) return {v, Hz::kNone, bars};
  Hz hz = Hz::kCubic;
  if (bars == 0 && W == 2 * w) hz = Hz::kLine21;
  else if (bars == 0 && 5 * W == 8 * w) hz = Hz::kLine85;
  else if (bars == 0 && 2 * W == 3 * w && W == 1920) hz = Hz::kLine32;
  else if (bars == 0 && 3 * W == 4 * w) hz = Hz::kLine43;
  if (hz == Hz::kCubic && !(cubicTakes(A, w) && cubicTakes(AC, w / 2))) return refused;
  return {v, hz, bars};
}

Expect Planned(int W, int H, int w, int h, int is422, int wide) {
  const ScaleUpRoute r = PlanScaleUp(W, H, w, h, is422, wide);
  return {r.vertical, r.horizontal, r.horBlank};
}

TEST(ScaleUpRoute, NamedSizesTakeTheirMethods) {
  struct Row {
    int w, h, W, H, wide, is422;
    Expect want;
  };
  const Row rows[] = {
      // Small picture: 2x2 to 704 x 576, no vertical step, cubic 704 -> 720.
      {352, 288, 720, 576, 0, 0, {V::kSmall2x2, Hz::kCubic, 0}},
      {176, 144, 720, 576, 0, 0, {V::kSmall2x2, Hz::kCubic, 0}},
      {360, 240, 720, 480, 0, 1, {V::kSmall2x2, Hz::kCopyRows, 0}},
      {352, 240, 1920, 1080, 0, 0, {V::kSmall2x2, Hz::kCubic, 240}},
      // SD into 1080 lines: bars of 240 and a 1440 active width, cubic;
      // with Wide 1 no bars, still cubic (720 -> 1920 is no fixed ratio).
      {720, 480, 1920, 1080, 0, 0, {V::kField, Hz::kCubic, 240}},
      {720, 480, 1920, 1080, 1, 0, {V::kField, Hz::kCubic, 0}},
      {720, 576, 1920, 1080, 1, 1, {V::kField, Hz::kCubic, 0}},
      {720, 486, 1920, 1086, 0, 0, {V::kField, Hz::kCubic, 240}},
      // Fixed ratios.
      {1440, 1080, 1920, 1080, 0, 0, {V::kNone, Hz::kLine43, 0}},
      {1280, 720, 1920, 1080, 0, 0, {V::kField, Hz::kLine32, 0}},
      {960, 540, 1920, 1080, 0, 0, {V::kLineDoubling, Hz::kLine21, 0}},
      {1200, 720, 1920, 1080, 0, 1, {V::kField, Hz::kLine85, 0}},
      {640, 480, 1280, 720, 1, 0, {V::kFieldMerge, Hz::kLine21, 0}},
      // The same with bars: the cubic, never a fixed ratio.
      {640, 480, 1280, 720, 0, 0, {V::kFieldMerge, Hz::kCubic, 160}},
      // Line doubling straight into the slot.
      {1920, 540, 1920, 1080, 0, 0, {V::kLineDoubling, Hz::kNone, 0}},
      {720, 288, 720, 576, 0, 0, {V::kLineDoubling, Hz::kNone, 0}},
      // Standard counts plus 6 count as the standard count.
      {720, 486, 720, 480, 0, 0, {V::kNone, Hz::kCubic, 0}},
      {720, 582, 720, 576, 0, 1, {V::kNone, Hz::kCubic, 0}},
      {1920, 1086, 1920, 1080, 0, 0, {V::kNone, Hz::kCubic, 0}},
      {720, 480, 720, 486, 0, 0, {V::kNone, Hz::kCubic, 0}},
      // Progressive enlargements: 720 wide up to 288 lines, and 400 lines.
      {720, 288, 1920, 1080, 0, 0, {V::kProgressive, Hz::kCubic, 240}},
      {720, 400, 720, 576, 0, 0, {V::kProgressive, Hz::kNone, 0}},
      // The merge: 720 wide below 480 lines, or 480 lines and more into 720.
      {720, 360, 720, 576, 0, 0, {V::kFieldMerge, Hz::kNone, 0}},
      {1280, 480, 1280, 720, 0, 1, {V::kFieldMerge, Hz::kNone, 0}},
      {1280, 480, 1280, 1080, 0, 1, {V::kField, Hz::kNone, 0}},
      // Fewer lines at an equal width: field by field.
      {1920, 1080, 1920, 720, 0, 0, {V::kFieldReduction, Hz::kNone, 0}},
      {720, 576, 720, 480, 0, 1, {V::kFieldReduction, Hz::kNone, 0}},
      // Refused: fewer lines with another width, sizes past the slots, a
      // merge wider than its lines, a reduction the cubic cannot make, no
      // active width, nothing to scale.
      {1280, 720, 1920, 576, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {720, 576, 4100, 2160, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {720, 576, 1920, 2400, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {2048, 480, 2048, 720, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {4096, 300, 200, 600, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {720, 576, 400, 1080, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {720, 8, 720, 4, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {0, 576, 720, 576, 0, 0, {V::kRefused, Hz::kNone, 0}},
      {720, 576, 720, 0, 0, 0, {V::kRefused, Hz::kNone, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " -> " << r.W << "x" << r.H << " wide " << r.wide
                                    << (r.is422 ? " 4:2:2" : " 4:2:0"));
    EXPECT_EQ(ModelRoute(r.W, r.H, r.w, r.h, r.is422, r.wide), r.want) << "model";
    EXPECT_EQ(Planned(r.W, r.H, r.w, r.h, r.is422, r.wide), r.want);
  }
}

TEST(ScaleUpRoute, EveryPairOfTableSizesFollowsTheModel) {
  const std::initializer_list<std::pair<int, int>> pictures = {
      {176, 144}, {352, 240}, {352, 288}, {360, 240}, {640, 480}, {704, 480}, {720, 240}, {720, 288},
      {720, 360}, {720, 400}, {720, 480}, {720, 486}, {720, 576}, {720, 582}, {960, 540}, {960, 720},
      {1200, 720}, {1280, 480}, {1280, 720}, {1440, 1080}, {1920, 540}, {1920, 1080}, {1920, 1086}, {4096, 2160}};
  const std::initializer_list<std::pair<int, int>> slots = {{720, 480}, {720, 486}, {720, 576}, {1280, 720},
                                                            {1920, 1080}, {1920, 1086}, {3840, 2160}, {4096, 2160}};
  int routed = 0;
  for (auto [W, H] : slots) {
    for (auto [w, h] : pictures) {
      for (int wide : {0, 1}) {
        for (int is422 : {0, 1}) {
          const Expect want = ModelRoute(W, H, w, h, is422, wide);
          ASSERT_EQ(Planned(W, H, w, h, is422, wide), want)
              << w << "x" << h << " -> " << W << "x" << H << " wide " << wide << " is422 " << is422;
          routed += want.vertical != V::kRefused;
        }
      }
    }
  }
  EXPECT_GT(routed, 0);
}

TEST(ScaleUpRoute, StandardLineCounts) {
  for (auto [lines, counted] : {std::pair{486, 480}, {582, 576}, {1086, 1080}, {150, 144}, {246, 240}, {294, 288},
                                {726, 720}, {2166, 2160}, {480, 480}, {487, 487}, {485, 485}, {6, 6}}) {
    EXPECT_EQ(StandardLineCount(lines), counted) << lines;
  }
}

}  // namespace
}  // namespace zorl::output
