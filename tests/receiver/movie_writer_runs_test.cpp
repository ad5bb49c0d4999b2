// The movie writer's start gate, padding, sound and audio drift handling,
// and the runs that must fail or stop cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "Platform/movie/movie_toolbox.h"
#include "Transport/config/config_globals.h"
#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"
#include "tests/support/frame_builder.h"

namespace zorl::test {
namespace {

// Type codes handed to MakeFrame. A writer told to wait starts on kI or kR but not on kP, which
// the gate table below relies on.
constexpr int kI = 0, kP = 1, kR = 2;

// Unsliced, with 40 ms a picture, which is why the tests below step their timestamps by 40.
WriterConfig Pal() {
  WriterConfig c;
  c.width = 720;
  c.height = 576;
  c.inputStandard = 1;  // 25 frames per second
  return c;
}

// The 1080 lines are coded as 1088, so two slices get 544 lines each and four get 272. The count
// has to divide 1088 for the heights to add up, and must not exceed the entries of sliceWidths and
// sliceHeights.
WriterConfig Sliced(int slices) {
  WriterConfig c = Pal();
  c.width = 1920;
  c.height = 1080;
  c.slices = slices;
  for (int k = 0; k < slices; ++k) {
    c.sliceWidths[size_t(k)] = 1920;
    c.sliceHeights[size_t(k)] = 1088 / slices;
  }
  return c;
}

// A skipped CodecFrame of the size, as a slice's stored entry holds it.
std::vector<uint8_t> Skipped(int w, int h) {
  // The header holds resolution indices instead of sizes, so w and h must each be a size that has
  // an index.
  return BuildFrame(HeaderWord(kCodeS, ResolutionIndexOf(w), ResolutionIndexOf(h)), {}).bytes;
}

// Keeps the order of the parts, because the result is compared byte for byte with decoded sound.
std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MovieWriterRuns : public ReceiverFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so the path is worked out again before
  // each body runs.
  std::string path_ = InFolder("out.mov");
};

// ---------------------------------------------------------------- start gate

struct GateRow {
  const char* name;
  // Goes into skipFrames. A value of 5 drops four frames and starts at the fifth, so 1 drops none,
  // just like 0.
  int skip;
  // Nonzero holds the start back until a kI or kR frame comes after the skipped ones.
  int wait;
  std::vector<int> types;
  size_t first;  // index of the first frame written
};

class MovieWriterGate : public MovieWriterRuns, public testing::WithParamInterface<GateRow> {};

TEST_P(MovieWriterGate, StartsAtTheRightFrameWithItsSound) {
  const GateRow& row = GetParam();
  WriterConfig c = Pal();
  c.skipFrames = row.skip;
  c.waitForIFrame = row.wait;
  std::vector<std::vector<uint8_t>> frames, chunks;
  for (size_t n = 0; n < row.types.size(); ++n) {
    frames.push_back(MakeFrame(row.types[n], 720, 576, 90, uint32_t(n)));
    // 7676 bytes are 1919 stereo sample frames, one fewer than the 1920 that fill 40 ms at 48000
    // Hz, so the sound never outlasts the pictures.
    chunks.push_back(MakePcm(7676, uint32_t(50 + n)));
  }
  const WriterRun run = RunWriter(c, [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (size_t n = 0; n < frames.size(); ++n) {
      const bool written = OfferFrame(0, {frames[n]}, 1000 + 40.0 * double(n)) > 0;
      const bool taken = receiver::TC_AddAudioSample(chunks[n], 1000 + 40.0 * double(n)) > 0;
      // Sound has to follow the picture gate: before row.first neither call may report anything
      // taken, and from there on both must. The exit code 40 + n tells which frame broke this.
      if (written != (n >= row.first) || taken != written) std::exit(40 + int(n));
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const std::vector<ProbedPacket> packets = ProbeMovie(path_).Packets(0);
  const std::vector<std::vector<uint8_t>> expected(frames.begin() + long(row.first), frames.end());
  ASSERT_EQ(packets.size(), expected.size());
  // With the count already matched, the hash of the first packet shows which frame the movie
  // starts at.
  EXPECT_EQ(packets[0].md5, Hashes(expected)[0]);
  std::string err;
  // The sound of frames held back must be missing too, so the chunks are joined from the same
  // index as the pictures.
  EXPECT_TRUE(DecodeSound(path_, 0, &err) == Joined({chunks.begin() + long(row.first), chunks.end()})) << err;
}

// In skip5_and_wait, frames 0 to 3 are skipped, and the kR at 3 does not open the gate because it
// is still among them. The kP frames at 4 and 5 then fail the wait, and the kI at 6 starts the
// movie. In wait_after_p the kR at 3 does open it, before the kI at 5 is reached.
INSTANTIATE_TEST_SUITE_P(Table, MovieWriterGate,
                         testing::Values(GateRow{"none", 0, 0, {kP, kP, kI, kP}, 0},
                                         GateRow{"skip1", 1, 0, {kP, kP, kP, kP}, 0},
                                         GateRow{"skip5", 5, 0, {kI, kP, kP, kP, kP, kP, kP}, 4},
                                         GateRow{"wait_after_p", 0, 1, {kP, kP, kP, kR, kP, kI}, 3},
                                         GateRow{"skip5_and_wait", 5, 1, {kI, kP, kP, kR, kP, kP, kI, kP}, 6}),
                         [](const testing::TestParamInfo<GateRow>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- padding

// Sound that outlasts the pictures: a sliced movie gets skipped frames up
// to the sound's end, an unsliced one nothing.
TEST_F(MovieWriterRuns, PaddingOnlyForSlicedMovies) {
  // Both rounds write to the same path_, so the checks on one movie must be finished before the
  // next run starts.
  for (const int slices : {2, 0}) {
    SCOPED_TRACE(slices);
    const WriterConfig c = slices ? Sliced(2) : Pal();
    const int w = slices ? 1920 : 720, h = slices ? 544 : 576;
    std::vector<std::vector<uint8_t>> samples;
    const WriterRun run = RunWriter(c, [&] {
      if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
      // Three frames make 120 ms of picture against 300 ms of sound. Three chunks are also too few
      // to set off the drift correction tested further down, which begins with the 14th.
      for (int n = 0; n < 3; ++n) {
        const auto f = MakeFrame(n == 0 ? kI : kP, w, h, 100, uint32_t(n));
        // A sliced frame is handed over as one part for each slice, here the same 1920x544 picture
        // twice.
        slices ? OfferFrame(2, {f, f}, 40.0 * n) : OfferFrame(0, {f}, 40.0 * n);
        // 100 ms of sound a frame.
        receiver::TC_AddAudioSample(MakePcm(19200, uint32_t(n)), 40.0 * n);
      }
    });
    ASSERT_EQ(run.status, 0) << run.out << run.log;
    const std::vector<ProbedPacket> packets = ProbeMovie(path_).Packets(0);
    const std::vector<int64_t> durations = SampleDurations(path_, 0);
    if (slices == 0) {
      EXPECT_EQ(packets.size(), 3u);
      continue;
    }
    // 300 ms of sound: 7.5 frames, so 5 skipped frames after the 3.
    ASSERT_EQ(packets.size(), 8u) << run.log;
    EXPECT_TRUE(Contains(run.log, "TC_CheckAVDuration >AUDIO< longer than video!")) << run.log;
    // A padding sample is laid out like a real one, with a skipped frame for each of the two
    // slices.
    const std::string pad = Hashes({SlicedSample({Skipped(w, h), Skipped(w, h)})})[0];
    for (size_t n = 3; n < packets.size(); ++n) {
      EXPECT_EQ(packets[n].md5, pad);
      EXPECT_FALSE(packets[n].key);
      // At 25 fps the time scale is 250000, so 10000 ticks are 40 ms, or one frame. Eight frames
      // make 320 ms and cover the 300 ms of sound.
      EXPECT_EQ(durations[n], 10000);
    }
  }
}

// --------------------------------------------------------------------- sound

struct SoundRow {
  const char* name;
  int channels;
  int rate;
  std::vector<size_t> chunkBytes;
};

class MovieWriterSound : public MovieWriterRuns, public testing::WithParamInterface<SoundRow> {};

TEST_P(MovieWriterSound, PcmComesBackByteForByte) {
  const SoundRow& row = GetParam();
  WriterConfig c = Pal();
  c.audioChannels = row.channels;
  c.audioRate = row.rate;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> expected;
  // Samples are 16 bits wide. For stereo this gives 4, so a chunk of 4098 bytes adds 4098 / 4 * 4
  // = 4096 bytes to the expected sound, and a chunk of 2 bytes adds none.
  const size_t frameBytes = 2 * size_t(row.channels);
  for (size_t n = 0; n < row.chunkBytes.size(); ++n) {
    chunks.push_back(MakePcm(row.chunkBytes[n], uint32_t(70 + n)));
    // Only whole sample frames are sound.
    expected.insert(expected.end(), chunks.back().begin(),
                    chunks.back().begin() + long(row.chunkBytes[n] / frameBytes * frameBytes));
  }
  const WriterRun run = RunWriter(c, [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (size_t n = 0; n < chunks.size(); ++n) {
      // A picture goes ahead of each chunk because the writer takes no sound before its first
      // written frame.
      OfferFrame(0, {MakeFrame(kI, 720, 576, 50, uint32_t(n))}, 0);
      // The return value counts the bytes handed in, even those of an incomplete sample frame that
      // never reach the movie.
      if (receiver::TC_AddAudioSample(chunks[n], 0) != int(chunks[n].size())) std::exit(40);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const ProbedMovie movie = ProbeMovie(path_);
  ASSERT_EQ(movie.streams.size(), 2u);
  EXPECT_EQ(movie.streams[1].at("channels"), std::to_string(row.channels));
  EXPECT_EQ(movie.streams[1].at("sample_rate"), std::to_string(row.rate));
  // Sound is timed in sample frames, so its time base has to follow the configured rate.
  EXPECT_EQ(movie.streams[1].at("time_base"), "1/" + std::to_string(row.rate));
  std::string err;
  const std::vector<uint8_t> pcm = DecodeSound(path_, 0, &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(pcm == expected) << pcm.size() << " bytes back, " << expected.size() << " expected";
}

// Three rows contain a chunk that ends inside a sample frame: 2 bytes, 4096 + 2 bytes, and 12288 +
// 6 bytes for six channels. In the first two, a further chunk or the end of the list shows that
// the leftover bytes are dropped and not carried over.
INSTANTIATE_TEST_SUITE_P(
    Table, MovieWriterSound,
    testing::Values(SoundRow{"gsm_stereo_48000", 2, 48000, {1280 * 4, 1280 * 4, 2, 1280 * 4}},
                    SoundRow{"aac_stereo_44100", 2, 44100, {1024 * 4, 2048 * 4, 4, 1024 * 4 + 2}},
                    SoundRow{"speex_stereo_48000", 2, 48000, {640 * 4 * 3, 640 * 4 * 2, 640 * 4}},
                    SoundRow{"aac_6ch_48000", 6, 48000, {1024 * 12, 1024 * 12, 1024 * 12 + 6}}),
    [](const testing::TestParamInfo<SoundRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- audio drift

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count as well:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Chunks stamped 500 ms before the writer's sound clock: after 13 chunks out
// of step the next ones are dropped until the clocks agree (chunks 13 to 22
// at 40 ms a chunk), each drop logged.
TEST_F(MovieWriterRuns, AudioAheadIsDroppedAfterFourteenChunks) {
  std::vector<std::vector<uint8_t>> chunks;
  for (int n = 0; n < 30; ++n) chunks.push_back(MakePcm(7680, uint32_t(300 + n)));
  const WriterRun run = RunWriter(Pal(), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (int n = 0; n < 30; ++n) {
      // After 13 chunks of 40 ms the sound clock stands at 1520 and stays there while chunks are
      // dropped. Chunk 23, stamped 1420, is still 100 ms short and goes; chunk 24, stamped 1460,
      // is 60 ms short and is kept.
      OfferFrame(0, {MakeFrame(kP, 720, 576, 40, uint32_t(n))}, 1000 + 40.0 * n);
      receiver::TC_AddAudioSample(chunks[size_t(n)], 500 + 40.0 * n);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  EXPECT_EQ(Occurrences(run.log, "ERROR--- dropped 7680 audio samples ( auido ahead?)"), 11u) << run.log;
  EXPECT_TRUE(Contains(run.log, "AUDIO SYNC ISSUE !")) << run.log;
  std::vector<std::vector<uint8_t>> kept(chunks.begin(), chunks.begin() + 13);
  // Chunks 0 to 12 and 24 to 29 remain, 19 in all, which together with the 11 logged drops
  // accounts for the 30 handed in.
  kept.insert(kept.end(), chunks.begin() + 24, chunks.end());
  std::string err;
  EXPECT_TRUE(DecodeSound(path_, 0, &err) == Joined(kept)) << err;
}

// Chunks stamped 500 ms after the writer's sound clock: from the 14th chunk
// out of step silence is put in, so each chunk then lies where its
// timestamp says, and the log counts the silence.
TEST_F(MovieWriterRuns, AudioBehindIsFilledWithSilence) {
  std::vector<std::vector<uint8_t>> chunks;
  for (int n = 0; n < 30; ++n) chunks.push_back(MakePcm(7680, uint32_t(400 + n)));
  const WriterRun run = RunWriter(Pal(), [&] {
    if (receiver::TC_CheckCreate(path_.c_str()) != 0) return;
    for (int n = 0; n < 30; ++n) {
      OfferFrame(0, {MakeFrame(kP, 720, 576, 40, uint32_t(n))}, 1000 + 40.0 * n);
      receiver::TC_AddAudioSample(chunks[size_t(n)], 1500 + 40.0 * n);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  std::string err;
  const std::vector<uint8_t> pcm = DecodeSound(path_, 0, &err);
  ASSERT_EQ(err, "");
  // Silence reported by the log, all of it in the sound.
  size_t added = 0;
  for (size_t at = run.log.find("-- added "); at != std::string::npos; at = run.log.find("-- added ", at + 1)) {
    // The marker is 9 characters long, so the substring begins at the number, and stoul stops at
    // the first character that is no digit.
    added += std::stoul(run.log.substr(at + 9));
  }
  EXPECT_GT(added, 0u);
  // The logged amounts are bytes. An exact sum also shows that no chunk was dropped on the way.
  EXPECT_EQ(pcm.size(), 30 * 7680 + added);
  // The first 13 chunks lie back to back; the first fill comes before chunk
  // 13; the last chunk starts within a chunk of its timestamp.
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 13 * 7680, Joined({chunks.begin(), chunks.begin() + 13}).begin()));
  EXPECT_EQ(std::search(pcm.begin(), pcm.end(), chunks[13].begin(), chunks[13].end()) - pcm.begin() > 13 * 7680,
            true);
  const auto last = std::search(pcm.begin(), pcm.end(), chunks[29].begin(), chunks[29].end());
  // Without a match, last would be the end of the sound and the start time worked out from it
  // would mean nothing.
  ASSERT_NE(last, pcm.end());
  const double startSeconds = double(last - pcm.begin()) / (48000.0 * 4);
  // The movie's time 0 is the first picture at 1000, so chunk 29, stamped 2660, belongs at 1.66 s.
  // It may lie up to 73 ms to either side.
  EXPECT_NEAR(startSeconds, (1500 + 40.0 * 29 - 1000) / 1000.0, 0.04 + 0.033);
}

}  // namespace
}  // namespace zorl::test
