// The file devices, read back by ffmpeg: the Y4M video device writes one
// frame per output tick (the fed pictures and their repeats, in order), in
// planar or packed 4:2:2 form; the WAV audio device writes the fed PCM with
// silence only where an underflow was reported. Ticks come from a stepped
// clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/carbon/application_event_loop.h"
#include "Transport/config/config_globals.h"
#include "Receiver/output/devices/output_clock.h"
#include "Receiver/output/devices/output_devices.h"
#include "Receiver/output/devices/wav_audio_device.h"
#include "Receiver/output/devices/y4m_video_device.h"
#include "Services/settings/settings_store.h"
#include "tests/output/support/test_video_device.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

// Standard output of a command, as bytes.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

size_t Lines(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

class FileDevices : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    test::PlainPalSettings();
  }
  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
  test::FreshPreferences prefs_;
  test::TempFolder folder_;
};

TEST_F(FileDevices, Y4MHoldsEveryFedPictureOrItsRepeatInOrder) {
  const std::string path = Path("out.y4m");
  auto clock = std::make_shared<SteppedOutputClock>();
  {
    CY4MVideoDevice video(path, clock);
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    for (int k = 1; k <= 100; ++k) {
      test::TestPicture p(720, 576, 0, k);
      ASSERT_EQ(video.FrameOut(p.y.data(), p.u.data(), p.v.data(), 720, 576, 40 * k, 0, nullptr), 0);
      ASSERT_TRUE(clock->Step());
    }
    ASSERT_TRUE(clock->Step(4));
    EXPECT_EQ(video.FramesWritten(), 104);
    video.Close();
  }
  EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=width,height,r_frame_rate -of csv=p=0 '" + path + "'"),
            "720,576,25/1\n");
  // Planar output, so ffmpeg leaves the sample values as they are.
  std::string luma = CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p -");
  const size_t frameBytes = 720 * 576 * 3 / 2;
  ASSERT_EQ(luma.size() % frameBytes, 0u);
  ASSERT_EQ(luma.size() / frameBytes, 104u);
  std::vector<int> shown;
  for (size_t f = 0; f < luma.size() / frameBytes; ++f) {
    const unsigned char* frame = reinterpret_cast<const unsigned char*>(luma.data()) + f * frameBytes;
    ASSERT_EQ(frame[0], frame[720 * 576 - 1]) << "frame " << f << " is one whole picture";
    ASSERT_EQ(frame[frameBytes - 1], 128);
    shown.push_back(frame[0]);
  }
  EXPECT_EQ(shown.front(), 1);
  EXPECT_EQ(shown.back(), 100);
  for (size_t i = 1; i < shown.size(); ++i) {
    ASSERT_GE(shown[i], shown[i - 1]) << "in order at frame " << i;
    ASSERT_LE(shown[i] - shown[i - 1], 1) << "no picture skipped at frame " << i;
  }
  EXPECT_EQ(Lines(path + ".ticks"), 104u);
}

// A slot reserved for a picture that is then not output (the decoder
// dropped or ignored it) is given back: the queue goes on with the next
// pictures and never shows or waits for the empty slot.
TEST_F(FileDevices, AGivenBackSlotIsNeverShown) {
  const std::string path = Path("given_back.y4m");
  auto clock = std::make_shared<SteppedOutputClock>();
  {
    CY4MVideoDevice video(path, clock, /*packed422=*/true);
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    for (int k = 1; k <= 7; ++k) {
      uint8_t* slot = video.GetEmptyFramePtr();
      ASSERT_NE(slot, nullptr);
      if (k == 3 || k == 4) {
        // Given back by a pointer inside the slot, as the decoder holds it
        // below the VANC lines.
        video.ReturnEmptyFramePtr(slot + 1440);
        continue;
      }
      for (int i = 0; i < 720 * 576 / 2; ++i) {
        slot[4 * i] = 100;
        slot[4 * i + 1] = uint8_t(k);
        slot[4 * i + 2] = 200;
        slot[4 * i + 3] = uint8_t(k);
      }
      video.DirectFrameOut(slot, nullptr, nullptr, 720, 576, 40 * k, 0, nullptr);
      ASSERT_TRUE(clock->Step());
    }
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(clock->Step());
    video.Close();
  }
  std::string raw = CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv422p -");
  const size_t frameBytes = 720 * 576 * 2;
  ASSERT_EQ(raw.size() % frameBytes, 0u);
  std::vector<int> shown;
  for (size_t f = 0; f < raw.size() / frameBytes; ++f) {
    shown.push_back(reinterpret_cast<const unsigned char*>(raw.data())[f * frameBytes]);
  }
  ASSERT_FALSE(shown.empty());
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(shown[i] != 3 && shown[i] != 4 && shown[i] != 128) << "frame " << i << " shows " << shown[i];
    if (i > 0) {
      EXPECT_GE(shown[i], shown[i - 1]) << "in order at frame " << i;
    }
  }
  EXPECT_EQ(shown.back(), 7) << "the queue moved on past the given-back slots";
}

