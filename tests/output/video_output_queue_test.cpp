// The video output queue with a test device whose ticks the test drives:
// prebuffering, underflow reports, drops, inserts, captions, the 720-line
// pairing, and the fields of a component that no device opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/settings/settings_store.h"
#include "tests/output/support/test_video_device.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::SentPicture;
using test::TestPicture;
using test::TestVideoDevice;

// Drives the output queue one tick at a time and checks what leaves it, what stays and how its
// clocks move. Feed puts in pictures marked by luma, the stepped clock lets the output run for a
// given number of ticks, and Sent or Queued then shows the effect. Nothing is taken from the queue
// without a step, so the counts between steps are exact. Depth and standards are read by Init and
// must be set before it. The last test uses the plain component, for which no device opens.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<int> Lumas(const std::vector<SentPicture>& pictures) {
  std::vector<int> out;
  for (const auto& p : pictures) out.push_back(p.luma);
  return out;
}

class VideoQueue : public testing::Test {
 protected:
  // These globals are changed by the queue itself or by a test, so each test starts by putting
  // them back.
  void SetUp() override {
    test::PlainPalSettings();
    NeedRebuffer = 0;
    AUTOJITTER = 0;
    AUTOJITTER_DELAYED = 0;
  }
  // A failed ASSERT here leaves Feed but not the test that called it.
  void Feed(CVideoOutputComponent& video, int luma, uint32_t ts, int w = 720, int h = 576) {
    TestPicture p(w, h, 0, luma);
    ASSERT_EQ(video.FrameOut(p.y.data(), p.u.data(), p.v.data(), w, h, ts, 0, nullptr), 0);
  }
  test::FreshPreferences prefs_;
};

TEST_F(VideoQueue, OutputStartsOnceTheQueueHoldsOneBelowItsDepth) {
  struct Row {
    int depth, startsAt;
  };
  // Output starts at depth - 1 but not below 2: depth 6 waits for 5 pictures, while depth 2 waits
  // for 2 rather than 1.
  for (Row row : {Row{4, 3}, Row{3, 2}, Row{2, 2}, Row{6, 5}}) {
    SetProfInt("VideoMaxFramesInBuffer", row.depth);
    TestVideoDevice video;
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    EXPECT_EQ(video.VideoMaxFramesInBuffer, row.depth);
    // Each step gives the output a chance to start too early; the count must still equal the
    // number fed.
    for (int k = 1; k < row.startsAt; ++k) {
      Feed(video, k, 40 * k);
      ASSERT_TRUE(video.clock->Step());
      EXPECT_EQ(video.Queued(), k) << "depth " << row.depth << ": nothing leaves while prebuffering";
    }
    Feed(video, row.startsAt, 40 * row.startsAt);
    ASSERT_TRUE(video.clock->Step());
    EXPECT_EQ(video.Queued(), row.startsAt - 1) << "depth " << row.depth;
    auto sent = video.Sent();
    ASSERT_FALSE(sent.empty());
    // The oldest picture leaves first. back() is used because the device may already have sent
    // something while prebuffering.
    EXPECT_EQ(sent.back().luma, 1);
  }
}

TEST_F(VideoQueue, AddVideoBufferRaisesTheDepthUpToSeventeen) {
  struct Row {
    int added, depth;
  };
  // The default depth of 4 grows by the added amount: 4 + 2 = 6, while 4 + 20 = 24 is cut to 17.
  for (Row row : {Row{0, 4}, Row{2, 6}, Row{20, 17}}) {
    AddVideoBuffer = row.added;
    TestVideoDevice video;
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    EXPECT_EQ(video.VideoMaxFramesInBuffer, row.depth) << row.added;
  }
  AddVideoBuffer = 0;
}

