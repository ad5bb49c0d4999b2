// Latency figures, latency control, frame-clock alignment and audio-video
// synchronisation against real output components (without devices: the
// tests open the video queue by hand) and a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/display/display_inputs.h"
#include "Receiver/display/latency_control.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/devices/output_devices.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {

namespace {

uint32_t g_lastTimeStamp = 0;
uint32_t g_latency1 = 0;
uint32_t g_latency0 = 0;
int g_rebuffer = 0;
std::vector<int> g_purges;

class LatencyControlTest : public testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<test::FakeClock>();
    prefs_ = std::make_unique<test::FreshPreferences>();
    g_lastTimeStamp = g_latency1 = g_latency0 = 0;
    g_rebuffer = 0;
    g_purges.clear();
    LatencyTransportCalls.NetworkGetLastTimeStamp = [](int) { return g_lastTimeStamp; };
    LatencyTransportCalls.NetworkGetLatency = [](int reserve) { return reserve ? g_latency1 : g_latency0; };
    LatencyTransportCalls.IsInRebuffer = [] { return g_rebuffer; };
    LatencyTransportCalls.PurgeStackReset = [](int n) { g_purges.push_back(n); };
    EncoderDelay = 1.0f;
    EnableLatencyControl = 1;
    AUTOJITTER = 0;
    AUTOJITTER_DELAYED = 0;
    fplayback = nullptr;
    WasInRebuffer = 0;
    EmergencyExit = 0;
    TerminateMainDecoder = 0;
    PAL2NTSC = NTSC2PAL = 0;
    W = 720;
    H = 576;
    Fix1080i = 0;
    FPS = 25.0;
    AudioSamplingRate = 48000;
    AudioMultichannel = 2;
    Tag_AudioOnly = 0;
    // The last sync issue long ago: tolerance 0.1 s, persistence 1 s.
    LastSyncIssueTime = timeGetTime() - 100000;
    EnableTxtOutThread = 0;
    video_ = std::make_unique<CVideoOutputComponent>();
    audio_ = std::make_unique<CAudioOutputComponent>();
    video_->InputFps = video_->OutputFps = 25.0f;
    pcm_.assign(kPcmAreaBytes, 0x5A);
    frame_.pcm = pcm_;
    // Keep the clock line away: it is printed at most once a second.
    state_.lastClockPrint = timeGetTime();
  }
  void TearDown() override {
    if (video_) {
      video_->IsOpen = 0;
      for (auto& side : video_->SlotSide) side = nullptr;
    }
    video_.reset();
    audio_.reset();
    LatencyTransportCalls = {};
    EmergencyExit = 0;
    TerminateMainDecoder = 0;
    prefs_.reset();
    clock_.reset();
  }
  // An open queue of depth 4 holding `ready` pictures, past its prebuffering.
  void OpenVideo(int ready) {
    video_->IsOpen = 1;
    video_->Prebuffering = 0;
    video_->VideoMaxFramesInBuffer = 4;
    video_->Frames_Ready = ready;
    for (int n = 0; n < kVideoSlots; ++n) video_->SlotSide[n] = sides_[n].data();
  }
  DisplayOutputs Outputs(bool withAudio = true) { return {video_.get(), withAudio ? audio_.get() : nullptr}; }
  // The latency is over the maximum by a second.
  static void OverMaximum() {
    CurrentLatency = 5000;
    MaximumLatency = 4000;
  }

  std::unique_ptr<test::FakeClock> clock_;
  std::unique_ptr<test::FreshPreferences> prefs_;
  std::unique_ptr<CVideoOutputComponent> video_;
  std::unique_ptr<CAudioOutputComponent> audio_;
  std::array<std::array<uint8_t, kSlotSideBytes>, kVideoSlots> sides_{};
  std::vector<uint8_t> pcm_;
  DisplayFrame frame_;
  LatencyState state_;
};