TEST_F(FileDevices, Y4MFromPackedSlots) {
  const std::string path = Path("packed.y4m");
  auto clock = std::make_shared<SteppedOutputClock>();
  {
    CY4MVideoDevice video(path, clock, /*packed422=*/true);
    ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
    ASSERT_EQ(video.Direct422Mode, 2);
    ASSERT_EQ(video.DevicePitch, 1440);
    for (int k = 1; k <= 6; ++k) {
      uint8_t* slot = video.GetEmptyFramePtr();
      ASSERT_NE(slot, nullptr);
      for (int i = 0; i < 720 * 576 / 2; ++i) {
        slot[4 * i] = 100;           // U
        slot[4 * i + 1] = uint8_t(k); // Y
        slot[4 * i + 2] = 200;       // V
        slot[4 * i + 3] = uint8_t(k); // Y
      }
      video.DirectFrameOut(slot, nullptr, nullptr, 720, 576, 40 * k, 0, nullptr);
      ASSERT_TRUE(clock->Step());
    }
    video.Close();
  }
  std::string raw = CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv422p -");
  const size_t frameBytes = 720 * 576 * 2;
  ASSERT_EQ(raw.size(), 6 * frameBytes);
  std::vector<int> shown;
  for (size_t f = 0; f < 6; ++f) {
    const auto* frame = reinterpret_cast<const unsigned char*>(raw.data()) + f * frameBytes;
    shown.push_back(frame[0]);
    if (frame[0] != 128) {  // a picture, not the blank of a filling slot
      EXPECT_EQ(frame[720 * 576], 100);
      EXPECT_EQ(frame[720 * 576 + 360 * 576], 200);
    }
  }
  // The queue starts output at 3 pictures: 1 is shown until then.
  EXPECT_EQ(shown, (std::vector<int>{1, 1, 1, 2, 3, 4}));
}

// A quit during start-up ends the process at once, and by then the output
// thread is already writing pictures: the file must end on a whole picture
// with its tick line, not with the tail of the last one still buffered.
// The child ends by the quit right after its pictures were written.
TEST_F(FileDevices, Y4MEndsOnAWholePictureWhenAQuitEndsTheProcess) {
  // The child is a fresh run of this program, started by this one: both
  // name the file by this process's id. One death test only, since the
  // fresh run repeats the body up to it.
  const auto pathOf = [](long pid) { return testing::TempDir() + "y4m_quit_" + std::to_string(pid) + ".y4m"; };
  constexpr int kPictures = 3;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SetQuitSignalsEndProcess(nullptr, 0);
        if (!platform::InstallApplicationQuitSignals()) std::_Exit(2);
        auto clock = std::make_shared<SteppedOutputClock>();
        // Never destroyed: the quit ends the process.
        auto* video = new CY4MVideoDevice(pathOf(long(getppid())), clock);
        if (video->Init(720, 576, 1, 0) != 0) std::_Exit(3);
        for (int k = 1; k <= kPictures; ++k) {
          test::TestPicture p(720, 576, 0, k);
          video->FrameOut(p.y.data(), p.u.data(), p.v.data(), 720, 576, 40 * k, 0, nullptr);
          if (!clock->Step()) std::_Exit(4);
        }
        raise(SIGTERM);
        for (;;) pause();
      },
      testing::ExitedWithCode(0), "");
  const std::string path = pathOf(long(getpid()));
  std::ifstream in(path, std::ios::binary);
  std::string header;
  ASSERT_TRUE(std::getline(in, header)) << path;
  EXPECT_EQ(header.rfind("YUV4MPEG2 W720 H576 ", 0), 0u) << header;
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body.size(), kPictures * (6 + 720 * 576 * 3 / 2)) << "whole pictures only";
  EXPECT_EQ(Lines(path + ".ticks"), size_t(kPictures));
  std::remove(path.c_str());
  std::remove((path + ".ticks").c_str());
}

