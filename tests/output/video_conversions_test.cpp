// Frame-rate and size conversions: the cadences from the start, the gap
// fill, the standard-definition to HD paths, and pictures of every awkward
// size through every output (run under AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/video/cadence.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/settings/settings_store.h"
#include "tests/output/support/test_video_device.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::SentPicture;
using test::TestPicture;
using test::TestVideoDevice;

// Tests the frame-rate and size conversions at two levels. The cadence functions are first run
// alone on their counters, which shows the exact opening pattern and the long-run ratio. The
// fixture then sets the input and output standards, lets Init choose the conversion from them, and
// sends pictures through FrameOut. Feed harvests the queue after each picture, so a result can be
// traced to its input by luma and time stamp. The standards must be set before Init, because the
// conversion flags and output size are checked straight after it.
TEST(Cadence, PalToNtscFramesFromTheStart) {
  CadenceCounters c = kFrameCadenceStart;
  std::vector<int> outputs;
  int total = 0;
  for (int i = 0; i < 25; ++i) {
    outputs.push_back(PalToNtscFrameOutputs(c));
    total += outputs.back();
  }
  // Inputs 4 and 9 are doubled. One extra output in five inputs gives 25 + 5 = 30 for a second of
  // PAL.
  EXPECT_EQ(std::vector<int>(outputs.begin(), outputs.begin() + 10), (std::vector<int>{1, 1, 1, 2, 1, 1, 1, 1, 2, 1}));
  EXPECT_EQ(total, 30);
  // The long run (past several wraps of the counters): 1.1988 per input.
  long long sum = 0;
  // The counters carry on from the 25 calls above instead of starting again. 1.1988 is 29.97 / 25,
  // and the tolerance allows about 10 outputs in 100000.
  for (int i = 0; i < 100000; ++i) sum += PalToNtscFrameOutputs(c);
  EXPECT_NEAR(double(sum) / 100000, 1.1988, 0.0001);
}

TEST(Cadence, NtscToPalDropsTheFourthAndThenEverySixth) {
  CadenceCounters c = kFrameCadenceStart;
  std::vector<int> dropped;
  int kept = 0;
  // Counts from 1, so the dropped list holds positions: 4, then 4 + 6 = 10, and so on to 28, five
  // drops in 30 inputs.
  for (int i = 1; i <= 30; ++i) {
    if (NtscToPalFrameKept(c)) ++kept;
    else dropped.push_back(i);
  }
  EXPECT_EQ(dropped, (std::vector<int>{4, 10, 16, 22, 28}));
  EXPECT_EQ(kept, 25);
  long long sum = 0;
  for (int i = 0; i < 100000; ++i) sum += NtscToPalFrameKept(c);
  // 0.8342 is 25 / 29.97, the inverse of the PAL to NTSC ratio.
  EXPECT_NEAR(double(sum) / 100000, 0.8342, 0.0001);
}

TEST(Cadence, FieldCadences720To1080) {
  {
    // One input gives one or two fields, hence room for two parities. last starts at -1, which
    // matches no parity, so the first field cannot fail the alternation check.
    CadenceCounters c = kFieldCadence720Start;
    int fields = 0, ties = 0, last = -1, parities[2];
    // The cadence asks this callback to settle a tie. It counts the calls and answers true; the
    // run further down answers false.
    auto coin = [&] {
      ++ties;
      return true;
    };
    for (int i = 0; i < 50000; ++i) {
      int n = PalToNtscFieldParities(c, coin, parities);
      ASSERT_GE(n, 1);
      for (int k = 0; k < n; ++k) {
        ASSERT_NE(parities[k], last) << "fields alternate";
        last = parities[k];
      }
      fields += n;
    }
    EXPECT_NEAR(double(fields) / 50000, 1.1988, 0.0002);
    // If no tie came up in this run, the comparison with the opposite answer below would show
    // nothing.
    EXPECT_GT(ties, 0);
    // Ties decided the other way delay a field, never lose one.
    CadenceCounters d = kFieldCadence720Start;
    int other = 0;
    for (int i = 0; i < 50000; ++i) other += PalToNtscFieldParities(d, [] { return false; }, parities);
    EXPECT_LE(std::abs(fields - other), 1);
  }
  {
    CadenceCounters c = kFieldCadence720Start;
    // In this direction an input gives one field or none, so one parity is enough. skipped lives
    // outside the loop because it goes into each call together with the counters.
    int skipped = 0, fields = 0, parities[1];
    bool previousSkipped = false;
    for (int i = 0; i < 60000; ++i) {
      int n = NtscToPalFieldParities(c, skipped, parities);
      // Dropping about one field in six must be spread out; two empty inputs in a row would leave
      // a visible hole in the motion.
      ASSERT_FALSE(n == 0 && previousSkipped) << "two inputs skipped in a row at " << i;
      previousSkipped = n == 0;
      fields += n;
    }
    EXPECT_NEAR(double(fields) / 60000, 0.8342, 0.0002);
  }
}