TEST_F(LatencyControlTest, Figures) {
  video_->OutputTime = 2.0;
  EncoderDelay = 1.0f;
  g_lastTimeStamp = 5000;
  g_latency1 = 100;
  g_latency0 = 4000;
  ComputeLatencyFigures(video_.get());
  EXPECT_EQ(CurrentLatency.load(), 3000);
  EXPECT_EQ(MaximumLatency.load(), 1204);  // (1 + 5 / 25) x 1000 + 4
  EXPECT_EQ(CurrentOverallLatency.load(), 4000 + 1160);
  // The newest packet behind the display: the buffered latency counts.
  g_lastTimeStamp = 1000;
  g_latency1 = 250;
  ComputeLatencyFigures(video_.get());
  EXPECT_EQ(CurrentLatency.load(), 250);
  // Without encoder delay the device term can be the larger one.
  EncoderDelay = 0.0f;
  video_->InputFps = 1.0f;
  video_->VideoMaxFramesInBuffer = 1;
  ComputeLatencyFigures(video_.get());
  EXPECT_EQ(MaximumLatency.load(), 4000);  // (1 x 1000 + 3000) / 1 over (1 + 1) x 1000 + 4
}

TEST_F(LatencyControlTest, EncoderDelayZeroNeverActs) {
  OpenVideo(4);
  EncoderDelay = 0.0f;
  OverMaximum();
  frame_.hasPicture = true;
  for (int i = 0; i < 20; ++i) ControlLatency(state_, frame_, Outputs());
  EXPECT_EQ(state_.LatencyOverflow, 0);
  EXPECT_EQ(video_->Frames_Ready, 4);
  EXPECT_FALSE(state_.ignoreFrame);
}

TEST_F(LatencyControlTest, EleventhPassOverTheMaximumDrops) {
  OpenVideo(4);
  OverMaximum();
  frame_.hasPicture = true;
  for (int i = 0; i < 10; ++i) ControlLatency(state_, frame_, Outputs());
  EXPECT_EQ(state_.LatencyOverflow, 10);
  EXPECT_EQ(video_->Frames_Ready, 4);
  EXPECT_EQ(video_->OutputTime, 0.0);
  ControlLatency(state_, frame_, Outputs());
  EXPECT_EQ(video_->Frames_Ready, 3);
  EXPECT_DOUBLE_EQ(video_->OutputTime, 1.0 / 25);
  // One frame of audio joins the skip debt and its timer runs.
  EXPECT_EQ(state_.skipDebt, 2 * 48000 * 2 / 25);
  EXPECT_NE(state_.a_overflow, 0);
  EXPECT_FALSE(state_.ignoreFrame);
  // Back under the maximum: the count starts again.
  CurrentLatency = 100;
  ControlLatency(state_, frame_, Outputs());
  EXPECT_EQ(state_.LatencyOverflow, 0);
}

TEST_F(LatencyControlTest, RefusedDropIgnoresThePicture) {
  OpenVideo(0);  // nothing queued: the component cannot drop
  OverMaximum();
  frame_.hasPicture = true;
  state_.LatencyOverflow = 10;
  ControlLatency(state_, frame_, Outputs());
  EXPECT_TRUE(state_.ignoreFrame);
  state_.ignoredFrames = 10;
  ControlLatency(state_, frame_, Outputs());
  EXPECT_FALSE(state_.ignoreFrame);
}