// The same end during start-up with the audio thread writing: the WAV's
// header must already give the sizes of the blocks written, and they must
// all be in the file, since nothing finishes the file after such an end.
TEST_F(FileDevices, WavHeaderCountsEveryBlockWhenAQuitEndsTheProcess) {
  const auto pathOf = [](long pid) { return testing::TempDir() + "wav_quit_" + std::to_string(pid) + ".wav"; };
  constexpr int kBlock = 480;
  constexpr int kBlocks = 3;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SetQuitSignalsEndProcess(nullptr, 0);
        if (!platform::InstallApplicationQuitSignals()) std::_Exit(2);
        auto clock = std::make_shared<SteppedOutputClock>();
        // Never destroyed: the quit ends the process.
        auto* audio = new CWavAudioDevice(pathOf(long(getppid())), clock, kBlock);
        if (audio->Start() != 0) std::_Exit(3);
        std::vector<int16_t> pcm(2 * kBlock * kBlocks);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 11 - 5000);
        if (audio->AudioOut(reinterpret_cast<uint8_t*>(pcm.data()), int(pcm.size() * 2), 1000) != 0) std::_Exit(4);
        if (!clock->Step(kBlocks)) std::_Exit(5);
        raise(SIGTERM);
        for (;;) pause();
      },
      testing::ExitedWithCode(0), "");
  const std::string path = pathOf(long(getpid()));
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  const auto get32 = [&file](size_t at) {
    return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 | uint32_t(uint8_t(file[at + 2])) << 16 |
           uint32_t(uint8_t(file[at + 3])) << 24;
  };
  constexpr uint32_t kData = kBlocks * kBlock * 2 * 2;
  ASSERT_EQ(file.size(), 44u + kData) << "every block written, nothing left in a buffer";
  EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(get32(4), 36u + kData) << "RIFF size";
  EXPECT_EQ(file.compare(36, 4, "data"), 0);
  EXPECT_EQ(get32(40), kData) << "data size";
}

TEST_F(FileDevices, WavHoldsTheFedPcmWithSilenceWhereUnderflowsWereReported) {
  const std::string path = Path("out.wav");
  auto clock = std::make_shared<SteppedOutputClock>();
  constexpr int kBlock = 480;  // frames: 10 ms at 48 kHz
  std::vector<int16_t> a(2 * 2 * kBlock), b(2 * kBlock);
  for (size_t i = 0; i < a.size(); ++i) a[i] = int16_t(i * 7 - 3000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = int16_t(-int(i) * 5 + 1000);
  std::string printed;
  {
    CWavAudioDevice audio(path, clock, kBlock);
    ASSERT_EQ(audio.Start(), 0);
    std::vector<int16_t> chunk = a;
    ASSERT_EQ(audio.AudioOut(reinterpret_cast<uint8_t*>(chunk.data()), int(chunk.size() * 2), 1000), 0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(clock->Step(3));  // two blocks of A, then a block of silence
    printed = testing::internal::GetCapturedStdout();
    chunk = b;
    ASSERT_EQ(audio.AudioOut(reinterpret_cast<uint8_t*>(chunk.data()), int(chunk.size() * 2), 1030), 0);
    ASSERT_TRUE(clock->Step());
    EXPECT_EQ(audio.BlocksWritten(), 4);
    audio.Close();
  }
  EXPECT_NE(printed.find("Audio underflow  by 1920 bytes , #inserted=1920\n"), std::string::npos) << printed;
  std::vector<int16_t> expected = a;
  expected.insert(expected.end(), 2 * kBlock, 0);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + path + "'"),
            "48000,2\n");
  std::string pcm = CommandOutput("ffmpeg -v error -i '" + path + "' -f s16le -");
  ASSERT_EQ(pcm.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(pcm.data(), expected.data(), pcm.size()), 0);
}

