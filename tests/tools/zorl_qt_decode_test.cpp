// zorl-qt decode on movies a hostile or careless writer could make: sliced
// samples under descriptions of other sizes, single-picture samples under an
// HD codec type or a second, larger description, damaged samples, and a
// pixel format the codec type's decompressor cannot produce. Nothing is ever
// read or written past a picture (the sanitizer builds run these too), and a
// sample not drawn makes the run fail with their count and the first one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/encoder/compress_frame.h"
#include "tests/platform_movie/movie_test_support.h"
#include "tests/support/encoder_instance.h"
#include "tools/zorl_qt/movie_writer.h"

namespace zorl::test {
namespace {

using movie_test::Quote;
using movie_test::RunCommand;
using Bytes = std::vector<uint8_t>;

constexpr OSType kZC33 = FourCharCode("ZC33");
constexpr OSType kZX33 = FourCharCode("ZX33");
constexpr OSType kZHH3 = FourCharCode("ZHH3");

// Frames of a moving picture by the library's encoder: every one a key
// frame when intra is set.
std::vector<Bytes> Encode(int32_t w, int32_t h, int32_t chroma, int frames, bool intra) {
  EncoderInstance e(w, h, chroma);
  EXPECT_TRUE(e.ok());
  if (!e.ok()) return {};
  e->BitRate = 20000;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  e->BufferSeconds = 1.0f;
  e->DropEnable2 = 0;
  std::vector<Bytes> out;
  const int32_t ch = chroma ? h : h / 2;
  for (int i = 0; i < frames; ++i) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) e->InputY[r * w + c] = uint8_t((c * 3 + r * 2 + 9 * i) & 0xFF);
    std::fill_n(e->InputU, size_t(w / 2) * ch, uint8_t(110 + i));
    std::fill_n(e->InputV, size_t(w / 2) * ch, uint8_t(150 - i));
    EXPECT_EQ(CodecCompress(e.get(), intra || i == 0 ? 0 : 1), 1);
    out.emplace_back(e->OutputBuffer, e->OutputBuffer + e->LastFrameSize);
  }
  return out;
}

// Sliced samples: each slice its own stream, the slices of one picture
// behind the count byte and "ZOR".
std::vector<Bytes> Sliced(int32_t w, const std::vector<int32_t>& heights, int frames) {
  std::vector<std::vector<Bytes>> streams;
  for (int32_t h : heights) streams.push_back(Encode(w, h, 0, frames, true));
  std::vector<Bytes> samples;
  for (int i = 0; i < frames; ++i) {
    Bytes s = {uint8_t(heights.size()), 'Z', 'O', 'R'};
    for (const auto& stream : streams) s.insert(s.end(), stream[i].begin(), stream[i].end());
    samples.push_back(s);
  }
  return samples;
}

struct Sample {
  Bytes bytes;
  OSType type;
  int16_t width, height;  // its description
};

void WriteMovie(const std::string& path, const std::vector<Sample>& samples) {
  tools::VideoMovieWriter movie;
  ASSERT_TRUE(movie.Open(path, samples[0].width, samples[0].height, 25)) << movie.error();
  for (const Sample& s : samples) {
    ImageDescription d{};
    d.idSize = sizeof d;
    d.cType = s.type;
    d.vendor = FourCharCode("DIVE");
    d.width = s.width;
    d.height = s.height;
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    const auto* raw = reinterpret_cast<const uint8_t*>(&d);
    ASSERT_TRUE(movie.Add(s.bytes, 1, true, std::span<const uint8_t>(raw, sizeof d))) << movie.error();
  }
  ASSERT_TRUE(movie.Finish()) << movie.error();
}

std::vector<Sample> Under(const std::vector<Bytes>& frames, OSType type, int16_t w, int16_t h) {
  std::vector<Sample> out;
  for (const Bytes& f : frames) out.push_back({f, type, w, h});
  return out;
}

class ZorlQtDecode : public testing::Test {
 protected:
  movie_test::TempFolder folder_;
  std::string File(const std::string& name) const { return folder_.File(name); }

  movie_test::CommandResult Decode(const std::string& movie, const std::string& out, const char* format) {
    return RunCommand(std::string(ZORL_QT) + " decode " + Quote(movie) + " " + Quote(out) + " --pix-fmt " + format +
                      " --components " + Quote(ZORL_COMPONENTS));
  }
  static void ExpectNoSanitizerReport(const std::string& err) {
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }
};

