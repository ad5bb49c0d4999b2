// Sliced movies made from real streams: the 2- and 4-slice 1920x1080
// recordings of the transport fixture set (zorl-enc streams of a panned
// photo, one per slice). Their frames, checked against the recordings'
// manifests, go through the TC_ operations; the frames inside each sample of
// the written movie, cut out of the SlicedFrame again, decode through
// zorl-dec to the same pictures as the source streams.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"
#include "tests/support/length_prefixed_frames.h"

namespace zorl::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// The video lines of a manifest: (frame, slice) -> timestamp in ms and MD5.
struct ManifestFrame {
  uint32_t timestamp = 0;
  std::string md5;
};
std::map<std::pair<int, int>, ManifestFrame> ReadManifest(const std::string& path) {
  std::map<std::pair<int, int>, ManifestFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind, md5, status;
    int frame = 0, slice = 0;
    uint32_t ts = 0;
    size_t length = 0, seq = 0;
    if (!(l >> kind) || kind != "video") continue;
    if (!(l >> frame >> ts >> slice >> length >> md5 >> seq >> status)) continue;
    frames[{frame, slice}] = {ts, md5};
  }
  return frames;
}

// zorl-dec's pictures of a stream file (4:2:2).
Bytes Decoded(const std::string& stream, const std::string& pictures) {
  const movie_test::CommandResult r = movie_test::RunCommand(std::string(ZORL_DEC) + " -c 422 " +
                                                             movie_test::Quote(stream) + " " +
                                                             movie_test::Quote(pictures));
  EXPECT_EQ(r.status, 0) << "zorl-dec " << stream << ": " << r.err;
  return movie_test::ReadBytes(pictures);
}

struct SlicedRow {
  const char* name;  // the recording in the fixture set
  int slices;
};
void PrintTo(const SlicedRow& row, std::ostream* os) { *os << row.name; }

class MovieWriterDecoding : public ReceiverFixture, public testing::WithParamInterface<SlicedRow> {};

TEST_P(MovieWriterDecoding, SampleFramesDecodeToTheSourcePictures) {
  const SlicedRow& row = GetParam();
  const std::string dir = RECORDING_FIXTURES;
  const std::string manifestPath = dir + "/" + row.name + "_aac.zrl.manifest";
  if (!movie_test::Exists(manifestPath)) GTEST_SKIP() << manifestPath << " missing (made by tools.recording_fixtures)";

  // The source streams, one per slice, and the manifest's word on each frame.
  std::vector<std::vector<Bytes>> sources;
  for (int k = 0; k < row.slices; ++k) {
    sources.push_back(SplitFrames(movie_test::ReadBytes(dir + "/" + row.name + "_" + std::to_string(k) + ".zrs")));
    ASSERT_FALSE(sources.back().empty());
    ASSERT_EQ(sources.back().size(), sources[0].size());
  }
  const size_t count = sources[0].size();
  const auto manifest = ReadManifest(manifestPath);
  ASSERT_EQ(manifest.size(), count * size_t(row.slices));
  std::vector<double> stamps;
  for (size_t n = 0; n < count; ++n) {
    std::vector<Bytes> frame;
    for (int k = 0; k < row.slices; ++k) frame.push_back(sources[size_t(k)][n]);
    const std::vector<std::string> sums = movie_test::Md5(frame);
    for (int k = 0; k < row.slices; ++k) {
      const auto it = manifest.find({int(n), k});
      ASSERT_NE(it, manifest.end()) << "frame " << n << " slice " << k;
      EXPECT_EQ(sums[size_t(k)], it->second.md5) << "frame " << n << " slice " << k;
    }
    stamps.push_back(5000.0 + manifest.at({int(n), 0}).timestamp);
  }

  WriterConfig config;
  config.width = 1920;
  config.height = 1080;
  config.slices = row.slices;
  config.colorSpace = 1;  // 4:2:2
  config.inputStandard = 0;
  for (int k = 0; k < row.slices; ++k) {
    config.sliceWidths[size_t(k)] = 1920;
    config.sliceHeights[size_t(k)] = 1088 / row.slices;
  }
  const std::string path = InFolder("out.mov");
  const WriterRun run = RunWriter(config, [&] {
    if (receiver::TC_CheckCreate(path.c_str()) != 0) return;
    for (size_t n = 0; n < count; ++n) {
      std::vector<Bytes> frame;
      for (int k = 0; k < row.slices; ++k) frame.push_back(sources[size_t(k)][n]);
      if (OfferFrame(row.slices, frame, stamps[n]) <= 0) std::exit(40);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;

  // The samples' bytes, cut at the sizes ffprobe gives.
  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.status, 0) << movie.err;
  const std::vector<ProbedPacket> packets = movie.Packets(0);
  ASSERT_EQ(packets.size(), count);
  const std::string dataPath = InFolder("video.data");
  const movie_test::CommandResult copy = movie_test::RunCommand(
      "ffmpeg -v error -y -i " + movie_test::Quote(path) + " -map 0:v:0 -c copy -f data " + movie_test::Quote(dataPath));
  ASSERT_EQ(copy.status, 0) << copy.err;
  const Bytes data = movie_test::ReadBytes(dataPath);

  // Each sample: the count byte, "ZOR", then every slice's frame with its
  // length word; gathered back into one stream per slice.
  std::vector<std::vector<Bytes>> fromMovie(size_t(row.slices));
  size_t at = 0;
  for (size_t n = 0; n < count; ++n) {
    SCOPED_TRACE("sample " + std::to_string(n));
    ASSERT_LE(packets[n].size, data.size() - at);
    const Bytes sample(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + packets[n].size));
    at += packets[n].size;
    ASSERT_GE(sample.size(), 4u);
    EXPECT_EQ(sample[0], row.slices);
    EXPECT_EQ(std::string(sample.begin() + 1, sample.begin() + 4), "ZOR");
    const std::vector<Bytes> frames = SplitFrames(Bytes(sample.begin() + 4, sample.end()));
    ASSERT_EQ(frames.size(), size_t(row.slices));
    for (int k = 0; k < row.slices; ++k) fromMovie[size_t(k)].push_back(frames[size_t(k)]);
  }
  EXPECT_EQ(at, data.size());

  for (int k = 0; k < row.slices; ++k) {
    SCOPED_TRACE("slice " + std::to_string(k));
    const std::string source = dir + "/" + row.name + "_" + std::to_string(k) + ".zrs";
    const std::string cut = InFolder("slice" + std::to_string(k) + ".zrl");
    movie_test::WriteBytes(cut, Join(fromMovie[size_t(k)]));
    const Bytes expected = Decoded(source, InFolder("source" + std::to_string(k) + ".yuv"));
    const Bytes got = Decoded(cut, InFolder("movie" + std::to_string(k) + ".yuv"));
    ASSERT_FALSE(expected.empty());
    // Whole pictures of the source stream, one per frame.
    EXPECT_EQ(expected.size() % count, 0u);
    EXPECT_TRUE(got == expected) << got.size() << " bytes of pictures from the movie, " << expected.size()
                                 << " from the source stream";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MovieWriterDecoding, testing::Values(SlicedRow{"hd2", 2}, SlicedRow{"hd4", 4}),
                         [](const testing::TestParamInfo<SlicedRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorl::test