// A recording past 4 GiB keeps a header readers can trust: the RIFF size
// never wraps, and the data size stays a whole number of sample frames.
TEST(WavHeaderSizes, NeverWrapAndStayWholeFrames) {
  struct Case {
    int channels;
    uint64_t data;
    uint32_t expected;
  };
  const Case cases[] = {
      {2, 0, 0},
      {2, 4096, 4096},
      {2, 0xFFFFFFD8u, 0xFFFFFFD8u},           // the largest that fits, whole stereo frames
      {2, 0xFFFFFFF0u, 0xFFFFFFD8u},           // once the RIFF size would wrap
      {2, uint64_t(5) << 30, 0xFFFFFFD8u},     // far past
      {1, uint64_t(5) << 30, 0xFFFFFFDAu},     // mono frames are 2 bytes
      {6, uint64_t(5) << 30, 0xFFFFFFD8u},     // 5.1 frames are 12 bytes
  };
  for (const Case& c : cases) {
    uint8_t h[44];
    WavHeader(h, 48000, c.channels, c.data);
    const auto get32 = [&h](int at) {
      return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.data << " bytes");
    EXPECT_EQ(get32(40), c.expected) << "data size";
    EXPECT_EQ(uint64_t(get32(4)), 36 + uint64_t(get32(40))) << "RIFF size";
  }
}

TEST_F(FileDevices, SettingsChooseTheDevices) {
  {
    std::unique_ptr<CVideoOutputComponent> video(NewVideoOutput());
    std::unique_ptr<CAudioOutputComponent> audio(NewAudioOutput());
    EXPECT_EQ(dynamic_cast<CY4MVideoDevice*>(video.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CWavAudioDevice*>(audio.get()), nullptr);
    EXPECT_EQ(InitConfiguredVideoOutput(video.get(), 720, 576, 1, 1), 0);
    EXPECT_EQ(video->IsOpen, 0);  // no device: the component stays closed
    EXPECT_EQ(StartConfiguredAudioOutput(audio.get()), 0);
  }
  SetProfStr("VideoOutputFile", Path("chosen.y4m").c_str());
  SetProfStr("AudioOutputFile", Path("chosen.wav").c_str());
  {
    std::unique_ptr<CVideoOutputComponent> video(NewVideoOutput());
    std::unique_ptr<CAudioOutputComponent> audio(NewAudioOutput());
    EXPECT_NE(dynamic_cast<CY4MVideoDevice*>(video.get()), nullptr);
    EXPECT_NE(dynamic_cast<CWavAudioDevice*>(audio.get()), nullptr);
    EXPECT_EQ(InitConfiguredVideoOutput(video.get(), 720, 576, 1, 1), 0);
    EXPECT_EQ(video->IsOpen, 1);
    EXPECT_EQ(StartConfiguredAudioOutput(audio.get()), 0);
    video->Close();
    audio->Close();
  }
  std::ifstream y4m(Path("chosen.y4m"));
  std::ifstream wav(Path("chosen.wav"));
  EXPECT_TRUE(y4m.good());
  EXPECT_TRUE(wav.good());
  // An unwritable file leaves the device closed.
  SetProfStr("VideoOutputFile", Path("missing/folder/x.y4m").c_str());
  std::unique_ptr<CVideoOutputComponent> video(NewVideoOutput());
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitConfiguredVideoOutput(video.get(), 720, 576, 1, 1), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(video->IsOpen, 0);
}

TEST(OutputClocks, MonotonicClockPassesDueTicksAndLeavesOnQuit) {
  MonotonicOutputClock clock;
  EXPECT_TRUE(clock.WaitForTick(0, 25, [] { return false; }));  // the start
  EXPECT_TRUE(clock.WaitForTick(2, 1000, [] { return false; }));
  // A tick an hour away: the quit request ends the wait.
  EXPECT_FALSE(clock.WaitForTick(90000, 25, [] { return true; }));
}

TEST(OutputClocks, SteppedClockReleasesOneTickAtATime) {
  SteppedOutputClock clock;
  std::atomic<int> passed{0};
  std::atomic<bool> quit{false};
  std::thread device([&] {
    for (int64_t i = 0; clock.WaitForTick(i, 25, [&] { return quit.load(); }); ++i) passed = int(i + 1);
  });
  EXPECT_TRUE(clock.Step(3));
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(clock.Released(), 3);
  quit = true;
  device.join();
  EXPECT_EQ(passed.load(), 3);
}

}  // namespace
}  // namespace zorl::receiver