class Conversions : public testing::Test {
 protected:
  void SetUp() override {
    test::PlainPalSettings();
    // No tick takes pictures off in these tests, so the queue needs room for what a single input
    // can produce, gap fills and doubled pictures included.
    SetProfInt("VideoMaxFramesInBuffer", 19);
  }
  // The settings are globals of the process. Without this reset, a test's standards would still be
  // set when tests outside this fixture run.
  void TearDown() override { test::PlainPalSettings(); }
  // Feeds one picture and takes what it queued.
  std::vector<SentPicture> Feed(TestVideoDevice& video, int w, int h, int luma, uint32_t ts, int is422 = 0) {
    TestPicture p(w, h, is422, luma);
    // EXPECT is used because gtest's fatal ASSERT macros need a function that returns void, and
    // this one returns the pictures.
    EXPECT_EQ(video.FrameOut(p.y.data(), p.u.data(), p.v.data(), w, h, ts, 0, nullptr), 0);
    auto queued = video.Harvest();
    for (const auto& q : queued) {
      // A converted picture larger than mW x mH would not fit the slot it is written to.
      EXPECT_LE(q.width, video.mW);
      EXPECT_LE(q.height, video.mH);
    }
    return queued;
  }
  test::FreshPreferences prefs_;
};

TEST_F(Conversions, PalToNtscSmallPicturesGiveThirtyFramesForTwentyFive) {
  InputStandard = 1;
  OutputStandard = 0;
  TestVideoDevice video;
  ASSERT_EQ(video.Init(352, 288, 0, 0), 0);
  // SetUp cleared this flag, so a 1 here shows that Init derived it from the two standards.
  ASSERT_EQ(PAL2NTSC, 1);
  EXPECT_EQ(video.iH, 486);
  std::vector<int> lumas;
  for (int k = 1; k <= 25; ++k)
    for (const auto& q : Feed(video, 352, 288, k, 10000 + 40 * k)) {
      lumas.push_back(q.luma);
      EXPECT_EQ(q.time, uint32_t(10000 + 40 * k));
      EXPECT_EQ(q.width, 720);
      EXPECT_EQ(q.height, 486);
    }
  // A fatal check, since the next line takes the first 11 elements and would run past the end of a
  // shorter list.
  ASSERT_EQ(lumas.size(), 30u);
  EXPECT_EQ(std::vector<int>(lumas.begin(), lumas.begin() + 11), (std::vector<int>{1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9}));
}

TEST_F(Conversions, NtscToPalSmallPicturesKeepTwentyFiveOfThirty) {
  InputStandard = 0;
  OutputStandard = 1;
  TestVideoDevice video;
  ASSERT_EQ(video.Init(352, 240, 1, 0), 0);
  ASSERT_EQ(NTSC2PAL, 1);
  std::vector<int> lumas;
  for (int k = 1; k <= 30; ++k)
    for (const auto& q : Feed(video, 352, 240, k, 10000 + 33 * k)) lumas.push_back(q.luma);
  EXPECT_EQ(lumas.size(), 25u);
  // Luma 4 is missing: the frame cadence dropped the fourth input, as in the cadence test above.
  EXPECT_EQ(std::vector<int>(lumas.begin(), lumas.begin() + 5), (std::vector<int>{1, 2, 3, 5, 6}));
}

