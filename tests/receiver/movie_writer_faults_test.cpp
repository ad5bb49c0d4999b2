// Runs of the movie writer that must not end in a wrong movie: missing
// slices, slice counts it cannot store, limits, stream changes, movies that
// cannot be made, and what lies at the path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Platform/movie/movie_toolbox.h"
#include "Receiver/app/watchdogs.h"
#include "Transport/config/config_globals.h"
#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"
#include "tests/support/frame_builder.h"

namespace zorl::test {
namespace {

constexpr int kI = 0, kP = 1;

WriterConfig Sliced(int slices) {
  WriterConfig c;
  c.width = 1920;
  c.height = 1080;
  c.inputStandard = 1;
  c.slices = slices;
  for (int k = 0; k < slices && k < 4; ++k) {
    c.sliceWidths[size_t(k)] = 1920;
    c.sliceHeights[size_t(k)] = 1088 / slices;
  }
  return c;
}

WriterConfig Pal() {
  WriterConfig c;
  c.width = 720;
  c.height = 576;
  c.inputStandard = 1;
  return c;
}

std::vector<uint8_t> Skipped(int w, int h) {
  return BuildFrame(HeaderWord(kCodeS, ResolutionIndexOf(w), ResolutionIndexOf(h)), {}).bytes;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MovieWriterFaults : public ReceiverFixture {
 protected:
  std::string path_ = InFolder("out.mov");
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = e.path().filename().string();
      if (name != "transport_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A missing slice is stored as its skipped frame, so every SlicedFrame holds
// as many frames as its count byte says: from the slice's last header, or
// from the slice geometry before any header of it.
TEST_F(MovieWriterFaults, MissingSlicesAreStoredAsSkippedFrames) {
  std::vector<std::vector<uint8_t>> f0, f1;
  for (int k = 0; k < 4; ++k) {
    f0.push_back(MakeFrame(kI, 1920, 272, 120, uint32_t(k)));
    f1.push_back(MakeFrame(kP, 1920, 272, 120, uint32_t(10 + k)));
  }
  // Frame 0: slice 3 missing, never seen (geometry 1920 x 272). Frame 1:
  // slice 2 empty and slice 1 damaged (its length word disagrees).
  std::vector<std::vector<uint8_t>> offered0 = {f0[0], f0[1], f0[2], {}};
  std::vector<uint8_t> damaged = f1[1];
  damaged[0] ^= 1;
  std::vector<std::vector<uint8_t>> offered1 = {f1[0], damaged, {}, f1[3]};
  const std::vector<std::vector<uint8_t>> expected = {
      SlicedSample({f0[0], f0[1], f0[2], Skipped(1920, 272)}),
      SlicedSample({f1[0], Skipped(1920, 272), Skipped(1920, 272), f1[3]})};
  // A whole I frame after them, so the movie has a sync sample table.
  const std::vector<std::vector<uint8_t>> whole = {f0[0], f0[1], f0[2], f0[0]};
  const WriterRun run = RunWriter(Sliced(4), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    if (OfferFrame(4, offered0, 0) != int(expected[0].size())) std::exit(40);
    if (OfferFrame(4, offered1, 40) != int(expected[1].size())) std::exit(41);
    if (OfferFrame(4, whole, 80) != int(SlicedSample(whole).size())) std::exit(42);
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const std::vector<ProbedPacket> packets = ProbeMovie(path_).Packets(0);
  ASSERT_EQ(packets.size(), 3u);
  const std::vector<std::string> hashes = Hashes(expected);
  EXPECT_EQ(packets[0].md5, hashes[0]);
  EXPECT_EQ(packets[1].md5, hashes[1]);
  // Stored slices that do not all agree make a P sample.
  EXPECT_FALSE(packets[0].key);
  EXPECT_FALSE(packets[1].key);
  EXPECT_TRUE(packets[2].key);
}

// Counts other than 0 and 2 to 4 cannot be stored: refused at the first
// frame, the run fails and no movie is left.
TEST_F(MovieWriterFaults, SliceCountsItCannotStoreAreRefused) {
  for (const int count : {8, 1, 5}) {
    SCOPED_TRACE(count);
    const WriterRun run = RunWriter(Sliced(count), [&] {
      if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
      const auto f = MakeFrame(kI, 1920, 272, 50, 1);
      if (OfferFrame(count, {f, f, f, f}, 0) != 0) std::exit(40);
      if (receiver::EmergencyExit.load() != 1) std::exit(41);
    });
    EXPECT_EQ(run.status, 1) << run.out << run.log;
    EXPECT_TRUE(Contains(run.log, "slices cannot be written")) << run.log;
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

// /mf N: frame N + 1 and its sound are refused before they are written, and
// the run ends normally.
TEST_F(MovieWriterFaults, FrameLimitWritesExactlyThatManyFrames) {
  WriterConfig c = Pal();
  c.maxFrames = 3;
  std::vector<std::vector<uint8_t>> chunks;
  for (int n = 0; n < 5; ++n) chunks.push_back(MakePcm(7680, uint32_t(n)));
  const WriterRun run = RunWriter(c, [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (int n = 0; n < 5; ++n) {
      OfferFrame(0, {MakeFrame(kI, 720, 576, 60, uint32_t(n))}, 40.0 * n);
      receiver::TC_AddAudioSample(chunks[size_t(n)], 40.0 * n);
      if ((receiver::EmergencyExit.load() == 1) != (n >= 3)) std::exit(40 + n);
    }
  });
  EXPECT_EQ(run.status, 0) << run.out << run.log;
  EXPECT_TRUE(Contains(run.log, "Max Frames reached 3")) << run.log;
  EXPECT_EQ(ProbeMovie(path_).Packets(0).size(), 3u);
  std::string err;
  std::vector<uint8_t> three;
  for (int n = 0; n < 3; ++n) three.insert(three.end(), chunks[size_t(n)].begin(), chunks[size_t(n)].end());
  EXPECT_TRUE(DecodeSound(path_, 0, &err) == three) << err;
}

// A sampling-rate change closes the first sound track as it stands, stores
// the new rate and asks for a restart; the movie is finished, the run fails
// and says when the stream changed.
TEST_F(MovieWriterFaults, SamplingRateChangeClosesTheFirstSoundTrack) {
  std::vector<std::vector<uint8_t>> chunks;
  for (int n = 0; n < 5; ++n) chunks.push_back(MakePcm(n < 3 ? 7680 : 7056, uint32_t(n)));
  const WriterRun run = RunWriter(Pal(), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (int n = 0; n < 5; ++n) {
      if (n == 3) receiver::AudioSamplingRate = 44100;
      OfferFrame(0, {MakeFrame(kI, 720, 576, 60, uint32_t(n))}, 40.0 * n);
      receiver::TC_AddAudioSample(chunks[size_t(n)], 40.0 * n);
    }
    if (receiver::EmergencyExit.load() != 3) std::exit(40);
  });
  EXPECT_EQ(run.status, 1) << run.out << run.log;
  EXPECT_TRUE(Contains(run.out, "TC_AddAudioSample: AudioSamplingRate chnage! new =44100 old=48000")) << run.out;
  EXPECT_TRUE(Contains(run.log, "the stream changed at movie time 0.120 s")) << run.log;
  EXPECT_EQ(Stored().at("AudioSamplingRate"), "44100");
  const ProbedMovie movie = ProbeMovie(path_);
  ASSERT_EQ(movie.streams.size(), 3u);
  EXPECT_EQ(movie.streams[1].at("sample_rate"), "48000");
  EXPECT_EQ(movie.streams[2].at("sample_rate"), "44100");
  // The first sound track was put into its track: it has its edit.
  const movie_test::AtomFile file(path_);
  EXPECT_TRUE(file.Find("moov/trak[1]/edts/elst").has_value());
  std::string err;
  std::vector<uint8_t> first, second;
  for (int n = 0; n < 5; ++n) (n < 3 ? first : second).insert((n < 3 ? first : second).end(), chunks[size_t(n)].begin(), chunks[size_t(n)].end());
  EXPECT_TRUE(DecodeSound(path_, 0, &err) == first) << err;
  EXPECT_TRUE(DecodeSound(path_, 1, &err) == second) << err;
}

// A SlicedFrame that would pass 1,105,920 bytes is dropped; the movie is
// finished with the frames before it and the run fails.
TEST_F(MovieWriterFaults, OversizedSlicedFrameIsDroppedAndTheMovieFinished) {
  const auto small = MakeFrame(kI, 1920, 544, 100, 1);
  const auto big = MakeFrame(kP, 1920, 544, 560000, 2);
  const WriterRun run = RunWriter(Sliced(2), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    OfferFrame(2, {small, small}, 0);
    if (OfferFrame(2, {big, big}, 40) != 0) std::exit(40);
    if (OfferFrame(2, {small, small}, 80) != 0) std::exit(41);
  });
  EXPECT_EQ(run.status, 1) << run.out << run.log;
  EXPECT_TRUE(Contains(run.out, "QT size overflow error, size=")) << run.out;
  const std::vector<ProbedPacket> packets = ProbeMovie(path_).Packets(0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].md5, Hashes({SlicedSample({small, small})})[0]);
}

// When no movie can be made the writer says so at once, the run fails before
// any frame and nothing is left at the path.
TEST_F(MovieWriterFaults, MovieThatCannotBeMadeStopsTheRun) {
  struct Case {
    const char* name;
    std::string path;
    bool failToolbox;
  };
  std::filesystem::create_directory(InFolder("taken"));
  for (const Case& c : {Case{"no folder", InFolder("missing/out.mov"), false},
                        Case{"folder name", InFolder("out.mov/"), false},
                        Case{"directory at the path", InFolder("taken"), false},
                        Case{"no Movie Toolbox", path_, true}}) {
    SCOPED_TRACE(c.name);
    const WriterRun run = RunWriter(Pal(), [&] {
      if (c.failToolbox) platform::FailEnterMoviesForTest(true);
      if (receiver::TC_CheckCreate(c.path.c_str()) != -1) std::exit(40);
      if (receiver::EmergencyExit.load() != 1) std::exit(41);
      if (OfferFrame(0, {MakeFrame(kI, 720, 576, 60, 1)}, 0) != 0) std::exit(42);
    });
    EXPECT_EQ(run.status, 1) << run.out << run.log;
    EXPECT_TRUE(Contains(run.log, "Transcoder: cannot make the movie")) << run.log;
    if (c.failToolbox) { EXPECT_TRUE(Contains(run.log, "Cannot initialize Quicktime.")) << run.log; }
    EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_empty(InFolder("taken")));
  }
}

// A file at the path stays as it is until the finished movie replaces it.
TEST_F(MovieWriterFaults, ExistingFileIsReplacedOnlyByTheFinishedMovie) {
  { std::ofstream(path_) << "older recording"; }
  const WriterRun run = RunWriter(Pal(), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    OfferFrame(0, {MakeFrame(kI, 720, 576, 60, 1)}, 0);
    if (ReadWholeFile(path_) != "older recording") std::exit(40);
  });
  EXPECT_EQ(run.status, 0) << run.out << run.log;
  EXPECT_TRUE(Contains(run.log, "is prsent. removing!")) << run.log;
  EXPECT_EQ(ProbeMovie(path_).Packets(0).size(), 1u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.mov"});
}

// A run that wrote no video sample leaves no movie and fails; one that did
// ends normally.
TEST_F(MovieWriterFaults, RunWithoutVideoLeavesNoMovie) {
  WriterConfig waiting = Pal();
  waiting.waitForIFrame = 1;
  struct Case {
    const char* name;
    WriterConfig config;
    bool create;
    int status;
  };
  for (const Case& c : {Case{"never created", Pal(), false, 1}, Case{"no frames", Pal(), true, 1},
                        Case{"no I frame", waiting, true, 1}}) {
    SCOPED_TRACE(c.name);
    const WriterRun run = RunWriter(c.config, [&] {
      if (c.create && receiver::TC_CheckCreate(path_.c_str()) != 0) std::exit(40);
      if (c.create && c.config.waitForIFrame) OfferFrame(0, {MakeFrame(kP, 720, 576, 60, 1)}, 0);
    });
    EXPECT_EQ(run.status, c.status) << run.out << run.log;
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

// The watchdogs' clock in the child: moved on by hand, its reads counted.
std::atomic<uint32_t> g_watchdogNow{0};
std::atomic<int> g_watchdogReads{0};
uint32_t WatchdogClock() {
  g_watchdogReads.fetch_add(1);
  return g_watchdogNow.load();
}

// A finish that takes longer than the decoder's end watchdog allows (a large
// movie flushed to a busy disk): the watchdog's clock passes its limit while
// the movie is being flushed, then a few of its reads go by (an expiry ends
// the process there).
void SlowDisk() {
  g_watchdogNow.store(10001);
  const int seen = g_watchdogReads.load();
  for (int n = 0; n < 5000 && g_watchdogReads.load() < seen + 3; ++n) usleep(1000);
}

// The decoder thread arms its end watchdog when it leaves its loop, then
// finishes the movie: a finish slower than that watchdog's limit still ends
// the run normally with the whole movie at the path.
TEST_F(MovieWriterFaults, SlowFinishIsNotCutShortByTheDecoderEndWatchdog) {
  const WriterRun run = RunWriter(Pal(), [&] {
    receiver::SetWatchdogClockForTest(WatchdogClock);
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) std::exit(40);
    OfferFrame(0, {MakeFrame(kI, 720, 576, 60, 1)}, 0);
    OfferFrame(0, {MakeFrame(kP, 720, 576, 60, 2)}, 40);
    receiver::StartWatchDogThread2();
    // Its start time taken (the read after it is the first check).
    while (g_watchdogReads.load() < 2) usleep(1000);
    platform::SetMovieCommitHookForTest(SlowDisk);
  });
  EXPECT_EQ(run.status, 0) << run.out << run.log;
  EXPECT_FALSE(Contains(run.out, "expired")) << run.out;
  EXPECT_EQ(ProbeMovie(path_).Packets(0).size(), 2u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.mov"});
}

}  // namespace
}  // namespace zorl::test
