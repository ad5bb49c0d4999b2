// zorl-enc's start-up warning: pictures whose blocks one residual section
// cannot hold at a detailed picture's DC cost are flagged before coding; the
// sizes that code today are not.
#include "tools/frame_drops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SizeCase {
  int W, H, chroma;
  bool warns;
  const char* blocks;  // the count the warning names
};

TEST(SectionCapacityWarning, FlagsOnlyPicturesTooLargeForOneSection) {
  const SizeCase cases[] = {
      {4096, 2464, 0, true, "236544 blocks"},  // where 3840x2160 is coded
      {4096, 2160, 0, true, "207360 blocks"},
      {3840, 2160, 1, true, "259200 blocks"},
      {2560, 1440, 0, false, ""},
      {2560, 1440, 1, false, ""},  // 115200 blocks, still under 128000
      {2560, 1600, 1, false, ""},  // exactly 128000 blocks: one section still holds them
      {1920, 1088, 1, false, ""},
      {720, 576, 0, false, ""},
  };
  for (const SizeCase& c : cases) {
    const std::string w = zorl::tools::SectionCapacityWarning(c.W, c.H, c.chroma);
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " chroma " + std::to_string(c.chroma));
    EXPECT_EQ(!w.empty(), c.warns) << w;
    if (c.warns) {
      EXPECT_NE(w.find(c.blocks), std::string::npos) << w;
      EXPECT_NE(w.find(std::to_string(c.W) + "x" + std::to_string(c.H)), std::string::npos) << w;
    }
  }
}

}  // namespace