TEST_F(Conversions, PalToNtscGapFill) {
  struct Row {
    uint32_t gap;
    std::vector<uint32_t> stamps;
  };
  // At a 40 ms period, a gap of 60 is left alone, while 100 gets one fill at 10100 - 40 = 10060. A
  // gap of 401 counts as a break in the stream and is not filled.
  for (const Row& row : {Row{60, {10000, 10060}}, Row{100, {10000, 10060, 10100}},
                         Row{140, {10000, 10060, 10100, 10140}}, Row{401, {10000, 10401}}}) {
    InputStandard = 1;
    OutputStandard = 0;
    // A new device for each row, so neither cadence counters nor the last time stamp carry over.
    TestVideoDevice video;
    ASSERT_EQ(video.Init(352, 288, 0, 0), 0);
    std::vector<uint32_t> stamps;
    // The cadence may queue a picture twice under one stamp, so equal neighbours are merged before
    // the comparison.
    for (uint32_t ts : {10000u, 10000u + row.gap})
      for (const auto& q : Feed(video, 352, 288, 1, ts))
        if (stamps.empty() || stamps.back() != q.time) stamps.push_back(q.time);
    // 140 ms: filled with the picture stamped 80 and 40 ms earlier, in order.
    EXPECT_EQ(stamps, row.stamps) << "gap " << row.gap;
  }
}

TEST_F(Conversions, PalToNtscRebuildsFullPicturesThroughTheFieldCadence) {
  InputStandard = 1;
  OutputStandard = 0;
  TestVideoDevice video;
  ASSERT_EQ(video.Init(720, 576, 0, 0), 0);
  int frames = 0;
  for (int k = 1; k <= 25; ++k)
    for (const auto& q : Feed(video, 720, 576, 100, 10000 + 40 * k)) {
      ++frames;
      EXPECT_EQ(q.width, 720);
      EXPECT_EQ(q.height, 486);
    }
  // 50 fields in, 59.94 fields out: about 30 frames.
  EXPECT_GE(frames, 29);
  // 25 x 1.1988 is 29.97 frames. The range leaves one frame either way for fields still unpaired
  // at the ends of the run.
  EXPECT_LE(frames, 31);
}

TEST_F(Conversions, NtscToPalRebuildsFullPicturesThroughTheFieldCadence) {
  InputStandard = 0;
  OutputStandard = 1;
  for (int is422 : {0, 1}) {
    TestVideoDevice video;
    ASSERT_EQ(video.Init(720, 480, 1, is422), 0);
    ASSERT_EQ(NTSC2PAL, 1);
    int frames = 0;
    for (int k = 1; k <= 30; ++k)
      for (const auto& q : Feed(video, 720, 480, 100, 10000 + 33 * k, is422)) {
        ++frames;
        EXPECT_EQ(q.width, 720);
        EXPECT_EQ(q.height, 576);
      }
    // 59.94 fields in, 50 out: about 25 frames.
    EXPECT_GE(frames, 24) << is422;
    // 30 x 0.8342 is 25.03 frames, again with one frame of leeway.
    EXPECT_LE(frames, 26) << is422;
  }
}

TEST_F(Conversions, SdToHd720QueuesTwoPictures18msApart) {
  OutputStandard = 3;
  Fix720p = 1;
  struct Row {
    int w, h;
  };
  for (Row row : {Row{352, 288}, Row{720, 576}}) {
    TestVideoDevice video;
    ASSERT_EQ(video.Init(row.w, row.h, 1, 0), 0);
    ASSERT_EQ(video.iH, 720);
    auto queued = Feed(video, row.w, row.h, 60, 5000);
    // Must be fatal, because queued[1] is read below.
    ASSERT_EQ(queued.size(), 2u) << row.h;
    EXPECT_EQ(queued[0].time, 5000u);
    // Both pictures come from the one input stamped 5000, and the second gets 5000 + 18.
    EXPECT_EQ(queued[1].time, 5018u);
    EXPECT_EQ(queued[1].width, 1280);
    EXPECT_EQ(queued[1].height, 720);
  }
}

