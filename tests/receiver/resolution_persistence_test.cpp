// The stored picture geometry: loading with its normalisation, the frame
// rate and PAL flag of every standard, what saving writes, and a geometry
// saved by one process loaded by the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "tests/receiver/support/receiver_fixture.h"

namespace zorl::receiver {
namespace {

using platform::PreferenceMap;

// Works on the process-wide geometry variables: a test seeds the stored settings, calls Load, and
// then reads W, H, FPS, isPAL and the slice variables directly.
class Resolution : public test::ReceiverFixture {
 protected:
  // Loads what is stored; returns what it printed.
  std::string Load(int inputStandard) {
    // LoadResolution takes the standard from this variable, so it has to be set before the call.
    InputStandard = inputStandard;
    // The -1 values keep a result left over from an earlier load from passing as a fresh one.
    W = H = -1;
    FPS = -1;
    isPAL = -1;
    test::StdoutCapture capture;
    LoadResolution();
    return capture.Finish();
  }
};

// Stores no ResH, so the loaded height has to come from the slices unless the caller adds one.
// Fewer heights than count may be given; the remaining slices then have no stored keys and fall
// back to defaults.
PreferenceMap Slices(int count, int width, std::vector<int> heights) {
  PreferenceMap values{{"Enable2Slice", std::to_string(count)}, {"ResW", std::to_string(width)}};
  for (size_t k = 0; k < heights.size(); ++k) {
    values["SliceH" + std::to_string(k)] = std::to_string(heights[k]);
    values["SliceW" + std::to_string(k)] = std::to_string(width);
  }
  return values;
}

TEST_F(Resolution, NothingStoredStoresAndLoadsTheDefaultGeometry) {
  Load(0);
  EXPECT_EQ(W, 720);
  EXPECT_EQ(H, 480);
  EXPECT_DOUBLE_EQ(FPS, 29.97);
  EXPECT_EQ(isPAL, 0);
  // Read after the load, because loading from empty settings also writes the defaults back.
  const PreferenceMap stored = Stored();
  PreferenceMap expected{{"ColorSpace", "0"}, {"ResW", "720"}, {"ResH", "480"}, {"Enable2Slice", "0"}};
  // All eight slice sizes are stored here although Enable2Slice is 0, unlike in SaveResolution,
  // which writes only the slices in use.
  for (int k = 0; k < 8; ++k) {
    expected["SliceW" + std::to_string(k)] = "960";
    expected["SliceH" + std::to_string(k)] = "544";
  }
  EXPECT_EQ(stored, expected);
}

TEST_F(Resolution, StoredGeometryIsNormalised) {
  // Each row is one stored geometry and what it must turn into. Out-of-range values are treated in
  // two ways: slice heights of 5 and 9999 are clamped to 32 and 4096, while a picture of 9000x9000
  // gives way to the default 720x480. Among four slices, a first height of 288 or 256 is put back
  // to the 272 of its neighbours, but a fourth of 288 stays.
  struct Row {
    const char* label;
    PreferenceMap stored;
    int standard;
    int w, h;
    double fps;
    int pal;
    std::vector<int> sliceHeights;  // empty: not checked
    const char* printed;            // "" : nothing particular
    // Has a default so that only the transcoding rows need to name it.
    int transcoding = 0;            // EnableTranscoder
  } rows[] = {
      {"480 lines as PAL", {{"ResH", "480"}}, 1, 720, 576, 25, 1, {}, ""},
      {"240 lines as PAL", {{"ResH", "240"}}, 1, 720, 288, 25, 1, {}, ""},
      {"576 lines as NTSC", {{"ResH", "576"}}, 0, 720, 480, 29.97, 0, {}, ""},
      {"four equal slices", Slices(4, 1920, {272, 272, 272, 272}), 0, 1920, 1080, 29.97, 0,
       {272, 272, 272, 272}, ""},
      {"first slice taller", Slices(4, 1920, {288, 272, 272, 272}), 0, 1920, 1080, 29.97, 0,
       {272, 272, 272, 272}, "Error is H (1080) slices 288 272 272 272 !\nResult is H (1080) slices 272 272 272 272 !\n"},
      {"fourth slice left alone", Slices(4, 1920, {256, 272, 272, 288}), 0, 1920, 1080, 29.97, 0,
       {272, 272, 272, 288}, "Error is H (1080) slices 256 272 272 288 !\n"},
      {"slices summing to 1072", Slices(4, 1280, {272, 272, 272, 256}), 0, 1280, 720, 59.94, 0,
       {272, 272, 272, 256}, ""},
      {"eight slices of 270, 2160 stored", [] {
         // The eight heights add up to 2160 in this row and in the next, so the sum cannot tell
         // the two pictures apart. The stored ResH decides: 2160 stays 2160, and 1080 stays 1080.
         PreferenceMap m = Slices(8, 1920, {270, 270, 270, 270, 270, 270, 270, 270});
         m["ResH"] = "2160";
         return m;
       }(), 0, 1920, 2160, 29.97, 0, {}, ""},
      {"eight slices of 270, 1080 stored", [] {
         PreferenceMap m = Slices(8, 1920, {270, 270, 270, 270});  // slices 4-7 default to slice 3
         m["ResH"] = "1080";
         return m;
       }(), 0, 1920, 1080, 29.97, 0, {270, 270, 270, 270, 270, 270, 270, 270}, ""},
      {"eight slices of two fields", Slices(8, 1920, {136, 136, 136, 136, 136, 136, 136, 136}), 0, 1920, 544,
       29.97, 0, {}, ""},
      {"4096 at 59.94", {{"ResW", "4096"}, {"ResH", "2160"}}, 7, 3840, 2160, 59.94, 0, {},
       "Disabling 4096 for 50/60! Not supported !\n"},
      {"4096 at 24 kept", {{"ResW", "4096"}, {"ResH", "2160"}}, 4, 4096, 2160, 24, 0, {}, ""},
      {"width 10", {{"ResW", "10"}}, 0, 32, 480, 29.97, 0, {}, ""},
      {"sizes above the table", {{"ResW", "9000"}, {"ResH", "9000"}}, 0, 720, 480, 29.97, 0, {}, ""},
      {"2 slices of 4:2:2 HD at 50", Slices(2, 1920, {544, 544}), 6, 1920, 1080, 50, 0, {544, 544}, ""},
      {"slice heights clamped", Slices(2, 720, {5, 9999}), 0, 720, 1080, 29.97, 0, {32, 4096}, ""},
      // A transcode shows nothing: the stream's own height stays, whatever
      // the standard; the rate and flag still follow the standard.
      {"480 lines as PAL, transcoding", {{"ResH", "480"}}, 1, 720, 480, 25, 1, {}, "", 1},
      {"240 lines as PAL, transcoding", {{"ResH", "240"}}, 1, 720, 240, 25, 1, {}, "", 1},
      {"576 lines as NTSC, transcoding", {{"ResH", "576"}}, 0, 720, 576, 29.97, 0, {}, "", 1},
      {"288 lines as NTSC, transcoding", {{"ResH", "288"}}, 0, 720, 288, 29.97, 0, {}, "", 1},
      {"576 lines at 50, transcoding", {{"ResH", "576"}}, 6, 720, 576, 25, 1, {}, "", 1},
      {"768x576, transcoding", {{"ResW", "768"}, {"ResH", "576"}}, 1, 768, 576, 25, 1, {}, "", 1},
      {"1280x960, transcoding", {{"ResW", "1280"}, {"ResH", "960"}}, 0, 1280, 960, 29.97, 0, {}, "", 1},
      {"768x576 shown", {{"ResW", "768"}, {"ResH", "576"}}, 1, 720, 576, 25, 1, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Starts from empty settings, since slice keys left by the previous row would otherwise change
    // this one.
    NewSettings();
    Seed(row.stored);
    EnableTranscoder = row.transcoding;
    const std::string printed = Load(row.standard);
    // The variable outlives the row, so it is reset right after the load and before any check, and
    // later tests do not run as transcodes.
    EnableTranscoder = 0;
    EXPECT_EQ(W, row.w);
    EXPECT_EQ(H, row.h);
    EXPECT_DOUBLE_EQ(FPS, row.fps);
    EXPECT_EQ(isPAL, row.pal);
    // Gathers the separate variables so that they can be checked by slice index.
    const int heights[8] = {SliceH0, SliceH1, SliceH2, SliceH3, SliceH4, SliceH5, SliceH6, SliceH7};
    for (size_t k = 0; k < row.sliceHeights.size(); ++k) EXPECT_EQ(heights[k], row.sliceHeights[k]) << k;
    // All eight widths are checked, even with two slices in use. The slices without stored keys
    // must take the picture width too, and not keep the default of 960.
    if (Enable2Slice != 0) {
      for (int width : {SliceW0, SliceW1, SliceW2, SliceW3, SliceW4, SliceW5, SliceW6, SliceW7}) {
        EXPECT_EQ(width, row.w);  // slices are bands of the whole width
      }
    }
    EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
    EXPECT_NE(printed.find("Load resolution: " + std::to_string(row.w) + "x" + std::to_string(row.h)),
              std::string::npos);
    // The decoder can always size what was loaded.
    EXPECT_LE(W, 4096);
    EXPECT_LE(H, 4096);
  }
}

TEST_F(Resolution, FrameRateAndPalFlagOfEveryStandard) {
  // Rates by standard code 0..8 (3 has no rate of its own).
  const double k23976 = 23.976024627685547;
  // The arrays are indexed by standard code. The PAL flag does not simply mean 25 or 50 frames per
  // second: 1920x1080 under standard 6 runs at 50 with the flag at 0, while 720x576 has it set
  // under every standard but 0. Only the 720-wide pictures change height, 480 lines becoming 576
  // under standard 1 and 576 becoming 480 under standard 0.
  struct Row {
    int width, height;
    double fps[9];
    int pal[9];
    int loadedHeight[9];
  } rows[] = {
      {720, 480, {29.97, 25, 29.97, 29.97, 29.97, 29.97, 29.97, 29.97, 29.97}, {0, 1, 0, 0, 0, 0, 0, 0, 0},
       {480, 576, 480, 480, 480, 480, 480, 480, 480}},
      {720, 576, {29.97, 25, 25, 25, 25, 25, 25, 25, 25}, {0, 1, 1, 1, 1, 1, 1, 1, 1},
       {480, 576, 576, 576, 576, 576, 576, 576, 576}},
      {1280, 720, {59.94, 50, k23976, 59.94, 24, 59.94, 59.94, 59.94, 59.94}, {0, 1, 0, 0, 0, 0, 0, 0, 0},
       {720, 720, 720, 720, 720, 720, 720, 720, 720}},
      {1920, 1080, {29.97, 25, k23976, 29.97, 24, 30, 50, 59.94, 60}, {0, 1, 0, 0, 0, 0, 0, 0, 0},
       {1080, 1080, 1080, 1080, 1080, 1080, 1080, 1080, 1080}},
      {3840, 2160, {29.97, 25, k23976, 29.97, 24, 30, 50, 59.94, 60}, {0, 1, 0, 0, 0, 0, 0, 0, 0},
       {2160, 2160, 2160, 2160, 2160, 2160, 2160, 2160, 2160}},
  };
  for (const Row& row : rows) {
    for (int standard = 0; standard <= 8; ++standard) {
      SCOPED_TRACE(std::to_string(row.height) + " lines, standard " + std::to_string(standard));
      // Each load may rewrite what is stored, so every combination begins with fresh settings.
      NewSettings();
      Seed({{"ResW", std::to_string(row.width)}, {"ResH", std::to_string(row.height)}});
      Load(standard);
      EXPECT_DOUBLE_EQ(FPS, row.fps[standard]);
      EXPECT_EQ(isPAL, row.pal[standard]);
      EXPECT_EQ(H, row.loadedHeight[standard]);
      EXPECT_EQ(W, row.width);
    }
  }
  // Compared exactly. The constant is 24000/1001 rounded to a float and widened again, so it
  // differs from the double quotient 23.976023976 in the seventh decimal.
  EXPECT_EQ(kFps23976, k23976);
}

TEST_F(Resolution, SavingWritesOnlyTheSliceKeysInUse) {
  for (int count : {0, 2, 4, 8}) {
    SCOPED_TRACE(count);
    NewSettings();
    InputStandard = 0;
    W = 1920;
    H = 1080;
    ColorSpace = 1;
    Enable2Slice = count;
    // All eight slices get a size whatever the count, so a save that wrote too many slice keys
    // would show up in the comparison below.
    for (int* w : {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7}) *w = 1920;
    // Testing for 0 first avoids a division by zero. Two slices give 544 lines, four give 272, and
    // eight give 2 * 1088 / 8 = 272 as well.
    const int sliceHeight = count == 0 ? 1088 : (count == 8 ? 2 * 1088 / 8 : 1088 / count);
    for (int* h : {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7}) {
      *h = sliceHeight;
    }
    test::StdoutCapture capture;
    SaveResolution();
    const std::string printed = capture.Finish();
    PreferenceMap expected{{"ColorSpace", "1"}, {"ResW", "1920"}, {"ResH", "1080"},
                           {"Enable2Slice", std::to_string(count)}};
    for (int k = 0; k < count; ++k) {
      expected["SliceW" + std::to_string(k)] = "1920";
      expected["SliceH" + std::to_string(k)] = std::to_string(sliceHeight);
    }
    // The whole map is compared, so a surplus key fails as surely as a missing one. With a count
    // of 0 no slice key may appear.
    EXPECT_EQ(Stored(), expected);
    EXPECT_NE(printed.find("Save resolution: 1920x1080 Enable2Slice=" + std::to_string(count) + " ColorSpace=1\n"),
              std::string::npos)
        << printed;
    // Saving prints a second line that must repeat the same size and slice count.
    EXPECT_NE(printed.find("Save resolution check: 1920x1080 Enable2Slice=" + std::to_string(count)),
              std::string::npos);
  }
}

TEST_F(Resolution, WhatOneProcessSavesTheNextLoads) {
  // What the child sets in its variables stays in the child, so the values can reach this process
  // only through the stored settings.
  const int status = test::RunInChildProcess([] {
    InputStandard = 1;
    W = 1920;
    H = 1080;
    ColorSpace = 1;
    Enable2Slice = 4;
    for (int* w : {&SliceW0, &SliceW1, &SliceW2, &SliceW3}) *w = 1920;
    SliceH0 = SliceH1 = SliceH2 = SliceH3 = 272;
    SaveResolution();
    return 0;
  });
  ASSERT_EQ(status, 0);
  // Load resets only W, H, FPS and isPAL. The other variables checked below are spoiled here, so
  // that they too must come from storage.
  ColorSpace = Enable2Slice = -1;
  SliceH0 = SliceH1 = SliceH2 = SliceH3 = SliceW0 = -1;
  // The standard is not among the stored keys, so it is given again. With 1, the 1080-line picture
  // loads at 25 frames per second with the PAL flag set.
  Load(1);
  EXPECT_EQ(W, 1920);
  EXPECT_EQ(H, 1080);
  EXPECT_EQ(ColorSpace, 1);
  EXPECT_EQ(Enable2Slice, 4);
  EXPECT_EQ(SliceH0, 272);
  EXPECT_EQ(SliceH3, 272);
  EXPECT_EQ(SliceW0, 1920);
  EXPECT_DOUBLE_EQ(FPS, 25);
  EXPECT_EQ(isPAL, 1);
}

}  // namespace
}  // namespace zorl::receiver
