// The decoder thread on recordings of the fixture set: the transcoding road
// (in a child process, since the movie's close ends the process), the
// display road into the file devices, and the ways the thread ends: the end
// of the recording, a stop code during a sliced decode, the shutdown while
// it plays or waits for its slices, a transport that does not start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Lib/decoder/decompress_frame.h"
#include "Lib/decoder/frame_decoders.h"
#include "Platform/prefs/preferences.h"
#include "Transport/transport_start.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "Receiver/decoder/decoder_start.h"
#include "Receiver/decoder/decoder_pass.h"
#include "Receiver/decoder/decoder_state.h"
#include "Receiver/decoder/decoder_thread.h"
#include "Receiver/output/video/video_output_component.h"
#include "Services/settings/settings_store.h"
#include "Transport/emergency_exit.h"
#include "Transport/transport_state.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/decoder/support/decoder_run_fixture.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;
using Bytes = std::vector<uint8_t>;

// The manifest's video lines: (frame, slice) -> MD5 of the frame.
std::map<std::pair<int, int>, std::string> ManifestSums(const std::string& path) {
  std::map<std::pair<int, int>, std::string> sums;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind, md5;
    int frame = 0, slice = 0;
    uint32_t ts = 0;
    size_t length = 0;
    if (!(l >> kind) || kind != "video") continue;
    if (l >> frame >> ts >> slice >> length >> md5) sums[{frame, slice}] = "MD5:" + md5;
  }
  return sums;
}

// ffprobe's MD5 of every packet of one stream of a movie ("v:0", "a:0").
std::vector<std::string> PacketHashes(const std::string& movie, const std::string& stream) {
  const movie_test::CommandResult r = movie_test::RunCommand(
      "ffprobe -v error -select_streams " + stream + " -show_packets -show_data_hash md5 -of compact=p=0 " +
      movie_test::Quote(movie));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("data_hash=");
    if (at != std::string::npos) hashes.push_back(line.substr(at + 10, line.find('|', at) - at - 10));
  }
  return hashes;
}

class DecoderThreadRun : public DecoderRunFixture {
 protected:
  // Runs the decoder thread in a child process. On the transcoding road
  // the movie writer's close ends it; on the others the child ends itself
  // once the thread has asked to quit and the shutdown's part has run, with
  // 20 + the status asked for (19: no request). Returns its exit status (-1:
  // killed or timed out).
  int RunInChild(const std::vector<std::string>& args, void (*layout)() = nullptr) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      Configure(args);
      if (layout) layout();
      Start();
      const int quit = WaitForQuitRequest(50000);
      WaitForDecoderEnd(5000);
      Stop();
      std::fflush(nullptr);
      std::_Exit(quit < 0 ? 19 : 20 + quit);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  static bool HaveFixture(const std::string& name) { return std::filesystem::exists(FixtureFile(name)); }
};

// Skips the test when the fixture set lacks the file. GTEST_SKIP returns
// only from the function it is written in, so it stands in the test's (or
// SetUp's) own body, never in a helper the test would go on after.
#define REQUIRE_FIXTURE(name) \
  if (!HaveFixture(name)) GTEST_SKIP() << (name) << " missing (made by tools.recording_fixtures)"

TEST_F(DecoderThreadRun, TranscodingWritesEveryFrameOfTheRecordingUnchanged) {
  REQUIRE_FIXTURE("sd_gsm.zrl");
  const std::string movie = folder_.path() + "/out.mov";
  ASSERT_EQ(RunInChild({"/file", FixtureFile("sd_gsm.zrl"), "/qt", movie}), 0) << LogText();
  const auto sums = ManifestSums(FixtureFile("sd_gsm.zrl.manifest"));
  ASSERT_FALSE(sums.empty());
  const std::vector<std::string> video = PacketHashes(movie, "v:0");
  ASSERT_EQ(video.size(), sums.size());
  for (size_t n = 0; n < video.size(); ++n) EXPECT_EQ(video[n], sums.at({int(n), 0})) << "frame " << n;
  // The sound went in too.
  EXPECT_FALSE(PacketHashes(movie, "a:0").empty());
}

// The watchdogs' clock in a transcoding child: the steady clock, moved on by
// hand, its reads counted.
std::atomic<uint32_t> g_clockAhead{0};
std::atomic<int> g_clockReads{0};
uint32_t WatchdogClock() {
  g_clockReads.fetch_add(1);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + g_clockAhead.load();
}

// Made by the child when it slowed a settings write down.
std::string g_slowWriteMark;
// How long that write takes on the watchdogs' clock.
uint32_t g_slowWriteMs = 10001;

