// The movie writer with streams of every shape: what ffprobe, ffmpeg and
// mediainfo read back must be the frames handed over, timed as the stream
// says, with the sound byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"

namespace zorl::test {
namespace {

// Frame types of the test streams, as header type codes.
constexpr int kI = 0, kP = 1, kR = 2, kS = 3;
const std::vector<int> kPattern = {kI, kP, kP, kR, kP, kS, kI, kP, kP, kR, kP, kP};

struct StreamRow {
  const char* name;
  WriterConfig config;
  int sliceWidth;   // of each slice's frames (the whole picture when unsliced)
  int sliceHeight;
  double fps;
  int timeScale;
  const char* tag;
  int trackWidth, trackHeight;      // the display size
  int describedWidth, describedHeight;  // the sample description's size
};

WriterConfig Sd(int w, int h, int colorSpace, int standard) {
  WriterConfig c;
  c.width = w;
  c.height = h;
  c.colorSpace = colorSpace;
  c.inputStandard = standard;
  return c;
}

WriterConfig Hd(int slices, int colorSpace, int standard) {
  WriterConfig c;
  c.width = 1920;
  c.height = 1080;
  c.slices = slices;
  c.colorSpace = colorSpace;
  c.inputStandard = standard;
  for (int k = 0; k < slices; ++k) {
    c.sliceWidths[size_t(k)] = 1920;
    c.sliceHeights[size_t(k)] = 1088 / slices;
  }
  return c;
}

WriterConfig Org() {
  WriterConfig c = Sd(720, 480, 0, 0);
  c.useOrgSize = 1;
  c.fileWidth = 352;
  c.fileHeight = 288;
  return c;
}

const double k23976 = double(float(24000.0 / 1001.0));

std::vector<StreamRow> Rows() {
  return {
      {"sd480_420_2997", Sd(720, 480, 0, 0), 720, 480, 29.97, 299700, "ZC33", 720, 480, 720, 480},
      {"sd576_420_25", Sd(720, 576, 0, 1), 720, 576, 25, 250000, "ZC33", 720, 576, 720, 576},
      {"sd480_422_2997", Sd(720, 480, 1, 0), 720, 480, 29.97, 299700, "ZX33", 720, 480, 720, 480},
      {"sd576_422_25", Sd(720, 576, 1, 1), 720, 576, 25, 250000, "ZX33", 720, 576, 720, 576},
      {"hd2_420_25", Hd(2, 0, 1), 1920, 544, 25, 250000, "ZHH3", 1920, 1080, 1920, 1080},
      {"hd2_422_2997", Hd(2, 1, 0), 1920, 544, 29.97, 299700, "ZHX3", 1920, 1080, 1920, 1080},
      {"hd4_420_23976", Hd(4, 0, 2), 1920, 272, k23976, 239760, "ZHH3", 1920, 1080, 1920, 1080},
      {"hd4_422_50", Hd(4, 1, 6), 1920, 272, 50, 500000, "ZHX3", 1920, 1080, 1920, 1080},
      {"hd2_422_23976", Hd(2, 1, 2), 1920, 544, k23976, 239760, "ZHX3", 1920, 1080, 1920, 1080},
      {"hd4_420_2997", Hd(4, 0, 0), 1920, 272, 29.97, 299700, "ZHH3", 1920, 1080, 1920, 1080},
      {"field_1920x544", Sd(1920, 544, 0, 1), 1920, 544, 25, 250000, "ZC33", 1920, 1080, 1920, 544},
      {"field_720x240", Sd(720, 240, 0, 0), 720, 240, 29.97, 299700, "ZC33", 720, 480, 720, 240},
      {"size_1000x720", Sd(1000, 720, 0, 1), 1024, 720, 50, 500000, "ZC33", 1280, 720, 1024, 720},
      {"org_size", Org(), 720, 480, 29.97, 299700, "ZC33", 352, 288, 720, 480},
      // Standard-definition pictures keep the stream's own rate, and their
      // own height when it is not the rate's television standard's.
      {"sd576_420_50", Sd(720, 576, 0, 6), 720, 576, 50, 500000, "ZC33", 720, 576, 720, 576},
      {"sd576_422_5994", Sd(720, 576, 1, 7), 720, 576, 59.94, 599400, "ZX33", 720, 576, 720, 576},
      {"sd576_420_2997", Sd(720, 576, 0, 0), 720, 576, 29.97, 299700, "ZC33", 720, 576, 720, 576},
      {"sd576_420_24", Sd(720, 576, 0, 4), 720, 576, 24, 240000, "ZC33", 720, 576, 720, 576},
      {"sd480_420_23976", Sd(720, 480, 0, 2), 720, 480, k23976, 239760, "ZC33", 720, 480, 720, 480},
      {"sd480_420_25", Sd(720, 480, 0, 1), 720, 480, 25, 250000, "ZC33", 720, 480, 720, 480},
      {"sd480_422_30", Sd(720, 480, 1, 5), 720, 480, 30, 300000, "ZX33", 720, 480, 720, 480},
      {"sd480_420_60", Sd(720, 480, 0, 8), 720, 480, 60, 600000, "ZC33", 720, 480, 720, 480},
      {"field_720x288_50", Sd(720, 288, 0, 6), 720, 288, 50, 500000, "ZC33", 720, 576, 720, 288},
      {"hd720_420_30", Sd(1280, 720, 0, 5), 1280, 720, 30, 300000, "ZC33", 1280, 720, 1280, 720},
  };
}

class MovieWriterStreams : public ReceiverFixture, public testing::WithParamInterface<StreamRow> {};

TEST_P(MovieWriterStreams, SamplesTimingAndSoundComeBack) {
  const StreamRow& row = GetParam();
  const std::string path = InFolder("out.mov");
  const int slices = row.config.slices;
  const int pieces = slices == 0 ? 1 : slices;
  // A little shorter than a frame, so no padding is due.
  const int chunkFrames = int(std::floor(row.config.audioRate / row.fps)) - 1;

  // Frames, their expected samples and the PCM, made before the run.
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  std::vector<std::vector<uint8_t>> samples, chunks;
  std::vector<double> stamps;
  for (size_t n = 0; n < kPattern.size(); ++n) {
    std::vector<std::vector<uint8_t>> frame;
    for (int k = 0; k < pieces; ++k) {
      frame.push_back(MakeFrame(kPattern[n], row.sliceWidth, row.sliceHeight, 200 + 37 * ((n * 5 + size_t(k)) % 13),
                                uint32_t(100 * n + size_t(k))));
    }
    samples.push_back(slices == 0 ? frame[0] : SlicedSample(frame));
    frames.push_back(frame);
    stamps.push_back(5000 + std::floor(double(n) * 1000.0 / row.fps));
    chunks.push_back(MakePcm(size_t(chunkFrames) * 2 * size_t(row.config.audioChannels), uint32_t(900 + n)));
  }

  const WriterRun run = RunWriter(row.config, [&] {
    if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
    for (size_t n = 0; n < frames.size(); ++n) {
      if (OfferFrame(slices, frames[n], stamps[n]) != int(samples[n].size())) std::exit(40);
      if (receiver::TC_AddAudioSample(chunks[n], stamps[n]) != int(chunks[n].size())) std::exit(41);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;

  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.status, 0) << movie.err;
  ASSERT_EQ(movie.streams.size(), 2u);
  const auto& video = movie.streams[0];
  EXPECT_EQ(video.at("codec_type"), "video");
  EXPECT_EQ(video.at("codec_tag_string"), row.tag);
  EXPECT_EQ(video.at("time_base"), "1/" + std::to_string(row.timeScale));
  EXPECT_EQ(video.at("width"), std::to_string(row.describedWidth));
  EXPECT_EQ(video.at("height"), std::to_string(row.describedHeight));
  EXPECT_EQ(TrackSize(path, 0), std::make_pair(row.trackWidth, row.trackHeight));
  EXPECT_EQ(TrackSize(path, 1), std::make_pair(0, 0));

  const std::vector<ProbedPacket> packets = movie.Packets(0);
  ASSERT_EQ(packets.size(), samples.size());
  const std::vector<std::string> hashes = Hashes(samples);
  for (size_t n = 0; n < packets.size(); ++n) {
    SCOPED_TRACE("sample " + std::to_string(n));
    EXPECT_EQ(packets[n].size, samples[n].size());
    EXPECT_EQ(packets[n].md5, hashes[n]);
    // The movie's edit, in 1/600 s, may shorten the last one as ffprobe
    // shows it; the sample table holds what was written.
    if (n + 1 < packets.size()) { EXPECT_EQ(packets[n].duration, 10000); }
    EXPECT_EQ(packets[n].key, kPattern[n] == kI || kPattern[n] == kR);
  }
  EXPECT_EQ(SampleDurations(path, 0), std::vector<int64_t>(samples.size(), 10000));

  const auto& sound = movie.streams[1];
  EXPECT_EQ(sound.at("codec_tag_string"), "sowt");
  EXPECT_EQ(sound.at("sample_rate"), std::to_string(row.config.audioRate));
  EXPECT_EQ(sound.at("channels"), std::to_string(row.config.audioChannels));
  std::string err;
  const std::vector<uint8_t> pcm = DecodeSound(path, 0, &err);
  EXPECT_EQ(err, "");
  std::vector<uint8_t> expected;
  for (const auto& c : chunks) expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_TRUE(pcm == expected) << pcm.size() << " bytes back, " << expected.size() << " written";
}

INSTANTIATE_TEST_SUITE_P(Table, MovieWriterStreams, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<StreamRow>& info) { return std::string(info.param.name); });

class MovieWriterTiming : public ReceiverFixture {};

// A frame lasts one frame when it follows on time or early, and stretches
// over the frames missing before the next one.
TEST_F(MovieWriterTiming, GapsStretchTheSampleBeforeThem) {
  const std::string path = InFolder("out.mov");
  // ms; the previous sample ends at 1120 when the frame at 1200 comes.
  // The clock after each: 1040, 1080, 1120, 1200 (80 ms late: two frames),
  // 1240 (40 ms: one), 1320 (60 ms: two), 1360 (early: one), 1400, 1440
  // (no timestamp: one), 1520 (60 ms: two), 1560 (early: one).
  const std::vector<double> stamps = {1000, 1040, 1080, 1200, 1240, 1300, 1310, 1400, 4294967295.0, 1500, 1500};
  const std::vector<int64_t> durations = {10000, 10000, 10000, 20000, 10000, 20000,
                                          10000, 10000, 10000, 20000, 10000};
  const WriterRun run = RunWriter(Sd(720, 576, 0, 1), [&] {
    if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
    for (size_t n = 0; n < stamps.size(); ++n) OfferFrame(0, {MakeFrame(kP, 720, 576, 100, uint32_t(n))}, stamps[n]);
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const std::vector<ProbedPacket> packets = ProbeMovie(path).Packets(0);
  ASSERT_EQ(packets.size(), durations.size());
  for (size_t n = 0; n + 1 < packets.size(); ++n) EXPECT_EQ(packets[n].duration, durations[n]) << "sample " << n;
  EXPECT_EQ(SampleDurations(path, 0), durations);
}

// At 23.976 frames per second a frame is just under 10,000 ticks: the
// written durations carry the fractions and add up to the clock.
TEST_F(MovieWriterTiming, DurationsAt23976AddUpToTheClock) {
  const std::string path = InFolder("out.mov");
  constexpr int kFrames = 1000;
  const WriterRun run = RunWriter(Hd(2, 0, 2), [&] {
    if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
    const std::vector<uint8_t> slice = MakeFrame(kP, 1920, 544, 60, 7);
    for (int n = 0; n < kFrames; ++n) OfferFrame(2, {slice, slice}, 2000 + std::floor(n * 1001.0 / 24.0));
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.streams.size(), 1u);
  EXPECT_EQ(movie.streams[0].at("time_base"), "1/239760");
  EXPECT_EQ(movie.Packets(0).size(), size_t(kFrames));
  const std::vector<int64_t> durations = SampleDurations(path, 0);
  ASSERT_EQ(durations.size(), size_t(kFrames));
  int64_t sum = 0;
  for (const int64_t d : durations) {
    EXPECT_TRUE(d == 9999 || d == 10000) << d;
    sum += d;
  }
  EXPECT_NEAR(double(sum), kFrames * 239760 / k23976, 1.0);
}

// The Movie Toolbox's own reading: mediainfo knows the container, the codec
// type and both tracks.
TEST_F(MovieWriterTiming, MediainfoReadsTheMovie) {
  const std::string path = InFolder("out.mov");
  const WriterRun run = RunWriter(Hd(2, 1, 1), [&] {
    if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
    for (int n = 0; n < 5; ++n) {
      const auto slice = MakeFrame(n == 0 ? kI : kP, 1920, 544, 80, uint32_t(n));
      OfferFrame(2, {slice, slice}, 40.0 * n + 100);
      receiver::TC_AddAudioSample(MakePcm(7680, uint32_t(n)), 40.0 * n + 100);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  const movie_test::CommandResult info = movie_test::RunCommand("mediainfo " + movie_test::Quote(path));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("QuickTime"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("ZHX3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("1 920 pixels"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("1 080 pixels"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\nAudio"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace zorl::test
