// The per-frame picture size and slice layout check: single-picture size
// changes, sliced frames that agree, disagree once or keep disagreeing.
#include <gtest/gtest.h>

#include <string>

#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/frame_size_check.h"
#include "Services/settings/settings_store.h"
#include "Transport/transport_state.h"
#include "tests/receiver/decoder/support/decoder_fixture.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

// Drives CheckFramePictureSize with frames built in Temp and judges it by its return value, the
// stop code, W and H, the stored settings and the log. A test first sets the layout the receiver
// believes in, then announces a frame, then calls Check. A result of 1 comes with EmergencyExit 3
// and a new W and H. A result of 0 lets the run go on, and a skipped frame is then known by its
// zeroed videoBytes and a raised badFrames_. That count lives through one test, so repeated calls
// act as successive frames.
class FrameSizeCheckTest : public DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    // Set after the base set-up, so these values stand whatever it leaves in the globals.
    OutputAuto = 0;
    InputStandard = 0;
    OutputStandard = 0;
  }
  // A frame whose slices announce the given sizes (w 0: the slice is absent).
  static void Announce(std::initializer_list<std::pair<int, int>> sizes) {
    int i = 0;
    int total = 0;
    for (auto [w, h] : sizes) {
      const StreamFrame f = w ? HeaderFrame(w, h) : StreamFrame{};
      PutSlice(i++, f);
      total += static_cast<int>(f.size());
    }
    // Clears the remaining slots, so that no slice of an earlier announcement counts in this
    // frame.
    for (; i < 8; ++i) PutSlice(i, {});
    // The sum is nonzero once a slice is present, so a later 0 can only come from the check.
    Temp.videoBytes = total;
  }
  int Check() { return CheckFramePictureSize(Temp, &badFrames_); }
  int badFrames_ = 0;
};

TEST_F(FrameSizeCheckTest, SinglePictureSizeChangesRestartWithTheirStandard) {
  struct Case {
    int oldW, oldH, newW, newH, inputBefore, inputAfter;
    const char* message;
  };
  // Each row starts from the opposite standard, so an InputStandard left alone fails the case.
  const Case cases[] = {
      {720, 480, 720, 576, 0, 1, "SWITCHING to PAL frame rate"},
      {720, 576, 352, 240, 1, 0, "SWITCHING to NTSC"},  // 240 lines count as 480
  };
  for (const Case& c : cases) {
    SetLayout(c.oldW, c.oldH, 0, c.oldW, c.oldH);
    InputStandard = c.inputBefore;
    // The first case leaves 3 here; without the reset the second would pass on that old code.
    EmergencyExit = 0;
    Announce({{c.newW, c.newH}});
    StdoutCapture out;
    EXPECT_EQ(Check(), 1);
    EXPECT_NE(out.Finish().find(c.message), std::string::npos);
    EXPECT_EQ(EmergencyExit.load(), 3);
    EXPECT_EQ(W, c.newW);
    EXPECT_EQ(H, c.newH);
    EXPECT_EQ(InputStandard, c.inputAfter);
    // The default of -1 matches neither standard, so a value that was never stored fails too.
    EXPECT_EQ(GetProfInt("InputStandard", -1), c.inputAfter);
  }
  EXPECT_NE(LogText().find("Switching video resolution, old=720x480, new 720x576  videoLen=23"), std::string::npos);
}

TEST_F(FrameSizeCheckTest, SinglePictureOfTheInstanceSizePasses) {
  SetLayout(352, 288, 0, 352, 288);
  ASSERT_EQ(InitCodec(), 0);
  // Starts above zero to show that a good frame clears the count.
  badFrames_ = 3;
  Announce({{352, 288}});
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(badFrames_, 0);
  // An unreadable header changes nothing.
  Temp.slices[0][4] = 0;
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(W, 352);
}

TEST_F(FrameSizeCheckTest, FourAgreeingSlicesPassSilently) {
  SetLayout(720, 576, 4, 720, 144);
  ASSERT_EQ(InitCodec(), 0);
  // Taken after the layout and codec set-up, so only lines written by the check itself can make a
  // difference.
  const std::string before = LogText();
  badFrames_ = 2;
  Announce({{720, 144}, {720, 144}, {720, 144}, {720, 144}});
  const int videoBytes = Temp.videoBytes;
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(badFrames_, 0);
  EXPECT_EQ(Temp.videoBytes, videoBytes);
  EXPECT_EQ(EmergencyExit.load(), 0);
  EXPECT_EQ(LogText(), before);
}

