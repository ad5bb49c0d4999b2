// The audio output component without a device: appends, pulls as a device
// would, volume, channel dropping, overflow, underflow, clock and meter.
#include "Receiver/output/audio/audio_output_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

std::vector<uint8_t> Pcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> Pulled(const CAudioOutputComponent& audio, int count) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  std::memcpy(out.data(), audio.DeviceBuffer, size_t(count) * 2);
  return out;
}

class AudioOutput : public testing::Test {
 protected:
  void SetUp() override {
    PlaybackVolume = 256;
    ShowAudioLevel = 0;
    // Overflow and underflow reports are dropped within a second of the
    // last one, process-wide: each test starts as if none had been made.
    ResetErrorPrintTimeForTest();
  }
  test::FreshPreferences prefs_;
};

TEST_F(AudioOutput, VolumeScalesPulledSamplesAndIsClamped) {
  struct Row {
    int set, stored;
    int16_t in, out;
  };
  for (Row row : {Row{128, 128, 1000, 500}, Row{128, 128, -1000, -500}, Row{256, 256, 1000, 1000},
                  Row{256, 256, -32768, -32768}, Row{300, 256, 1234, 1234}, Row{-5, 0, 1234, 0}}) {
    CAudioOutputComponent audio;
    EXPECT_EQ(audio.SetPlaybackVolume(row.set), row.stored);
    EXPECT_EQ(audio.Volume, row.stored);
    EXPECT_EQ(PlaybackVolume, row.stored);
    auto pcm = Pcm({row.in, row.in});
    ASSERT_EQ(audio.AudioOut(pcm.data(), int(pcm.size()), 0), 0);
    ASSERT_EQ(audio.GetSamples(2), 0);
    EXPECT_EQ(Pulled(audio, 2), (std::vector<int16_t>{row.out, row.out})) << "volume " << row.set;
  }
  // The volume outlives the component and is clamped by the next one.
  PlaybackVolume = 999;
  CAudioOutputComponent next;
  EXPECT_EQ(next.Volume, 256);
  EXPECT_EQ(PlaybackVolume, 256);
}

TEST_F(AudioOutput, AppendsWholeFramesOnly) {
  CAudioOutputComponent audio;
  std::vector<uint8_t> chunk(4002, 1);
  EXPECT_EQ(audio.AudioOut(chunk.data(), 4002, 100), 0);
  EXPECT_EQ(audio.BufferedSamples, 2000);  // 4000 bytes, 1000 frames
  EXPECT_EQ(audio.GetSamplesInPlayMode(), 1000);
  EXPECT_EQ(audio.AudioOut(chunk.data(), 0, 200), 0);
  EXPECT_EQ(audio.AudioOut(chunk.data(), -4, 200), 0);
  EXPECT_EQ(audio.BufferedSamples, 2000);
}

TEST_F(AudioOutput, DropsChannelsBeyondTheOutputCount) {
  CAudioOutputComponent audio;
  audio.SwitchRate(48000, 8);
  audio.EnterLock();
  audio.OutChannels = 2;  // a device may only lower the output channels
  audio.LeaveLock();
  std::vector<int16_t> frames;
  for (int f = 0; f < 3; ++f)
    for (int c = 0; c < 8; ++c) frames.push_back(int16_t(100 * f + c));
  auto pcm = Pcm(frames);
  EXPECT_EQ(audio.AudioOut(pcm.data(), int(pcm.size()), 0), 0);
  EXPECT_EQ(audio.BufferedSamples, 6);  // a quarter of the 24 samples
  ASSERT_EQ(audio.GetSamples(6), 0);
  EXPECT_EQ(Pulled(audio, 6), (std::vector<int16_t>{0, 1, 100, 101, 200, 201}));
}