// Movies whose descriptions change under the samples, or do not match the
// coded pictures: every sample drawn into a picture of its description's
// size, one picture per sample. A description larger than the picture the
// sample codes (and half-size coding does not fill) leaves part of it
// undrawn: the run fails, with the count, both sizes and the first sample.
TEST_F(ZorlQtDecode, DescriptionsLargerThanTheCodedPictureFailTheRun) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    const char* said;  // null: every sample drawn whole
  };
  const std::vector<Bytes> hd = Sliced(1920, {272, 272}, 6);
  const std::vector<Bytes> small = Encode(176, 144, 0, 4, false);
  const std::vector<Bytes> sliced = Sliced(352, {144, 144}, 3);
  std::vector<Sample> doubledThen64 = Under({hd.begin(), hd.begin() + 3}, kZHH3, 1920, 1080);
  for (const Sample& s : Under({hd.begin() + 3, hd.end()}, kZHH3, 1920, 64)) doubledThen64.push_back(s);
  std::vector<Sample> secondLarger = Under({small.begin(), small.begin() + 2}, kZC33, 176, 144);
  for (const Sample& s : Under({small.begin() + 2, small.end()}, kZC33, 352, 288)) secondLarger.push_back(s);
  const Case cases[] = {
      {"line-doubled 1080 lines, then 64", doubledThen64, nullptr},
      {"half-size pictures", Under(small, kZC33, 352, 288), nullptr},
      {"single pictures under a ZHH3 1920x1080 description", Under(small, kZHH3, 1920, 1080),
       "4 of 4 samples drawn only in part (coded 176x144, described 1920x1080), the first is sample 0"},
      {"a second, larger description", secondLarger,
       "2 of 4 samples drawn only in part (coded 176x144, described 352x288), the first is sample 2"},
      {"slices under a taller description", Under(sliced, kZHH3, 352, 576),
       "3 of 3 samples drawn only in part (coded 352x288, described 352x576), the first is sample 0"},
      {"slices under a wider description", Under(sliced, kZHH3, 704, 288),
       "3 of 3 samples drawn only in part (coded 352x288, described 704x288), the first is sample 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string movie = File("hostile.mov"), out = File("pictures.yuyv");
    WriteMovie(movie, k.samples);
    const auto r = Decode(movie, out, "yuvs");
    ExpectNoSanitizerReport(r.err);
    if (k.said == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
    }
    size_t expected = 0;
    for (const Sample& s : k.samples) expected += size_t(s.width) * s.height * 2;
    EXPECT_EQ(movie_test::ReadBytes(out).size(), expected);
  }
}

// Rows wider than a pixel map holds (16,383 bytes): refused before any
// sample is drawn, naming the limit, and nothing is written.
TEST_F(ZorlQtDecode, RowsWiderThanAPixelMapAreRefused) {
  WriteMovie(File("wide.mov"), Under(Encode(176, 144, 0, 2, false), kZC33, 4096, 16));
  const auto r = Decode(File("wide.mov"), File("wide.rgb"), "rgb32");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("32-bit pixel maps take at most 4095 pixels a row; the pictures are 4096 wide"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(movie_test::Exists(File("wide.rgb")));
}

// A movie whose video track holds no samples has nothing to decode: the run
// fails and writes nothing.
TEST_F(ZorlQtDecode, MovieWithoutSamplesFailsTheRun) {
  // A one-sample movie whose sample-size table then counts none.
  WriteMovie(File("one.mov"), Under(Encode(176, 144, 0, 1, true), kZC33, 176, 144));
  Bytes file = movie_test::ReadBytes(File("one.mov"));
  const std::string stsz = "stsz";
  const auto at = std::search(file.begin(), file.end(), stsz.begin(), stsz.end());
  ASSERT_NE(at, file.end());
  std::fill(at + 12, at + 16, uint8_t(0));
  movie_test::WriteBytes(File("empty.mov"), file);
  const auto r = Decode(File("empty.mov"), File("empty.yuyv"), "yuvs");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the video track holds no samples"), std::string::npos) << r.err;
  EXPECT_FALSE(movie_test::Exists(File("empty.yuyv")));
}

// The smallest pictures are whole pictures of the decoder's own size, never
// taken for half-size coding of their description (whose half rounds up to
// the same coded size): the luma comes back close to the encoder's input.
TEST_F(ZorlQtDecode, SmallestPicturesAreDrawnWhole) {
  constexpr int32_t kSide = 16, kFrames = 3;
  WriteMovie(File("small.mov"), Under(Encode(kSide, kSide, 0, kFrames, false), kZC33, kSide, kSide));
  const auto r = Decode(File("small.mov"), File("small.yuyv"), "yuvs");
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = movie_test::ReadBytes(File("small.yuyv"));
  ASSERT_EQ(out.size(), size_t(kFrames) * kSide * kSide * 2);
  double squared = 0;
  for (int i = 0; i < kFrames; ++i)
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const int source = (x * 3 + y * 2 + 9 * i) & 0xFF;  // Encode's luma
        const int d = out[((size_t(i) * kSide + size_t(y)) * kSide + size_t(x)) * 2] - source;
        squared += double(d) * d;
      }
  const double mse = squared / (double(kFrames) * kSide * kSide);
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 30.0);
}

