// Every picture `zorl-qt decode` made of the sliced fixture movies (ZHX3
// and ZHH3, 2 and 4 slices; fixture_movie_decode_test leaves them in
// FIXTURE_MOVIES) against the serial decode of the same slices by linked
// decoders of the HD build: predicted slices included, whose vectors reach
// into their neighbours' bands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/frame_format.h"
#include "tests/components/support/serial_slices.h"
#include "tests/support/length_prefixed_frames.h"

namespace {

using namespace zorl::test;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

struct MovieRow {
  const char* name;
  std::vector<const char*> streams;  // one per slice band, top first
  int32_t chroma;
};

TEST(FixtureMovieSerial, EverySlicedPictureIsTheSerialDecode) {
  const MovieRow rows[] = {
      {"zhx3_2_slices", {"hd2_0.zrs", "hd2_1.zrs"}, 1},
      {"zhx3_4_slices", {"hd4_0.zrs", "hd4_1.zrs", "hd4_2.zrs", "hd4_3.zrs"}, 1},
      {"zhh3_2_slices", {"hd420_2_0.zrs", "hd420_2_1.zrs"}, 0},
      {"zhh3_4_slices", {"hd420_4_0.zrs", "hd420_4_1.zrs", "hd420_4_2.zrs", "hd420_4_3.zrs"}, 0},
  };
  constexpr int32_t kWidth = 1920, kHeight = 1080, kRowBytes = kWidth * 2;
  for (const MovieRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string pictures = std::string(FIXTURE_MOVIES) + "/" + row.name + ".uyvy";
    if (!Exists(pictures)) GTEST_SKIP() << pictures << " missing (left by fixture_movie_decode_test)";
    SlicedStream s;
    s.width = kWidth;
    for (const char* name : row.streams) {
      const std::vector<Frame> frames = SplitFrames(ReadFile(std::string(RECORDING_FIXTURES) + "/" + name));
      ASSERT_FALSE(frames.empty()) << name;
      // The slice's coded size from its first frame's header.
      int32_t type = 0, w = 0, h = 0, flag = 0;
      ASSERT_GT(CodecReadHeader(std::span<const uint8_t>(frames[0]).subspan(4), &type, &w, &h, &flag), 0) << name;
      ASSERT_EQ(w, kWidth) << name;
      s.heights.push_back(h);
      if (s.slices.empty()) s.slices.resize(frames.size());
      ASSERT_EQ(frames.size(), s.slices.size()) << name;
      for (size_t n = 0; n < frames.size(); ++n) s.slices[n].push_back(frames[n]);
    }
    // Some predicted pictures, or this proves no more than the key pictures.
    bool predicted = false;
    for (const auto& sample : s.slices)
      for (const Frame& f : sample) predicted |= f.size() > 6 && (f[6] >> 6) != 0;
    EXPECT_TRUE(predicted) << "every slice of every picture is a key frame";

    const Bytes got = ReadFile(pictures);
    const size_t count = s.slices.size();
    ASSERT_EQ(got.size() % count, 0u);
    const size_t picture = got.size() / count;
    ASSERT_GE(picture, size_t(kRowBytes) * kHeight);
    const auto expected = SerialPictures(s, row.chroma, kVideoOutUYVY, kHeight, kRowBytes, kHeight);
    ASSERT_EQ(expected.size(), count);
    for (size_t n = 0; n < count; ++n) {
      const auto at = got.begin() + std::ptrdiff_t(n * picture);
      int32_t firstBad = kHeight;
      for (int32_t r = 0; r < kHeight && firstBad == kHeight; ++r)
        if (!std::equal(at + ptrdiff_t(r) * kRowBytes, at + ptrdiff_t(r + 1) * kRowBytes,
                        expected[n].begin() + ptrdiff_t(r) * kRowBytes))
          firstBad = r;
      EXPECT_EQ(firstBad, kHeight) << "picture " << n << ": first differing row";
    }
  }
}

}  // namespace