TEST_F(AudioOutput, ClockFollowsAppendsAndPulls) {
  CAudioOutputComponent audio;
  std::vector<uint8_t> chunk(4800 * 4);  // 4800 stereo frames = 100 ms
  audio.AudioOut(chunk.data(), int(chunk.size()), 1000);
  EXPECT_DOUBLE_EQ(audio.Clock, 1.0);
  audio.AudioOut(chunk.data(), int(chunk.size()), 1100);
  EXPECT_DOUBLE_EQ(audio.Clock, 1.0);  // the oldest buffered sample
  audio.GetSamples(9600);
  EXPECT_NEAR(audio.Clock, 1.1, 1e-9);
  EXPECT_NEAR(audio.GetTime(), 1.1, 1e-9);
}

TEST_F(AudioOutput, GetTimeSubtractsDeviceFramesAndNeverGoesNegative) {
  CAudioOutputComponent audio;
  audio.EnterLock();
  audio.Clock = 0.01;
  audio.DeviceSamples = 960;  // sample frames at 48000 Hz: 20 ms
  audio.LeaveLock();
  EXPECT_EQ(audio.GetTime(), 0.0);
  audio.EnterLock();
  audio.Clock = 0.05;
  audio.LeaveLock();
  EXPECT_NEAR(audio.GetTime(), 0.03, 1e-12);
}

TEST_F(AudioOutput, SamplesInPlayModeCountsFramesOfDeviceAndBuffer) {
  CAudioOutputComponent audio;
  std::vector<uint8_t> chunk(400);  // 100 stereo frames
  audio.AudioOut(chunk.data(), 400, 0);
  audio.EnterLock();
  audio.DeviceSamples = 30;  // frames
  audio.LeaveLock();
  EXPECT_EQ(audio.GetSamplesInPlayMode(), 130);
}