TEST_F(VideoQueue, EachUnderflowIsReportedOnceAndAsksForARebuffer) {
  struct Row {
    int autoJitter, delayed, jitterGrowth;
  };
  // The jitter value grows by one per underflow when AUTOJITTER is set and AUTOJITTER_DELAYED is
  // not: two reports turn 5 into 7.
  for (Row row : {Row{0, 0, 0}, Row{1, 0, 1}, Row{1, 1, 0}}) {
    AUTOJITTER = row.autoJitter;
    AUTOJITTER_DELAYED = row.delayed;
    NETWORK_JITTER2 = 5;
    // With depth 2, the two pictures fed below are enough to start the output again.
    SetProfInt("VideoMaxFramesInBuffer", 2);
    TestVideoDevice video;
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(video.clock->Step(3));  // empty from the start: one report
    EXPECT_EQ(NeedRebuffer.load(), 1);
    // Cleared by hand, so the later checks can tell a new request from the first one.
    NeedRebuffer = 0;
    Feed(video, 1, 40);
    Feed(video, 2, 80);
    ASSERT_TRUE(video.clock->Step(2));  // both shown
    EXPECT_EQ(NeedRebuffer.load(), 0);
    ASSERT_TRUE(video.clock->Step(4));  // dry again: a second report
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(printed, "VIDEO UNDERFLOW!\n"), 2) << printed;
    EXPECT_EQ(NeedRebuffer.load(), 1);
    EXPECT_EQ(NETWORK_JITTER2.load(), 5 + 2 * row.jitterGrowth);
    EXPECT_EQ(Count(printed, "New Max JITTER2"), 2 * row.jitterGrowth);
    // The last picture is repeated through the underflow.
    auto sent = video.Sent();
    // One picture is sent per tick, dry or not: 3 + 2 + 4 = 9.
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(Lumas(sent), (std::vector<int>{0, 0, 0, 1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(sent.back().repeatTick, 1);
  }
  AUTOJITTER = 0;
  AUTOJITTER_DELAYED = 0;
}

TEST_F(VideoQueue, DropAdvancesTheClockAndTakesAPictureOnlyFromAFullQueue) {
  TestVideoDevice video;
  ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
  for (int k = 1; k <= 3; ++k) Feed(video, k, 1000 + 40 * k);
  // Depth 4 starts at three pictures, so this step shows picture 1 and leaves 2 and 3.
  ASSERT_TRUE(video.clock->Step());  // output starts: 2 left
  ASSERT_EQ(video.Queued(), 2);
  double before = video.OutputTime;
  // With two of four places filled nothing is removed and the result is 0, yet OutputTime still
  // moves on by one frame, 0.04 s.
  EXPECT_EQ(video.VideoDropFrame(), 0);
  EXPECT_NEAR(video.OutputTime - before, 1.0 / 25, 1e-9);
  EXPECT_EQ(video.Queued(), 2);
  Feed(video, 4, 1160);
  Feed(video, 5, 1200);
  ASSERT_EQ(video.Queued(), 4);
  // At four of four the drop removes the oldest picture and returns 1, leaving 3, 4 and 5.
  EXPECT_EQ(video.VideoDropFrame(), 1);
  EXPECT_EQ(video.Queued(), 3);
  ASSERT_TRUE(video.clock->Step());
  EXPECT_EQ(video.Sent().back().luma, 3);  // picture 2 was dropped
}

TEST_F(VideoQueue, InsertedSlotRepeatsThePreviousPictureAtItsTick) {
  TestVideoDevice video;
  ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
  for (int k = 1; k <= 3; ++k) Feed(video, k, 40 * k);
  ASSERT_TRUE(video.clock->Step(2));  // 1 and 2 shown, 3 queued
  double tail = video.TailTime;
  // The insert adds a queue entry without a new picture: the count goes from 1 to 2 and TailTime
  // grows by one frame, 0.04 s.
  EXPECT_EQ(video.VideoInsertDrop(), 1);
  EXPECT_NEAR(video.TailTime - tail, 1.0 / 25, 1e-9);
  EXPECT_EQ(video.Queued(), 2);
  ASSERT_TRUE(video.clock->Step(2));
  auto sent = video.Sent();
  EXPECT_EQ(Lumas(sent), (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(sent.back().repeatTick, 0);  // an insert, not an underflow
  EXPECT_EQ(video.Queued(), 0);
}

TEST_F(VideoQueue, CaptionBufferKeepsTheFirst1024Bytes) {
  CVideoOutputComponent video;
  std::vector<char> bytes(1500);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i);
  // Captions are accepted without Init. The 476 bytes that do not fit are discarded and the call
  // still returns 0.
  EXPECT_EQ(video.FeedLine21(bytes.data(), 1500), 0);
  EXPECT_EQ(video.CaptionCount, 1024);
  EXPECT_EQ(video.CaptionBuffer[1023], uint8_t(1023 & 0xFF));
  // A full buffer takes nothing more, so the first bytes stay and the count does not move.
  EXPECT_EQ(video.FeedLine21(bytes.data(), 10), 0);
  EXPECT_EQ(video.CaptionCount, 1024);
}

TEST_F(VideoQueue, A544LinePictureIsQueuedAs540Lines) {
  TestVideoDevice video;
  // Set before Init, so it holds for every call that asks CanScale.
  video.canScale = 1;  // the device scales: the picture is copied as it is
  ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
  Feed(video, 9, 40, 720, 544);
  auto queued = video.Harvest();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].height, 540);
  EXPECT_EQ(queued[0].width, 720);
  EXPECT_EQ(queued[0].luma, 9);
}

TEST_F(VideoQueue, Pairs720LinePicturesIntoWovenFramesAndFillsGaps) {
  Fix1080i = 1;
  InputStandard = 6;  // 50 pictures per second: a period of 20 ms
  // The clock is never stepped here, so the four woven frames must fit in the queue together.
  SetProfInt("VideoMaxFramesInBuffer", 19);
  TestVideoDevice video;
  ASSERT_EQ(video.Init(1280, 720, 1, 0), 0);
  // The PAL output keeps 720 x 576, yet the slots hold woven 1080-line frames.
  EXPECT_EQ(video.iH, 576);
  // Slots are sized for the woven frame, not for the 720 x 576 output; smaller slots would be
  // overrun by 1920 x 1080.
  EXPECT_GE(video.mW, 1920);
  EXPECT_GE(video.mH, 1080);
  struct Feeding {
    uint32_t ts;
  };
  std::vector<uint32_t> stamps = {0, 20, 40, /* gap of 60: 60 and 80 filled */ 100,
                                  /* gap of 500: not filled */ 600, 620};
  int luma = 1;
  for (uint32_t ts : stamps) Feed(video, luma++, ts, 1280, 720);
  auto queued = video.Harvest();
  std::vector<uint32_t> times;
  for (const auto& q : queued) {
    times.push_back(q.time);
    EXPECT_EQ(q.width, 1920);
    EXPECT_EQ(q.height, 1080);
  }
  // With the fills, the inputs are 0, 20, 40, 60, 80, 100, 600 and 620. Each pair makes one frame
  // stamped with its second picture, so 40 and the filled 60 give 60.
  EXPECT_EQ(times, (std::vector<uint32_t>{20, 60, 100, 620}));
  Fix1080i = 0;
  InputStandard = 3;
}

TEST_F(VideoQueue, ClosedComponentReadsAsTheStreamAndIgnoresPictures) {
  // Set before the component is built, because its fields are checked before Init is called.
  W = 1280;
  H = 720;
  FPS = 50;
  Enable2Slice = 0;
  SetProfInt("VideoMaxFramesInBuffer", 6);
  CVideoOutputComponent video;
  EXPECT_EQ(video.InputFps, 50.0f);
  EXPECT_EQ(video.OutputFps, 50.0f);
  EXPECT_EQ(video.VideoMaxFramesInBuffer, 6);
  EXPECT_EQ(video.Frames_Ready, 0);
  EXPECT_EQ(video.TailTime, 0.0);
  EXPECT_EQ(video.OutputTime, 0.0);
  EXPECT_EQ(video.DeviceLatencyFrames, 1);
  EXPECT_EQ(video.iW, 1280);
  EXPECT_EQ(video.iH, 720);
  EXPECT_EQ(video.mW, 1280);
  // Two chroma planes of 640 x 720 add up to 1280 x 720.
  EXPECT_EQ(video.ChromaSize, 1280 * 720);  // a single picture is 4:2:2
  EXPECT_EQ(video.VANC_lines, 0);
  EXPECT_EQ(video.DevicePitch, 1280);

  // A result of 1 means the open failed. The calls after it must still return, and leave the queue
  // and clock at zero.
  EXPECT_EQ(video.Init(1280, 720, 1, 1), 1);  // no device opens
  TestPicture p(1280, 720, 1, 50);
  EXPECT_EQ(video.FrameOut(p.y.data(), p.u.data(), p.v.data(), 1280, 720, 40, 0, nullptr), 1);
  EXPECT_EQ(video.VideoInsertDrop(), 0);
  EXPECT_EQ(video.VideoDropFrame(), 0);
  // A caller has to expect null here, since a closed component has no slot to offer.
  EXPECT_EQ(video.GetEmptyFramePtr(), nullptr);
  EXPECT_EQ(video.Frames_Ready, 0);
  EXPECT_EQ(video.TailTime, 0.0);
  EXPECT_EQ(video.IsOpen, 0);
  EXPECT_EQ(video.FramesIn, 0);
}

}  // namespace
}  // namespace zorl::receiver