// The first settings write after a stop code (the stream's geometry stored
// at the end) takes g_slowWriteMs, by default longer than the decoder's end
// watchdog allows, as on a busy disk: the watchdogs' clock moves on that
// much while the file is being flushed, then a few of its reads go by (an
// expiry ends the process there).
void SlowFirstSettingsWriteAtTheEnd() {
  if (EmergencyExit.load() == 0 || g_clockAhead.load() != 0) return;
  std::ofstream(g_slowWriteMark) << "slowed\n";
  // The watchdog just armed takes its start time when its thread runs: a
  // few reads first, so the flush's time counts against it.
  const auto waitForReads = [](int count) {
    const int seen = g_clockReads.load();
    for (int n = 0; n < 5000 && g_clockReads.load() < seen + count; ++n) usleep(1000);
  };
  waitForReads(2);
  g_clockAhead.store(g_slowWriteMs);
  waitForReads(3);
}

// The decoder thread arms its end watchdog when the recording ends, then
// stores the stream's geometry in the settings and finishes the movie: a
// settings write slower than that watchdog's limit still ends the run
// normally, with the whole movie at its path.
TEST_F(DecoderThreadRun, SlowSettingsWriteAtTheEndStillFinishesTheMovie) {
  REQUIRE_FIXTURE("sd_gsm.zrl");
  const std::string movie = folder_.path() + "/out.mov";
  g_slowWriteMark = folder_.path() + "/slowed";
  g_slowWriteMs = 10001;
  const int status = RunInChild({"/file", FixtureFile("sd_gsm.zrl"), "/qt", movie}, [] {
    SetWatchdogClockForTest(WatchdogClock);
    platform::SetPreferencesFlushHookForTest(SlowFirstSettingsWriteAtTheEnd);
  });
  ASSERT_TRUE(std::filesystem::exists(g_slowWriteMark)) << LogText();
  EXPECT_EQ(status, 0) << LogText();
  EXPECT_EQ(PacketHashes(movie, "v:0").size(), ManifestSums(FixtureFile("sd_gsm.zrl.manifest")).size());
  for (const auto& e : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// The same write in every run, with or without a movie: one slower than
// the end watchdog's limit ends the run as it would have ended (a recording
// played to its end asks to quit with status 0), and the exit watchdog's
// limit still bounds it: a write past that is a failed run.
TEST_F(DecoderThreadRun, TheSettingsWriteAtTheEndIsBoundOnlyByTheExitLimit) {
  REQUIRE_FIXTURE("sd_gsm.zrl");
  struct Case {
    const char* name;
    bool movie;
    uint32_t writeMs;
    int status;  // RunInChild's
  };
  const Case cases[] = {
      {"played, a write past the end limit", false, 10001, 20 + 0},
      {"played, a write past the exit limit", false, 120001, 1},
      {"transcoded, a write past the exit limit", true, 120001, 1},
  };
  for (const Case& c : cases) {
    const std::string folder = folder_.path() + "/" + std::to_string(&c - cases);
    std::filesystem::create_directories(folder);
    g_slowWriteMark = folder + "/slowed";
    g_slowWriteMs = c.writeMs;
    std::vector<std::string> args{"/file", FixtureFile("sd_gsm.zrl"), "/p"};
    if (c.movie) args = {"/file", FixtureFile("sd_gsm.zrl"), "/qt", folder + "/out.mov"};
    const int status = RunInChild(args, [] {
      SetWatchdogClockForTest(WatchdogClock);
      platform::SetPreferencesFlushHookForTest(SlowFirstSettingsWriteAtTheEnd);
    });
    ASSERT_TRUE(std::filesystem::exists(g_slowWriteMark)) << c.name << "\n" << LogText();
    EXPECT_EQ(status, c.status) << c.name << "\n" << LogText();
  }
}

// zorl-dec's pictures (4:2:0 planar) of a stream file.
std::vector<Bytes> DecodedPictures(const std::string& stream, const std::string& out, size_t pictureBytes) {
  const movie_test::CommandResult r =
      movie_test::RunCommand(std::string(ZORL_DEC) + " " + movie_test::Quote(stream) + " " + movie_test::Quote(out));
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes all = movie_test::ReadBytes(out);
  std::vector<Bytes> pictures;
  for (size_t at = 0; at + pictureBytes <= all.size(); at += pictureBytes) {
    pictures.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + pictureBytes));
  }
  return pictures;
}

// Planar frame slots, and packed (UYVY) slots that the decoder thread fills
// itself.
class DisplayRun : public DecoderThreadRun, public testing::WithParamInterface<bool> {};

