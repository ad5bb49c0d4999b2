// The decompressor bundles on movies made from the transport fixture set:
// the zorl-enc streams a recording carries (equal, frame for frame, to what
// zorl-recv hands out of it) written by the transcoder's movie writer as
// single-picture ZC33 (4:2:0) and ZX33 (4:2:2) movies and as 2- and 4-slice
// ZHX3 (4:2:2) and ZHH3 (4:2:0) movies, played by `zorl-qt decode`. Each
// picture of a single-picture movie, and each key picture of the sliced
// ones, is zorl-dec's picture of the same frames, slice band by slice band,
// the last band cut to the picture's height. (Predicted slices are decoded
// linked to their neighbours, so vectors that reach past a band's edge see
// the next band: zorl-dec of one band alone is not their reference. The
// movies and zorl-qt's pictures stay in FIXTURE_MOVIES, where
// fixture_movie_serial_test checks every sliced picture against a serial
// decode by linked decoders of the HD build.)
#include <gtest/gtest.h>

#include <algorithm>

#include "Receiver/movie/transcoder.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/receiver/support/movie_writer_fixture.h"
#include "tests/support/length_prefixed_frames.h"

namespace zorl::test {
namespace {

using Bytes = std::vector<uint8_t>;
using movie_test::Quote;
using movie_test::RunCommand;

struct MovieRow {
  const char* name;
  std::vector<const char*> streams;  // fixture streams, one per slice band
  int chroma;                        // 0 4:2:0, 1 4:2:2
  int width, height;
  int bandHeight;                    // coded rows of each band
};
void PrintTo(const MovieRow& row, std::ostream* os) { *os << row.name; }

class FixtureMovieDecode : public ReceiverFixture, public testing::WithParamInterface<MovieRow> {};

TEST_P(FixtureMovieDecode, PicturesAreZorlDecsBandByBand) {
  const MovieRow& row = GetParam();
  const std::string dir = RECORDING_FIXTURES;
  const int slices = int(row.streams.size());
  std::vector<std::vector<Bytes>> sources;
  std::vector<Bytes> decoded;  // zorl-dec's 2vuy pictures of each band stream
  for (int k = 0; k < slices; ++k) {
    const std::string path = dir + "/" + row.streams[size_t(k)];
    if (!movie_test::Exists(path)) GTEST_SKIP() << path << " missing (made by tools.recording_fixtures)";
    sources.push_back(SplitFrames(movie_test::ReadBytes(path)));
    ASSERT_FALSE(sources.back().empty());
    ASSERT_EQ(sources.back().size(), sources[0].size());
    const std::string raw = InFolder("band" + std::to_string(k) + ".uyvy");
    const auto dec = RunCommand(std::string(ZORL_DEC) + " -c " + (row.chroma ? "422" : "420") + " -f uyvy " +
                                Quote(path) + " " + Quote(raw));
    ASSERT_EQ(dec.status, 0) << dec.err;
    decoded.push_back(movie_test::ReadBytes(raw));
  }
  const size_t count = sources[0].size();

  WriterConfig config;
  config.width = row.width;
  config.height = row.height;
  config.colorSpace = row.chroma;
  config.inputStandard = 0;
  config.slices = slices > 1 ? slices : 0;
  if (slices > 1) {
    for (int k = 0; k < slices; ++k) {
      config.sliceWidths[size_t(k)] = row.width;
      config.sliceHeights[size_t(k)] = row.bandHeight;
    }
  }
  const std::string movie = InFolder(std::string(row.name) + ".mov");
  const WriterRun run = RunWriter(config, [&] {
    if (receiver::TC_CheckCreate(movie.c_str()) != 0) return;
    for (size_t n = 0; n < count; ++n) {
      std::vector<Bytes> frame;
      for (int k = 0; k < slices; ++k) frame.push_back(sources[size_t(k)][n]);
      if (OfferFrame(config.slices, frame, 5000.0 + 33.0 * double(n)) <= 0) std::exit(40);
    }
  });
  ASSERT_EQ(run.status, 0) << run.out << run.log;

  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.status, 0) << probed.err;
  const std::vector<ProbedPacket> packets = probed.Packets(0);
  ASSERT_EQ(packets.size(), count);
  ASSERT_TRUE(packets[0].key);

  const std::string ours = InFolder("qt.uyvy");
  const auto qt = RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(ours) +
                             " --pix-fmt 2vuy --components " + Quote(ZORL_COMPONENTS));
  ASSERT_EQ(qt.status, 0) << qt.err;
  EXPECT_EQ(qt.err.find("Sanitizer"), std::string::npos) << qt.err;
  const Bytes got = movie_test::ReadBytes(ours);
  // Kept for the serial check of every sliced picture.
  ASSERT_EQ(RunCommand("mkdir -p " + Quote(FIXTURE_MOVIES) + " && cp " + Quote(movie) + " " +
                       Quote(std::string(FIXTURE_MOVIES) + "/" + row.name + ".mov") + " && cp " + Quote(ours) + " " +
                       Quote(std::string(FIXTURE_MOVIES) + "/" + row.name + ".uyvy"))
                .status,
            0);
  const size_t rowBytes = size_t(row.width) * 2;
  ASSERT_EQ(got.size() % count, 0u);
  const size_t picture = got.size() / count;
  ASSERT_GE(picture, rowBytes * size_t(row.height));

  for (size_t n = 0; n < count; ++n) {
    if (slices > 1 && !packets[n].key) continue;
    for (int k = 0; k < slices; ++k) {
      SCOPED_TRACE("picture " + std::to_string(n) + " band " + std::to_string(k));
      const size_t bandPicture = decoded[size_t(k)].size() / count;
      ASSERT_EQ(decoded[size_t(k)].size() % count, 0u);
      const size_t top = size_t(k) * size_t(row.bandHeight);
      const size_t rows = std::min<size_t>({bandPicture / rowBytes, size_t(row.height) - top});
      ASSERT_GT(rows, 0u);
      const auto from = decoded[size_t(k)].begin() + std::ptrdiff_t(n * bandPicture);
      const auto at = got.begin() + std::ptrdiff_t(n * picture + top * rowBytes);
      size_t firstBad = rows;
      for (size_t r = 0; r < rows && firstBad == rows; ++r)
        if (!std::equal(from + std::ptrdiff_t(r * rowBytes), from + std::ptrdiff_t((r + 1) * rowBytes),
                        at + std::ptrdiff_t(r * rowBytes)))
          firstBad = r;
      EXPECT_EQ(firstBad, rows) << "first differing row of " << rows;
    }
  }
}

const MovieRow kRows[] = {
    {"zc33_sd", {"sd.zrs"}, 0, 720, 480, 480},
    {"zhx3_2_slices", {"hd2_0.zrs", "hd2_1.zrs"}, 1, 1920, 1080, 544},
    {"zhx3_4_slices", {"hd4_0.zrs", "hd4_1.zrs", "hd4_2.zrs", "hd4_3.zrs"}, 1, 1920, 1080, 272},
    {"zx33_sd", {"sd422.zrs"}, 1, 720, 480, 480},
    {"zhh3_2_slices", {"hd420_2_0.zrs", "hd420_2_1.zrs"}, 0, 1920, 1080, 544},
    {"zhh3_4_slices", {"hd420_4_0.zrs", "hd420_4_1.zrs", "hd420_4_2.zrs", "hd420_4_3.zrs"}, 0, 1920, 1080, 272},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureMovieDecode, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<MovieRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorl::test