TEST_F(FrameSizeCheckTest, ANewHeightInSliceTwoIsSkippedOnceThenRestarts) {
  SetLayout(720, 576, 4, 720, 144);
  ASSERT_EQ(InitCodec(), 0);
  Announce({{720, 144}, {720, 144}, {720, 128}, {720, 144}});
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(Temp.videoBytes, 0);  // skipped as a possible bad frame
  EXPECT_EQ(badFrames_, 1);
  EXPECT_EQ(EmergencyExit.load(), 0);
  // The first check has already taken over the new height, while its log line still shows the old
  // 144. The second check relies on this stored value.
  EXPECT_EQ(SliceH2, 128);
  std::string log = LogText();
  EXPECT_NE(log.find("need_restart=22"), std::string::npos);
  EXPECT_NE(log.find("Possible bad frame? skipping newW=720,newH=576"), std::string::npos);
  EXPECT_NE(log.find("PCI: H0=144,H1=144,H2=144,H3=144"), std::string::npos);

  Announce({{720, 144}, {720, 144}, {720, 128}, {720, 144}});
  EXPECT_EQ(Check(), 1);  // the candidate now sums the new heights
  EXPECT_EQ(EmergencyExit.load(), 3);
  EXPECT_EQ(W, 720);
  // 144 + 144 + 128 + 144 = 560.
  EXPECT_EQ(H, 560);
}

TEST_F(FrameSizeCheckTest, CandidateHeights) {
  struct Case {
    int slices, w, h, sliceH;
    int expectedH;
  };
  // The starting heights 1000, 2160 and 700 differ from the expected ones, so H cannot pass by
  // staying as it was.
  const Case cases[] = {
      {4, 1920, 1000, 272, 1080},  // four slices summing to 1088
      {8, 3840, 2160, 272, 2176},  // eight summing to 2176 stay
      {2, 1280, 700, 368, 720},    // 736 counts as 720
  };
  for (const Case& c : cases) {
    SetLayout(c.w, c.h, c.slices, c.w, c.sliceH);
    SetProfInt("Enable2Slice", 0);  // a stored layout that disagrees: restart code 3
    EmergencyExit = 0;
    // With no slice announced, the candidate height comes from the layout's slice heights alone,
    // for example 2 x 368 = 736.
    Announce({});
    EXPECT_EQ(Check(), 1) << c.slices;
    EXPECT_EQ(H, c.expectedH) << c.slices;
    EXPECT_EQ(W, c.w);
  }
}

TEST_F(FrameSizeCheckTest, AStoredSliceCountOfFourWithEightSlices) {
  SetLayout(3840, 2176, 8, 3840, 272);
  // Eight slices of 272 lines give 2176, equal to H, so the stored count is the only disagreement
  // at first.
  SetProfInt("Enable2Slice", 4);
  Announce({});
  // W and H agree with the slices: skipped.
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(badFrames_, 1);
  EXPECT_NE(LogText().find("need_restart=3"), std::string::npos);
  EXPECT_NE(LogText().find("SliceW4=3840,SliceW5=3840,SliceW6=3840,SliceW7=3840"), std::string::npos);
  // W disagrees: restart.
  W = 1920;
  // Restarts at once, after a single skipped frame: the limit on skips does not delay a real
  // difference in size.
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(W, 3840);
  EXPECT_EQ(EmergencyExit.load(), 3);
}

TEST_F(FrameSizeCheckTest, FiveSkippedFramesInARowThenARestart) {
  SetLayout(720, 576, 4, 720, 144);
  ASSERT_EQ(InitCodec(), 0);
  // The slices, W and H all agree; only the stored 2 differs from the layout's 4, and it does so
  // on each frame.
  SetProfInt("Enable2Slice", 2);
  for (int frame = 1; frame <= 5; ++frame) {
    // Announced anew each round because the skip has zeroed videoBytes.
    Announce({{720, 144}, {720, 144}, {720, 144}, {720, 144}});
    EXPECT_EQ(Check(), 0) << frame;
    EXPECT_EQ(badFrames_, frame);
    EXPECT_EQ(Temp.videoBytes, 0);
  }
  Announce({{720, 144}, {720, 144}, {720, 144}, {720, 144}});
  // The sixth frame in a row, with badFrames_ at 5, is no longer skipped.
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(EmergencyExit.load(), 3);
  const std::string log = LogText();
  EXPECT_NE(log.find("Before ADJ newW=720,newH=576"), std::string::npos);
  EXPECT_NE(log.find("After ADJ newW=720,newH=576"), std::string::npos);
}

}  // namespace
}  // namespace zorl::test