TEST_P(DisplayRun, ShowsEveryPictureInOrderAndPlaysOutTheTail) {
  REQUIRE_FIXTURE("sd_gsm.zrl");
  const std::string y4m = folder_.path() + "/out.y4m", wav = folder_.path() + "/out.wav";
  SetProfStr("VideoOutputFile", y4m.c_str());
  SetProfInt("VideoOutputUYVY", GetParam() ? 1 : 0);
  SetProfStr("AudioOutputFile", wav.c_str());
  Configure({"/file", FixtureFile("sd_gsm.zrl"), "/p"});
  // Pictures as decoded: no field of the previous picture woven in.
  InvertFields = 0;
  Start();
  ASSERT_NE(VideoSubsystem, nullptr);
  EXPECT_EQ(VideoSubsystem->Direct422Mode, GetParam() ? 2 : 0);
  EXPECT_EQ(WaitForQuitRequest(), 0) << "the end of the recording asks for the shutdown";
  EXPECT_TRUE(WaitForDecoderEnd());
  EXPECT_EQ(EmergencyExit.load(), 17);
  Stop();

  constexpr int w = 720, h = 480;
  const std::vector<Bytes> expected = DecodedPictures(FixtureFile("sd.zrs"), folder_.path() + "/ref.yuv", w * h * 3 / 2);
  ASSERT_EQ(expected.size(), 3u);
  const Y4MFile shown = ReadY4M(y4m);
  ASSERT_FALSE(shown.frames.empty()) << shown.header;
  // A single picture leaves the decoder as 4:2:2 and sits at the top left
  // of the output frame (720x486 for NTSC): its luma and every other chroma
  // line must be zorl-dec's picture. Frames before the first picture (black,
  // the standby picture) match none.
  const int fw = shown.width, fh = shown.height;
  ASSERT_GE(fw, w);
  ASSERT_GE(fh, h);
  std::vector<int> order;
  for (const Bytes& f : shown.frames) {
    ASSERT_EQ(f.size(), size_t(fw * fh * 2)) << shown.header;
    int match = -1;
    for (size_t k = 0; k < expected.size() && match < 0; ++k) {
      bool same = true;
      for (int y = 0; y < h && same; ++y) same = std::memcmp(f.data() + y * fw, expected[k].data() + y * w, w) == 0;
      for (int plane = 0; plane < 2 && same; ++plane) {
        for (int y = 0; y < h / 2 && same; ++y) {
          same = std::memcmp(f.data() + fw * fh + plane * (fw * fh / 2) + (2 * y) * (fw / 2),
                             expected[k].data() + w * h + plane * (w * h / 4) + y * (w / 2), w / 2) == 0;
        }
      }
      if (same) match = int(k);
    }
    if (match >= 0 || !order.empty()) order.push_back(match);
  }
  ASSERT_FALSE(order.empty()) << "no decoded picture reached the video file";
  std::vector<int> distinct;
  for (int m : order) {
    ASSERT_GE(m, 0) << "a frame after the first picture is no decoded picture";
    if (distinct.empty() || distinct.back() != m) distinct.push_back(m);
  }
  EXPECT_EQ(distinct, (std::vector<int>{0, 1, 2})) << "every picture, in order, the last one included";
  // The sound reached the audio file.
  EXPECT_GT(std::filesystem::file_size(wav), 44u + 4800u);
}

