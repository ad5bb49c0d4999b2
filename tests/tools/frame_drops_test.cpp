// zorl-enc's start-up warning: pictures, or slices, whose blocks one residual
// section cannot hold at a natural picture's DC cost are flagged before
// coding; the sizes and slice layouts that code today are not.
#include "tools/frame_drops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SizeCase {
  int W;
  std::vector<int32_t> bands;  // the whole picture, or each slice
  int chroma;
  bool warns;
  const char* says;  // what the warning names
};

TEST(SectionCapacityWarning, FlagsOnlyBandsTooLargeForOneSection) {
  const std::vector<int32_t> eightSlices = {272, 272, 272, 272, 272, 272, 272, 256};
  const SizeCase cases[] = {
      {4096, {2464}, 0, true, "the coded size 4096x2464 has 236544 blocks"},  // where 3840x2160 is coded
      {4096, {2160}, 0, true, "the coded size 4096x2160 has 207360 blocks"},
      {3840, {2160}, 1, true, "the coded size 3840x2160 has 259200 blocks"},
      {2560, {1440}, 0, false, ""},
      {2560, {1440}, 1, false, ""},  // 115200 blocks, still under 128000
      {2560, {1600}, 1, false, ""},  // exactly 128000 blocks: one section still holds them
      {1920, {1088}, 1, false, ""},
      {720, {576}, 0, false, ""},
      // Each slice has its own DC section.
      {4096, eightSlices, 0, false, ""},
      {4096, eightSlices, 1, false, ""},
      {4096, {1088, 1088}, 1, true, "a slice of 4096x1088 has 139264 blocks"},
  };
  for (const SizeCase& c : cases) {
    const std::string w = zorl::tools::SectionCapacityWarning(c.W, c.bands, c.chroma);
    SCOPED_TRACE(std::to_string(c.W) + " wide in " + std::to_string(c.bands.size()) + " band(s), chroma " +
                 std::to_string(c.chroma));
    EXPECT_EQ(!w.empty(), c.warns) << w;
    if (c.warns) {
      EXPECT_NE(w.find(c.says), std::string::npos) << w;
      EXPECT_NE(w.find("--slices 8 at 4096x2160"), std::string::npos) << w;
    }
  }
}

}  // namespace