// Samples not drawn fail the run, counted, the first one named; the others
// are still drawn. A first HD sample that cannot set the decoders up is
// followed by Preflight on the next ones.
TEST_F(ZorlQtDecode, SamplesNotDrawnAreCountedAndFailTheRun) {
  const std::vector<Bytes> hd = Sliced(352, {144, 144}, 4);
  const std::vector<Bytes> sd = Encode(176, 144, 0, 4, false);
  std::vector<Bytes> firstDamaged = hd;
  firstDamaged[0][2] = 'X';  // no "ZOR": no slices to set up from
  std::vector<Bytes> thirdDamaged = sd;
  thirdDamaged[2][4] ^= 0xFF;  // no frame header
  struct Case {
    const char* name;
    OSType type;
    int16_t w, h;
    std::vector<Bytes> clean, damaged;
    const char* said;
  };
  const Case cases[] = {
      {"ZHH3, first sample damaged", kZHH3, 352, 288, hd, firstDamaged, "1 of 4 samples not drawn, the first is sample 0"},
      {"ZC33, third sample damaged", kZC33, 176, 144, sd, thirdDamaged, "1 of 4 samples not drawn, the first is sample 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WriteMovie(File("clean.mov"), Under(k.clean, k.type, k.w, k.h));
    WriteMovie(File("damaged.mov"), Under(k.damaged, k.type, k.w, k.h));
    const auto clean = Decode(File("clean.mov"), File("clean.yuyv"), "yuvs");
    ASSERT_EQ(clean.status, 0) << clean.err;
    const auto r = Decode(File("damaged.mov"), File("damaged.yuyv"), "yuvs");
    ExpectNoSanitizerReport(r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
    // One picture per sample; the drawn ones as the clean movie's (all key
    // frames after the damaged one).
    const Bytes a = movie_test::ReadBytes(File("clean.yuyv")), b = movie_test::ReadBytes(File("damaged.yuyv"));
    const size_t picture = size_t(k.w) * k.h * 2;
    ASSERT_EQ(a.size(), 4 * picture);
    ASSERT_EQ(b.size(), 4 * picture);
    const size_t firstDrawn = k.type == kZHH3 ? 1 : 0;
    EXPECT_TRUE(std::equal(a.begin() + long(firstDrawn * picture), a.begin() + long((firstDrawn + 1) * picture),
                           b.begin() + long(firstDrawn * picture)));
    if (k.type == kZHH3) {
      EXPECT_TRUE(std::equal(a.end() - long(picture), a.end(), b.end() - long(picture)));
    }
  }
}

// A 4:2:2 codec type asked for 32-bit pictures: refused before any sample
// is decoded.
TEST_F(ZorlQtDecode, PixelFormatsTheDecompressorCannotProduceAreRefused) {
  WriteMovie(File("zx33.mov"), Under(Encode(176, 144, 1, 2, false), kZX33, 176, 144));
  const auto r = Decode(File("zx33.mov"), File("out.rgb"), "rgb32");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot give as rgb32"), std::string::npos) << r.err;
  EXPECT_TRUE(movie_test::ReadBytes(File("out.rgb")).empty());
  const auto yuvs = Decode(File("zx33.mov"), File("out.yuyv"), "yuvs");
  EXPECT_EQ(yuvs.status, 0) << yuvs.err;
}

// Seeded byte changes anywhere in small movies (boxes, descriptions,
// samples): zorl-qt either decodes or refuses, and never reads or writes
// outside what it was given.
TEST_F(ZorlQtDecode, MutatedMoviesNeverCrash) {
  WriteMovie(File("sd.mov"), Under(Encode(176, 144, 0, 3, false), kZC33, 176, 144));
  WriteMovie(File("hd.mov"), Under(Sliced(176, {64, 80}, 3), kZHH3, 176, 144));
  std::mt19937 rng(73);
  for (const char* base : {"sd.mov", "hd.mov"}) {
    const Bytes original = movie_test::ReadBytes(File(base));
    for (int round = 0; round < 4; ++round) {
      Bytes m = original;
      const int flips = 1 + int(rng() % 6);
      for (int k = 0; k < flips; ++k) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
      movie_test::WriteBytes(File("mutated.mov"), m);
      const auto r = Decode(File("mutated.mov"), File("mutated.out"), "yuvs");
      SCOPED_TRACE(testing::Message() << base << " round " << round);
      ExpectNoSanitizerReport(r.err);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    }
  }
}

}  // namespace
}  // namespace zorl::test