TEST_F(LatencyControlTest, AutojitterPurgesOverTenSeconds) {
  OpenVideo(4);
  AUTOJITTER = 1;
  MaximumLatency = 4000;
  frame_.hasPicture = true;
  struct {
    int latency;
    std::vector<int> purges;
    int readyAfter;
  } const cases[] = {{10001, {100}, 4}, {10000, {}, 3}, {25000, {250}, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    OpenVideo(4);
    g_purges.clear();
    CurrentLatency = c.latency;
    state_.LatencyOverflow = 10;
    ControlLatency(state_, frame_, Outputs());
    EXPECT_EQ(g_purges, c.purges);
    EXPECT_EQ(video_->Frames_Ready, c.readyAfter);
  }
}

TEST_F(LatencyControlTest, BannerContinuesTheTimeline) {
  video_->TailTime = 2.0;
  video_->InputFps = 4.0f;
  frame_.hasPicture = false;
  CurrentLatency = 0;
  ControlLatency(state_, frame_, Outputs());
  EXPECT_EQ(frame_.videoTimestamp, 2250u);
}

TEST_F(LatencyControlTest, SkipDebtDropsWholeFramesOfAudio) {
  state_.skipDebt = 5000;
  state_.a_overflow = 1;
  frame_.audioBytes = 3840;
  PayAudioSkipDebt(state_, frame_, Outputs());
  EXPECT_EQ(frame_.audioBytes, 0);
  EXPECT_EQ(state_.skipDebt, 1160);
  frame_.audioBytes = 3840;
  PayAudioSkipDebt(state_, frame_, Outputs());
  EXPECT_EQ(frame_.audioBytes, 3840);
  EXPECT_EQ(state_.skipDebt, 0);
}

// d = (timestamp / 1000 - TailTime) x OutputFps; a rate of 1 keeps d exact.
TEST_F(LatencyControlTest, AlignmentBoundaries) {
  struct {
    const char* name;
    uint32_t timestamp;
    double tail;
    int readyAfter;
  } const cases[] = {
      {"d 1.8: no repeat", 1800, 0.0, 2},
      {"d 2.0: one repeat", 2000, 0.0, 3},
      {"d -1.501: no drop", 0, 1.501, 2},
      {"d 64: no repeat", 64000, 0.0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenVideo(2);
    video_->OutputFps = video_->InputFps = 1.0f;
    video_->TailTime = c.tail;
    CurrentLatency = 0;
    MaximumLatency = 100000;
    frame_.hasPicture = true;
    frame_.videoTimestamp = c.timestamp;
    EXPECT_EQ(AlignFrameClock(frame_, Outputs()), DisplayStep::kContinue);
    EXPECT_EQ(video_->Frames_Ready, c.readyAfter);
  }
  // d -1.6 drops (the queue drops only when full).
  OpenVideo(4);
  video_->OutputFps = 1.0f;
  video_->TailTime = 1.6;
  frame_.videoTimestamp = 0;
  AlignFrameClock(frame_, Outputs());
  EXPECT_LT(video_->Frames_Ready, 4);
}

TEST_F(LatencyControlTest, ClosedComponentReturnsAtOnce) {
  // Ten frames ahead of a queue that no device opened.
  video_->TailTime = 0;
  frame_.hasPicture = true;
  frame_.videoTimestamp = 400;
  CurrentLatency = 0;
  MaximumLatency = 100000;
  auto done = std::async(std::launch::async, [&] { return AlignFrameClock(frame_, Outputs()); });
  const bool returned = done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!returned) EmergencyExit = 1;  // release the wait so the test can end
  EXPECT_TRUE(returned);
  EXPECT_EQ(done.get(), DisplayStep::kContinue);
}

TEST_F(LatencyControlTest, FullQueueWaitEndsOnTerminate) {
  OpenVideo(4);  // full: no repeat is granted
  frame_.hasPicture = true;
  frame_.videoTimestamp = 400;
  CurrentLatency = 0;
  MaximumLatency = 100000;
  auto done = std::async(std::launch::async, [&] { return AlignFrameClock(frame_, Outputs()); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  TerminateMainDecoder = 1;
  ASSERT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(done.get(), DisplayStep::kExitA);
}

TEST_F(LatencyControlTest, LatencyAtTheMaximumStopsTheAlignment) {
  OpenVideo(2);
  WasInRebuffer = 1;
  frame_.hasPicture = true;
  frame_.videoTimestamp = 400;
  CurrentLatency = 0;
  MaximumLatency = 100000;
  AlignFrameClock(frame_, Outputs());
  EXPECT_EQ(video_->Frames_Ready, 2);
  EXPECT_EQ(WasInRebuffer.load(), 0);
  CurrentLatency = 100000;
  AlignFrameClock(frame_, Outputs());
  EXPECT_EQ(video_->Frames_Ready, 2);
}

// A frame with audio; the audio clock at `audioClock` s, the display at
// `display` s, `queued` sample frames buffered.
void Prepare(CVideoOutputComponent& video, CAudioOutputComponent& audio, DisplayFrame& frame, double display,
             double audioClock, int queued, int audioBytes) {
  video.OutputTime = display;
  audio.Clock = audioClock;
  audio.BufferedSamples = queued * 2;
  frame.audioBytes = audioBytes;
}

TEST_F(LatencyControlTest, SyncIssueWindowSetsTheTolerance) {
  struct {
    uint32_t ago;
    bool overflowTimer;
  } const cases[] = {{4999, true}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ago);
    state_ = {};
    state_.lastClockPrint = timeGetTime();
    LastSyncIssueTime = timeGetTime() - c.ago;
    Prepare(*video_, *audio_, frame_, 10.05, 10.0, 2000, 3840);
    SyncAudioVideo(state_, frame_, Outputs());
    EXPECT_EQ(state_.a_overflow != 0, c.overflowTimer);
  }
}

TEST_F(LatencyControlTest, SilenceInsertedAfterThePersistenceTime) {
  struct {
    const char* name;
    int maximum;
    double diff;
    int audioBytes;
    int inserted;
  } const cases[] = {
      {"a quarter of the maximum latency", 1000, -0.5, 3840, 48000},
      {"the offset itself", 8000, -0.5, 3840, 96000},
      {"one second at most", 8000, -1.5, 3840, 192000},
      {"the PCM area at most", 8000, -1.5, 300000, 109600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = {};
    state_.lastClockPrint = timeGetTime();
    audio_->BufferedSamples = 0;
    MaximumLatency = c.maximum;
    Prepare(*video_, *audio_, frame_, 10.0 + c.diff, 10.0, 511, c.audioBytes);
    SyncAudioVideo(state_, frame_, Outputs());
    EXPECT_EQ(frame_.audioBytes, c.audioBytes) << "nothing before the persistence time";
    test::FakeClock::AdvanceMilliseconds(1001);
    state_.lastClockPrint = timeGetTime();
    Prepare(*video_, *audio_, frame_, 10.0 + c.diff, 10.0, 511, c.audioBytes);
    state_.skipDebt = 77;
    SyncAudioVideo(state_, frame_, Outputs());
    EXPECT_EQ(frame_.audioBytes, c.audioBytes + c.inserted);
    EXPECT_EQ(pcm_[c.audioBytes], 0);
    EXPECT_EQ(pcm_[c.audioBytes - 1], 0x5A);
    EXPECT_EQ(state_.skipDebt, 0);
    EXPECT_EQ(state_.a_underflow, 0);
    std::fill(pcm_.begin(), pcm_.end(), 0x5A);
  }
}

TEST_F(LatencyControlTest, AudioSkippedAndFlushed) {
  // 0.5 s behind: the tail of the frame's audio is skipped.
  Prepare(*video_, *audio_, frame_, 10.5, 10.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  test::FakeClock::AdvanceMilliseconds(1001);
  state_.lastClockPrint = timeGetTime();
  Prepare(*video_, *audio_, frame_, 10.5, 10.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  EXPECT_EQ(frame_.audioBytes, 0);  // (0.5 - 0.1) x 48000 x 4 is more than the frame holds
  // 1.5 s behind: the audio buffer is flushed instead.
  state_ = {};
  state_.lastClockPrint = timeGetTime();
  Prepare(*video_, *audio_, frame_, 11.5, 10.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  test::FakeClock::AdvanceMilliseconds(1001);
  state_.lastClockPrint = timeGetTime();
  Prepare(*video_, *audio_, frame_, 11.5, 10.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  EXPECT_EQ(frame_.audioBytes, 3840);
  EXPECT_EQ(audio_->BufferedSamples, 3840 / 2) << "only this frame's audio after the flush";
}

TEST_F(LatencyControlTest, LargeOffsetCopiesTheAudioClockAudioLockFirst) {
  // Another thread holds the two locks in the order every user takes them;
  // a thread sanitizer run reports an inverted order.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      audio_->EnterLock();
      video_->EnterLock();
      video_->LeaveLock();
      audio_->LeaveLock();
      std::this_thread::yield();
    }
  });
  Prepare(*video_, *audio_, frame_, 10.0, 20.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  EXPECT_NE(state_.a_need_resync, 0);
  test::FakeClock::AdvanceMilliseconds(2001);
  state_.lastClockPrint = timeGetTime();
  Prepare(*video_, *audio_, frame_, 10.0, 20.0, 2000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  stop = true;
  other.join();
  EXPECT_EQ(g_purges, std::vector<int>{10});
  EXPECT_EQ(video_->OutputTime, 20.0);
  // With more than 32000 samples buffered the audio is flushed instead.
  g_purges.clear();
  state_.a_need_resync = 1;
  Prepare(*video_, *audio_, frame_, 10.0, 20.0, 20000, 3840);
  SyncAudioVideo(state_, frame_, Outputs());
  EXPECT_TRUE(g_purges.empty());
  EXPECT_EQ(audio_->BufferedSamples, 3840 / 2) << "only this frame's audio after the flush";
}

// The file devices' output and pull threads run while the decoder side
// corrects a large offset: a thread sanitizer run checks the locking.
TEST_F(LatencyControlTest, ClockCopyWithBothDeviceThreadsRunning) {
  SetProfStr("VideoOutputFile", (prefs_->folder() + "/out.y4m").c_str());
  SetProfStr("AudioOutputFile", (prefs_->folder() + "/out.wav").c_str());
  W = 320;
  H = 240;
  video_.reset(NewVideoOutput());
  audio_.reset(NewAudioOutput());
  ASSERT_EQ(InitConfiguredVideoOutput(video_.get(), W, H, 1, 0), 0);
  ASSERT_EQ(StartConfiguredAudioOutput(audio_.get()), 0);
  auto displayClock = [&] {
    video_->EnterLock();
    const double t = video_->OutputTime;
    video_->LeaveLock();
    return t;
  };
  for (int pass = 0; pass < 40 && displayClock() < 90.0; ++pass) {
    frame_.audioBytes = 3840;
    frame_.audioTimestamp = 100000 + 20 * pass;  // the sound 100 s ahead of the picture
    SyncAudioVideo(state_, frame_, Outputs());
    test::FakeClock::AdvanceMilliseconds(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Flushed or purged, the display clock took the audio clock.
  EXPECT_GT(displayClock(), 90.0);
  clock_.reset();  // the components' closing sleeps on the real clock
  video_->Close();
  audio_->Close();
}

TEST_F(LatencyControlTest, HandOffAndTheClockLine) {
  Prepare(*video_, *audio_, frame_, 10.0, 10.0, 2000, 3840);
  audio_->BufferedSamples = 0;
  EXPECT_EQ(SyncAudioVideo(state_, frame_, Outputs()), DisplayStep::kContinue);
  EXPECT_EQ(audio_->BufferedSamples, 3840 / 2);
  // Without audio hardware nothing is handed off.
  EXPECT_EQ(SyncAudioVideo(state_, frame_, Outputs(false)), DisplayStep::kContinue);
  // The clock line ends the thread when it is asked to end.
  TerminateMainDecoder = 1;
  EXPECT_EQ(SyncAudioVideo(state_, frame_, Outputs()), DisplayStep::kContinue);
  test::FakeClock::AdvanceMilliseconds(1001);
  EXPECT_EQ(SyncAudioVideo(state_, frame_, Outputs()), DisplayStep::kExitB);
}

}  // namespace
}  // namespace zorl::receiver
