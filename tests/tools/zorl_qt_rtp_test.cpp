// zorl-qt rtp on movies zorl-qt encode made (ZC33 and ZX33, one picture a
// sample): without loss the output's samples are the input's, as ffprobe
// hashes them; with seeded loss exactly the samples that lost packets come
// back cleared (or, when their last packet is lost, not at all), and
// zorl-qt decode leaves the picture before in place of a cleared one and
// fails the run. (The packetizer's refusal of frames needing more than 255
// packets is a row of the component tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/movie/movie_sample_reader.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/support/scaled_photo.h"

namespace zorl::test {
namespace {

using movie_test::Quote;
using movie_test::RunCommand;
using Bytes = std::vector<uint8_t>;

class ZorlQtRtp : public testing::Test {
 protected:
  movie_test::TempFolder folder_;
  std::string File(const std::string& name) const { return folder_.File(name); }
  // The compressor's key file (which --set saves) lives in the test's folder.
  void SetUp() override { setenv("ZORL_QT_DIR", folder_.path().c_str(), 1); }

  // A movie of natural pictures by zorl-qt encode; empty without ffmpeg.
  std::string EncodedMovie(int chroma, int frames) {
    const int w = 176, h = 144;
    std::string y4m = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C" + std::string(chroma ? "422" : "420jpeg") + "\n";
    Bytes bytes(y4m.begin(), y4m.end());
    for (int i = 0; i < frames; ++i) {
      const Bytes planar = ScaledPhoto(kGnomePhotos[0], w, h, chroma ? "yuv422p" : "yuv420p", 2, 12 * i);
      if (planar.empty()) return {};
      const char marker[] = "FRAME\n";
      bytes.insert(bytes.end(), marker, marker + 6);
      bytes.insert(bytes.end(), planar.begin(), planar.end());
    }
    const std::string in = File("in.y4m"), movie = File(chroma ? "zx33.mov" : "zc33.mov");
    movie_test::WriteBytes(in, bytes);
    const auto r = RunCommand(std::string(ZORL_QT) + " encode " + Quote(in) + " " + Quote(movie) +
                              " -b 2000 -k 3 --set DRPF=0 --set PBTR=0 --components " + Quote(ZORL_COMPONENTS));
    EXPECT_EQ(r.status, 0) << r.err;
    return movie;
  }

  static std::vector<Bytes> Samples(const std::string& path, platform::MovieVideoTrack* track) {
    const Bytes file = movie_test::ReadBytes(path);
    std::string error;
    EXPECT_TRUE(platform::ReadMovieVideoTrack(file, track, &error)) << path << ": " << error;
    std::vector<Bytes> out;
    for (const auto& s : track->samples) out.emplace_back(file.begin() + long(s.offset), file.begin() + long(s.offset + s.size));
    return out;
  }

  // ffprobe's MD5 of each packet.
  static std::vector<std::string> ProbedHashes(const std::string& path) {
    const auto probe = RunCommand("ffprobe -v error -show_packets -show_data_hash MD5 " + Quote(path));
    EXPECT_EQ(probe.status, 0) << probe.err;
    std::vector<std::string> hashes;
    for (const auto& s : movie_test::ParseProbe(probe.out))
      if (s.name == "PACKET") hashes.push_back(s.values.at("data_hash"));
    return hashes;
  }

  movie_test::CommandResult Rtp(const std::string& in, const std::string& out, const std::string& options) {
    return RunCommand(std::string(ZORL_QT) + " rtp " + Quote(in) + " " + Quote(out) + " " + options +
                      " --components " + Quote(ZORL_COMPONENTS));
  }
};

TEST_F(ZorlQtRtp, WithoutLossTheSamplesComeBackUnchanged) {
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "ZX33" : "ZC33");
    const std::string movie = EncodedMovie(chroma, 4);
    if (movie.empty()) GTEST_SKIP() << "ffmpeg or the photos are missing";
    platform::MovieVideoTrack inTrack;
    const std::vector<Bytes> in = Samples(movie, &inTrack);
    ASSERT_EQ(in.size(), 4u);
    for (const char* mtu : {"200", "1200", "64000"}) {
      SCOPED_TRACE(std::string("mtu ") + mtu);
      const std::string out = File("out.mov");
      const auto r = Rtp(movie, out, std::string("--mtu ") + mtu);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      platform::MovieVideoTrack outTrack;
      EXPECT_EQ(Samples(out, &outTrack), in);
      ASSERT_EQ(outTrack.samples.size(), in.size());
      for (size_t n = 0; n < in.size(); ++n) {
        EXPECT_EQ(outTrack.samples[n].duration, inTrack.samples[n].duration);
        EXPECT_EQ(outTrack.samples[n].sync, inTrack.samples[n].sync);
      }
      // The reassembler's own description: its codec type and the size.
      ASSERT_EQ(outTrack.descriptions.size(), 1u);
      const Bytes& d = outTrack.descriptions[0];
      ASSERT_GE(d.size(), 86u);
      EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 8), chroma ? "ZX33" : "ZC33");
      EXPECT_EQ(d[32] << 8 | d[33], 176);
      EXPECT_EQ(d[34] << 8 | d[35], 144);
      EXPECT_EQ(ProbedHashes(out), ProbedHashes(movie));
    }
  }
}