TEST_F(AudioOutput, OverflowCopiesTheRoomAndSixtyFirstInARowEmpties) {
  CAudioOutputComponent audio;
  audio.EnterLock();
  audio.BufferedSamples = 767000;
  audio.LeaveLock();
  std::vector<uint8_t> chunk(4000, 7);
  EXPECT_EQ(audio.AudioOut(chunk.data(), 4000, 0), 1);
  EXPECT_EQ(audio.BufferedSamples, 768000);  // 2000 bytes copied
  EXPECT_EQ(audio.PcmBuffer[kAudioPcmBufferBytes - 1], 7);
  for (int i = 2; i <= 60; ++i) {
    EXPECT_EQ(audio.AudioOut(chunk.data(), 4000, 0), 1);
    ASSERT_EQ(audio.BufferedSamples, 768000) << "overflow " << i;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(audio.AudioOut(chunk.data(), 4000, 0), 1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(audio.BufferedSamples, 0);
  EXPECT_NE(printed.find("Audio out: Repeated audio hardware error (stopped)\n"), std::string::npos);
  // A chunk that fits resets the count.
  EXPECT_EQ(audio.AudioOut(chunk.data(), 4000, 0), 0);
  EXPECT_EQ(audio.hw_error, 0);
}

TEST_F(AudioOutput, UnderflowPullsSilenceAndReportsOncePerRun) {
  test::FakeClock clock;
  CAudioOutputComponent audio;
  auto pcm = Pcm({11, 12, 13, 14});
  audio.AudioOut(pcm.data(), int(pcm.size()), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(audio.GetSamples(8), 0);
  EXPECT_EQ(Pulled(audio, 8), (std::vector<int16_t>{11, 12, 13, 14, 0, 0, 0, 0}));
  EXPECT_EQ(audio.InsertedBytes, 8);
  EXPECT_EQ(audio.AudioUnderflowReported, 1);
  // Past the log's one-second repeat limit: only the run's own flag can
  // keep the second report back.
  test::FakeClock::AdvanceMilliseconds(2000);
  ASSERT_EQ(audio.GetSamples(8), 0);
  EXPECT_EQ(audio.InsertedBytes, 16);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Audio underflow  by 8 bytes , #inserted=8\n"), std::string::npos);
  EXPECT_EQ(printed.find("by 16 bytes"), std::string::npos);
  EXPECT_EQ(audio.BufferedSamples, 0);
  audio.AudioOut(pcm.data(), int(pcm.size()), 0);
  ASSERT_EQ(audio.GetSamples(4), 0);
  EXPECT_EQ(audio.AudioUnderflowReported, 0);
  EXPECT_EQ(audio.InsertedBytes, 0);
  // A new run of underflows is reported again.
  test::FakeClock::AdvanceMilliseconds(2000);
  testing::internal::CaptureStdout();
  ASSERT_EQ(audio.GetSamples(4), 0);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Audio underflow  by 8 bytes , #inserted=8\n"), std::string::npos) << printed;
}

TEST_F(AudioOutput, RefusesPullsThatDoNotFit) {
  CAudioOutputComponent audio;
  for (int count : {0, -2, 3, kAudioPcmBufferBytes / 2 + 2}) {
    EXPECT_EQ(audio.GetSamples(count), -1) << count;
  }
  EXPECT_EQ(audio.SamplesDelivered, 0);
  EXPECT_EQ(audio.GetSamples(kAudioPcmBufferBytes / 2), 0);  // the whole buffer at once
}

TEST(AudioLevel, PeaksGiveTheMeterLevels) {
  struct Row {
    int peak, level;
  };
  for (Row row : {Row{32767, 237}, Row{32768, 237}, Row{16384, 208}, Row{1000, 94}, Row{104, 4}, Row{103, 0},
                  Row{0, 0}}) {
    EXPECT_EQ(AudioLevelFromPeak(row.peak), row.level) << row.peak;
  }
}

TEST_F(AudioOutput, MeterReadsTheNextFramesAndDecays) {
  ShowAudioLevel = 1;
  CAudioOutputComponent audio;
  std::vector<int16_t> samples(2 * 100, 0);
  samples[2 * 2 + 0] = -32768;  // left, frame 2 (plays after the pull of 2 frames)
  samples[2 * 3 + 1] = 16384;   // right, frame 3
  auto pcm = Pcm(samples);
  audio.AudioOut(pcm.data(), int(pcm.size()), 0);
  ASSERT_EQ(audio.GetSamples(4), 0);
  EXPECT_EQ(AudioLevelStatus[0], 237);
  EXPECT_EQ(AudioLevelStatus[1], 208);
  EXPECT_EQ(audio.LevelPeak[0], 32768);
  // The next pull sees only silence ahead; 98 frames were counted, so the
  // peak is held (the counter is neither 0 nor above 4410).
  ASSERT_EQ(audio.GetSamples(4), 0);
  EXPECT_EQ(audio.LevelPeak[0], 32768);
  // Emptying the buffer zeroes the levels.
  ASSERT_EQ(audio.GetSamples(audio.BufferedSamples), 0);
  EXPECT_EQ(AudioLevelStatus[0], 0);
  EXPECT_EQ(AudioLevelStatus[1], 0);
  ShowAudioLevel = 0;
}

TEST_F(AudioOutput, MeterPeakDecaysByAnEighthPastTheFrameCount) {
  ShowAudioLevel = 1;
  struct Case {
    int framesBefore, peakAfter, framesAfter;
  };
  // 4410 frames still hold the peak; from 4411 (and at 0) it decays and the
  // count starts again from the 4999 frames left after the pull.
  for (Case c : {Case{4410, 8000, 4410 + 4999}, Case{4411, 7000, 4999}, Case{0, 7000, 4999}}) {
    CAudioOutputComponent audio;
    std::vector<uint8_t> silence(4 * 5000);
    audio.AudioOut(silence.data(), int(silence.size()), 0);
    audio.EnterLock();
    audio.LevelPeak[0] = 8000;
    audio.LevelFrames[0] = c.framesBefore;
    audio.LeaveLock();
    ASSERT_EQ(audio.GetSamples(2), 0);
    EXPECT_EQ(audio.LevelPeak[0], c.peakAfter) << c.framesBefore;
    EXPECT_EQ(audio.LevelFrames[0], c.framesAfter) << c.framesBefore;
  }
  ShowAudioLevel = 0;
}

}  // namespace
}  // namespace zorl::receiver