INSTANTIATE_TEST_SUITE_P(Slots, DisplayRun, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Packed" : "Planar"; });

// A frame decoder that holds the decode of slice 0 until the test lets it go.
struct SliceHold {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  Decompress_IFrame_fn realIFrame = nullptr;
  Decompress_PFrame_fn realPFrame = nullptr;
  bool WaitHeld() {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::seconds(20), [this] { return held; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> l(lock);
      release = true;
    }
    changed.notify_all();
  }
  void Hold() {
    std::unique_lock<std::mutex> l(lock);
    held = true;
    changed.notify_all();
    changed.wait(l, [this] { return release; });
  }
};
SliceHold g_hold;

int32_t HoldingIFrame(_CodecInstanceStruct* inst, int32_t reserved, std::span<const uint8_t> data, uint8_t* Y,
                      uint8_t* U, uint8_t* V, uint8_t* blockMap, int32_t width, int32_t height) {
  if (inst == pCI) g_hold.Hold();
  return g_hold.realIFrame(inst, reserved, data, Y, U, V, blockMap, width, height);
}

class SlicedDecoderThreadRun : public DecoderThreadRun {
 protected:
  void SetUp() override {
    DecoderThreadRun::SetUp();
    if (IsSkipped()) return;
    REQUIRE_FIXTURE("hd4_aac.zrl");
    // The stored size of the recording, as its metadata gives it: no restart.
    SetProfInt("ResW", 1920);
    SetProfInt("ResH", 1080);
    Configure({"/file", FixtureFile("hd4_aac.zrl"), "/p"});
    // The stored layout of the recording: 1920x1080 4:2:2 in four slices.
    SetLayout(1920, 1080, 4, 1920, 272, 1);
    previous_ = CodecSetFrameDecoders({HoldingIFrame, Decompress_PFrame});
    g_hold.realIFrame = previous_.IFrame;
    Start();
    ASSERT_TRUE(g_hold.WaitHeld()) << "the first slice was never decoded";
  }
  void TearDown() override {
    g_hold.Release();
    if (started_) Stop();
    if (previous_.IFrame) CodecSetFrameDecoders(previous_);
    DecoderThreadRun::TearDown();
  }
  CodecFrameDecoders previous_{};
};

TEST_F(SlicedDecoderThreadRun, AStopCodeDuringTheSlicesEndsTheThreadWithTheLocksFree) {
  if (SetEmergencyExit(3)) WakeDecoderUp();
  // The thread leaves once the slice still decoding has finished.
  g_hold.Release();
  ASSERT_TRUE(WaitForDecoderEnd(30000));
  EXPECT_EQ(WaitForQuitRequest(30000), 0);
  EXPECT_EQ(EmergencyExit.load(), 3) << "a restart stays a restart";
  // Neither lock is left held by the thread that ended.
  ASSERT_TRUE(MemoryMux->try_lock());
  MemoryMux->unlock();
  ASSERT_TRUE(DecoderMutex->try_lock());
  DecoderMutex->unlock();
  // The thread logs its last line after handing over its handle, so the
  // log is read once the thread is joined, not when the handle is cleared.
  Stop();
  EXPECT_NE(LogText().find("Decoder thread completed. EmergencyExit=3"), std::string::npos);
}

TEST_F(SlicedDecoderThreadRun, ShutdownWhileTheThreadWaitsForItsSlices) {
  std::thread closer([] { CloseDecoderThread(); });
  // The shutdown wakes the waiting thread, which leaves without a request
  // to quit (the shutdown is already running).
  const bool ended = WaitForDecoderEnd(30000);
  g_hold.Release();
  closer.join();
  started_ = false;
  Transport_Close();
  CloseCodec();
  EXPECT_TRUE(ended);
  EXPECT_EQ(QuitRequestCount(), 0);
  EXPECT_EQ(EmergencyExit.load(), 1);
  EXPECT_EQ(VideoSubsystem, nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("DecoderThread cycle done"), std::string::npos);
  EXPECT_NE(log.find("Decoder thread completed.\n"), std::string::npos);
  EXPECT_NE(log.find("DecodeSlice wakeup done"), std::string::npos);
}

TEST_F(DecoderThreadRun, EveryPassGivesTheRawPlaybackHeartbeat) {
  REQUIRE_FIXTURE("sd_gsm.zrl");
  Configure({"/file", FixtureFile("sd_gsm.zrl"), "/p"});
  Start();
  for (int beat = 0; beat < 3; ++beat) {
    WatchDog3D = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WatchDog3D.load() == 0 && DT.load() != nullptr && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (DT.load() == nullptr) break;
    EXPECT_EQ(WatchDog3D.load(), 1) << "beat " << beat;
  }
  Stop();
  EXPECT_EQ(DT.load(), nullptr);
}

TEST_F(DecoderThreadRun, ATransportThatCannotStartEndsTheRunAsFailed) {
  Configure({"/file", folder_.path() + "/missing.zrl", "/p"});
  Start();
  EXPECT_EQ(WaitForQuitRequest(30000), 1);
  EXPECT_TRUE(WaitForDecoderEnd(30000));
  EXPECT_EQ(EmergencyExit.load(), 1);
  // The shutdown after it does not hang, and takes the outputs down.
  const auto t0 = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(VideoSubsystem, nullptr);
  EXPECT_EQ(AudioSubsystem, nullptr);
}

// A closer waits for the run's handle to clear, then takes the ended
// thread's handle and joins it. The thread must leave its handle for the
// closer before it clears the run's: a closer that came in between would
// find neither, and the ended thread would never be joined. A watcher that
// spins on the run's handle reaches the gap often enough to see it.
TEST_F(DecoderThreadRun, AnEndedThreadLeavesItsHandleBeforeClearingTheRuns) {
  for (int run = 0; run < 100; ++run) {
    // A shutdown resets the transport's mode: every run is set up anew.
    Configure({"/file", folder_.path() + "/missing.zrl", "/p"});
    Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint32_t spins = 0;
    while (DT.load() != nullptr) {
      if ((++spins & 0xfffu) == 0 && std::chrono::steady_clock::now() > end) break;
    }
    ASSERT_EQ(DT.load(), nullptr) << "run " << run << " did not end";
    HANDLE ended = TakeEndedDecoderThread();
    EXPECT_NE(ended, nullptr) << "run " << run << ": the ended thread's handle was not there to join";
    if (ended) CloseHandle(ended);
    Stop();
  }
}

}  // namespace
}  // namespace zorl::test