TEST_F(ZorlQtRtp, SeededLossClearsExactlyTheFramesThatLostPackets) {
  const std::string movie = EncodedMovie(0, 8);
  if (movie.empty()) GTEST_SKIP() << "ffmpeg or the photos are missing";
  platform::MovieVideoTrack inTrack;
  const std::vector<Bytes> in = Samples(movie, &inTrack);
  ASSERT_EQ(in.size(), 8u);
  const std::string out = File("lossy.mov");
  const auto r = Rtp(movie, out, "--mtu 200 --loss 11,0.08");
  ASSERT_EQ(r.status, 0) << r.err;
  // The tool's report: which samples lost packets, which gave no chunk.
  std::set<size_t> lost, missing;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t n = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "sample %zu:", &n), 1) << line;
    (line.find("no chunk") != std::string::npos ? missing : lost).insert(n);
  }
  ASSERT_FALSE(lost.empty()) << "the seed must lose something";
  ASSERT_LT(lost.size(), in.size()) << "and keep something";
  for (size_t n : missing) EXPECT_TRUE(lost.count(n)) << n;
  platform::MovieVideoTrack outTrack;
  const std::vector<Bytes> got = Samples(out, &outTrack);
  ASSERT_EQ(got.size(), in.size() - missing.size());
  std::vector<size_t> sourceOf;  // output sample -> input sample
  for (size_t n = 0; n < in.size(); ++n)
    if (!missing.count(n)) sourceOf.push_back(n);
  for (size_t k = 0; k < got.size(); ++k) {
    const size_t n = sourceOf[k];
    SCOPED_TRACE("input sample " + std::to_string(n));
    if (lost.count(n)) {
      EXPECT_EQ(got[k], Bytes(in[n].size(), 0));
    } else {
      EXPECT_EQ(got[k], in[n]);
    }
  }
  // A cleared sample is not drawn: its picture is the one before, and the
  // run fails, counting them and naming the first.
  const std::string drawn = File("drawn.yuv");
  const auto d = RunCommand(std::string(ZORL_QT) + " decode " + Quote(out) + " " + Quote(drawn) + " --components " +
                            Quote(ZORL_COMPONENTS));
  size_t cleared = 0, firstCleared = got.size();
  for (size_t k = 0; k < got.size(); ++k)
    if (lost.count(sourceOf[k]) && !missing.count(sourceOf[k]) && cleared++ == 0) firstCleared = k;
  ASSERT_EQ(d.status, cleared ? 1 : 0) << d.err;
  if (cleared) {
    EXPECT_NE(d.err.find(std::to_string(cleared) + " of " + std::to_string(got.size()) +
                         " samples not drawn, the first is sample " + std::to_string(firstCleared)),
              std::string::npos)
        << d.err;
  }
  const Bytes pictures = movie_test::ReadBytes(drawn);
  const size_t picture = 176 * 144 * 2;
  ASSERT_EQ(pictures.size(), got.size() * picture);
  for (size_t k = 1; k < got.size(); ++k) {
    const bool same = std::equal(pictures.begin() + long(k * picture), pictures.begin() + long((k + 1) * picture),
                                 pictures.begin() + long((k - 1) * picture));
    if (lost.count(sourceOf[k])) {
      EXPECT_TRUE(same) << "output sample " << k;
    }
  }
}

TEST_F(ZorlQtRtp, RefusesWhatItCannotSend) {
  const std::string movie = EncodedMovie(0, 2);
  if (movie.empty()) GTEST_SKIP() << "ffmpeg or the photos are missing";
  EXPECT_EQ(Rtp(movie, File("x.mov"), "--loss 1,2").status, 2);
  EXPECT_EQ(Rtp(movie, File("x.mov"), "--mtu 0").status, 2);
  // Not a movie: an error, and no movie left behind.
  const auto damaged = Rtp(File("in.y4m"), File("y.mov"), "");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_FALSE(movie_test::Exists(File("y.mov")));
  // A sample the packetizer refuses (its length prefix runs past its
  // bytes) after the first has begun the movie: an error naming the
  // sample, and nothing at the path.
  platform::MovieVideoTrack track;
  Samples(movie, &track);
  ASSERT_EQ(track.samples.size(), 2u);
  Bytes file = movie_test::ReadBytes(movie);
  const size_t at = size_t(track.samples[1].offset);
  file[at + 3] = 0x7F;
  movie_test::WriteBytes(File("refused.mov"), file);
  const auto refused = Rtp(File("refused.mov"), File("z.mov"), "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("sample 1 not packetized"), std::string::npos) << refused.err;
  EXPECT_FALSE(movie_test::Exists(File("z.mov")));
}

}  // namespace
}  // namespace zorl::test
