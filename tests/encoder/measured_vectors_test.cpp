// The memory of measured candidates: a search refuses a vector unmeasured
// only when the memory says it was measured, so a vector it never saw must
// never be reported, while a vector just measured must be.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lib/encoder/measured_vectors.h"

namespace {

using zorl::search::MeasuredVectors;

struct Step {
  int32_t vx, vy;
  bool repeat;
};

TEST(MeasuredVectors, ReportsOnlyVectorsGivenBefore) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"a vector, then again", {{4096, 4096, false}, {4096, 4096, true}, {4096, 4096, true}}},
      {"the smallest components", {{0, 0, false}, {0, 0, true}}},
      {"the largest components", {{8191, 8191, false}, {8191, 0, false}, {0, 8191, false}, {8191, 8191, true}}},
      {"one component the same",
       {{4100, 4090, false}, {4100, 4091, false}, {4101, 4090, false}, {4090, 4100, false}, {4100, 4090, true}}},
      {"components swapped", {{12, 34, false}, {34, 12, false}, {12, 34, true}, {34, 12, true}}},
      {"a diamond's points about a centre and back",
       {{4096, 4096, false},
        {4095, 4096, false},
        {4097, 4096, false},
        {4096, 4095, false},
        {4096, 4097, false},
        {4097, 4096, true},
        {4098, 4096, false},
        {4097, 4095, false},
        {4097, 4097, false},
        {4096, 4096, true}}},
  };
  for (const Case& c : kCases) {
    MeasuredVectors measured;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(measured.Repeat(s.vx, s.vy), s.repeat) << c.name << ", step " << i;
    }
  }
}

// Long walks, many more vectors than the memory holds: every vector it
// reports was given before, and one given again at once is reported.
TEST(MeasuredVectors, LongWalksReportNoVectorNotGivenBefore) {
  struct Walk {
    const char* name;
    int32_t span;  // components drawn from 4096 - span .. 4096 + span, or all 13 bits for 0
    int32_t count;
  };
  const Walk kWalks[] = {{"near the zero vector", 3, 400}, {"a wide window", 40, 2000}, {"all 13 bits", 0, 3000}};
  for (const Walk& w : kWalks) {
    MeasuredVectors measured;
    std::set<std::pair<int32_t, int32_t>> given;
    uint32_t state = 12345;
    const auto next = [&]() {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    const auto draw = [&]() {
      if (w.span == 0) return static_cast<int32_t>(next() % 8192);
      return 4096 - w.span + static_cast<int32_t>(next() % static_cast<uint32_t>(2 * w.span + 1));
    };
    int32_t reported = 0;
    for (int32_t i = 0; i < w.count; ++i) {
      const int32_t vx = draw(), vy = draw();
      const bool seen = given.count({vx, vy}) != 0;
      const bool repeat = measured.Repeat(vx, vy);
      if (repeat) ++reported;
      ASSERT_TRUE(seen || !repeat) << w.name << ": (" << vx << ", " << vy << ") reported at " << i;
      given.insert({vx, vy});
      ASSERT_TRUE(measured.Repeat(vx, vy)) << w.name << ": (" << vx << ", " << vy << ") forgotten at " << i;
    }
    // Near the zero vector nearly everything repeats: the memory must
    // report repeats there, not merely refuse to.
    if (w.span == 3) {
      EXPECT_GT(reported, 0) << w.name;
    }
  }
}

}  // namespace