TEST_F(Conversions, SdToHd1080DropsNarrowHalfHeightPictures) {
  OutputStandard = 3;
  TestVideoDevice video;
  ASSERT_EQ(video.Init(960, 540, 1, 0), 0);
  ASSERT_EQ(video.iH, 1080);
  for (int w : {960, 1280}) {
    testing::internal::CaptureStdout();
    // Feed still expects FrameOut to return 0: a dropped picture shows up in the printed line and
    // the empty queue, not in the result.
    auto queued = Feed(video, w, 540, 70, 4000);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(queued.empty());
    EXPECT_NE(printed.find("SD_To_HD1080: error in HALF HD " + std::to_string(w) + " x 540 resolution\n"),
              std::string::npos);
  }
  // The same device then converts a full picture, so the two drops have not upset its state.
  auto full = Feed(video, 720, 576, 70, 4040);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].width, 1920);
  EXPECT_EQ(full[0].height, 1080);
}

// Every output the settings can make, fed the half-height HD pictures that
// once overran the conversion buffers, in both chroma formats.
TEST_F(Conversions, HalfHeightHdPicturesThroughEveryOutput) {
  struct Output {
    const char* name;
    int input, output, fix1080, fix720, w, h, is422;
  };
  // Each output in one chroma format (slot allocation dominates the run
  // time); the conversions that split fields in both.
  const Output outputs[] = {{"PAL", 3, 1, 0, 0, 1920, 540, 0},
                            {"NTSC", 3, 0, 0, 0, 1920, 540, 1},
                            {"720p", 3, 3, 0, 1, 1280, 540, 0},
                            {"1080", 3, 3, 0, 0, 1920, 540, 1},
                            {"1080", 3, 3, 0, 0, 1920, 540, 0},
                            {"PAL to NTSC", 1, 0, 0, 0, 1920, 540, 0},
                            {"PAL to NTSC", 1, 0, 0, 0, 1920, 540, 1},
                            {"NTSC to PAL", 0, 1, 0, 0, 1280, 540, 1},
                            {"PAL to NTSC 720", 1, 0, 0, 1, 1280, 540, 0},
                            {"1080i on NTSC", 3, 0, 1, 0, 1280, 720, 1},
                            {"1080i", 7, 3, 1, 0, 1280, 720, 0}};
  // The checks are those in Feed: FrameOut returns 0 and the queued sizes stay within the slot.
  // Overruns of the conversion buffers inside that are left to AddressSanitizer.
  for (const Output& out : outputs) {
    SCOPED_TRACE(std::string(out.name) + (out.is422 ? " 4:2:2" : " 4:2:0"));
    InputStandard = out.input;
    OutputStandard = out.output;
    Fix1080i = out.fix1080;
    Fix720p = out.fix720;
    TestVideoDevice video;
    // The third argument is 1 when either side uses standard 1, so both PAL to NTSC and NTSC to
    // PAL pass 1.
    ASSERT_EQ(video.Init(out.w, out.h, out.input == 1 || out.output == 1, out.is422), 0);
    uint32_t ts = 20000;
    // The sizes change on an open device and mostly differ from the size given to Init, so buffers
    // sized for that picture alone would be too small. 544 lines is four more than half of 1080.
    for (auto [w, h] : {std::pair{1920, 540}, std::pair{1280, 540}, std::pair{1920, 544}, std::pair{1280, 720}}) {
      // Two pictures of each size, 40 ms apart, so that conversions which combine neighbouring
      // pictures meet both an equal pair and a change of size.
      for (int rep = 0; rep < 2; ++rep) {
        Feed(video, w, h, 90, ts, out.is422);
        ts += 40;
      }
    }
  }
}

}  // namespace
}  // namespace zorl::receiver
