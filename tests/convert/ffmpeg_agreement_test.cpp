// Our converters against ffmpeg, a tool we did not write: packed 4:2:2
// repacks both ways, the 10-bit packing against ffmpeg's v210 encoder, and a
// BMP written from the decoder's output step read back by ffmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/decoder/decompress_frame.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/decoder_instance.h"

// Its own names, apart from the files compiled in the same unit.
namespace ffmpeg_agreement_test {

namespace {

using Bytes = std::vector<uint8_t>;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

class FfmpegTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char tmpl[] = "/tmp/zorl-convert-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static void Write(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Converts a raw picture with ffmpeg; false when ffmpeg fails.
  bool Ffmpeg(const std::string& input, const std::string& output) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + input + " " + output + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  std::string Raw(const char* fmt, int w, int h, const std::string& file) {
    return std::string("-f rawvideo -pix_fmt ") + fmt + " -s " + std::to_string(w) + "x" + std::to_string(h) +
           " -i '" + file + "'";
  }
  std::string RawOut(const char* fmt, const std::string& file) {
    return std::string("-f rawvideo -pix_fmt ") + fmt + " '" + file + "'";
  }

 private:
  std::string dir_;
};

constexpr int kW = 96;
constexpr int kH = 8;

// yuv422p: Y, then U, then V planes.
struct Planar422 {
  Bytes all;
  uint8_t* y() { return all.data(); }
  uint8_t* u() { return all.data() + kW * kH; }
  uint8_t* v() { return all.data() + kW * kH + kW / 2 * kH; }
  Planar422() : all(kW * kH * 2) {}
};

TEST_F(FfmpegTest, PlanarToPackedRepacksAgree) {
  Planar422 p;
  zorl::test::FillRandom(p.all, 31);
  Write(Path("in.yuv"), p.all);
  struct Case {
    const char* fmt;
    YUV422ToYUY2_fn fn;
  };
  for (const Case& k : {Case{"uyvy422", C_YUV422ToUYVY}, Case{"yuyv422", C_YUV422ToYUY2}}) {
    SCOPED_TRACE(k.fmt);
    ASSERT_TRUE(Ffmpeg(Raw("yuv422p", kW, kH, Path("in.yuv")), RawOut(k.fmt, Path("out.raw"))));
    Bytes ours(kW * 2 * kH);
    k.fn(p.y(), p.u(), p.v(), ours.data(), kW, kH, kW, kH, kW * 2);
    EXPECT_EQ(ours, Read(Path("out.raw")));
  }
}

TEST_F(FfmpegTest, PackedToPlanarRepacksAgree) {
  Bytes packed(kW * 2 * kH);
  zorl::test::FillRandom(packed, 32);
  Write(Path("in.raw"), packed);
  struct Case {
    const char* fmt;
    UYVYToYUV422_fn fn;
  };
  for (const Case& k : {Case{"uyvy422", C_UYVYToYUV422}, Case{"yuyv422", C_YUY2ToYUV422}}) {
    SCOPED_TRACE(k.fmt);
    ASSERT_TRUE(Ffmpeg(Raw(k.fmt, kW, kH, Path("in.raw")), RawOut("yuv422p", Path("out.yuv"))));
    Planar422 ours;
    k.fn(packed.data(), ours.y(), ours.u(), ours.v(), kW, kH, kW, kH, kW * 2);
    EXPECT_EQ(ours.all, Read(Path("out.yuv")));
  }
}

TEST_F(FfmpegTest, TenBitPackingAgreesWithTheV210Encoder) {
  Planar422 p;
  zorl::test::FillRandom(p.all, 33);
  // v210 reserves the codes below 4 and above 1019, which ffmpeg clamps:
  // 8-bit samples 1 to 254 stay inside.
  for (uint8_t& s : p.all) s = static_cast<uint8_t>(1 + s % 254);
  // The same samples at 10 bits: 8-bit values times 4, little-endian words.
  Bytes wide(p.all.size() * 2);
  for (size_t i = 0; i < p.all.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(p.all[i] * 4);
    wide[2 * i] = static_cast<uint8_t>(s);
    wide[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  Write(Path("in10.yuv"), wide);
  ASSERT_TRUE(Ffmpeg(Raw("yuv422p10le", kW, kH, Path("in10.yuv")), "-c:v v210 -f rawvideo '" + Path("out.v210") + "'"));
  const int pitch = kW / 6 * 16;  // 96 pixels: whole 128-byte blocks
  Bytes ours(static_cast<size_t>(pitch) * kH);
  C_YUV422ToCrYCbY(p.y(), p.u(), p.v(), ours.data(), kW, kH, kW, kH, pitch);
  EXPECT_EQ(ours, Read(Path("out.v210")));
}

// A bottom-up 24-bit BMP file around the output step's rows.
Bytes BmpFile(const Bytes& rows, int w, int h) {
  const uint32_t pitch = static_cast<uint32_t>(w * 3 + 3) & ~3u;
  Bytes f(54 + pitch * h, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, static_cast<uint32_t>(f.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pitch * h, 4);
  std::memcpy(&f[54], rows.data(), rows.size());
  return f;
}

TEST_F(FfmpegTest, BmpFromTheOutputStepOpensWithTheSamePixels) {
  const int W = 64, H = 48;
  for (int32_t chroma : {kChroma420, kChroma422}) {
    SCOPED_TRACE("chroma " + std::to_string(chroma));
    zorl::test::DecoderInstance d(W, H, chroma);
    ASSERT_TRUE(d.ok());
    const size_t c = static_cast<size_t>(W / 2) * (chroma == kChroma420 ? H / 2 : H);
    zorl::test::FillRandom({d->CurY, static_cast<size_t>(W) * H}, 34);
    zorl::test::FillRandom({d->CurU, c}, 35);
    zorl::test::FillRandom({d->CurV, c}, 36);
    Bytes rows(static_cast<size_t>(W) * 3 * H);
    ASSERT_EQ(CodecVideoOut(CodecVideoOutRequest{d.get(), rows.data(), nullptr, nullptr, W * 3, H, kVideoOutBMP24}), 1);
    Write(Path("out.bmp"), BmpFile(rows, W, H));
    ASSERT_TRUE(Ffmpeg("-i '" + Path("out.bmp") + "'", RawOut("bgr24", Path("out.bgr"))));
    const Bytes read = Read(Path("out.bgr"));
    ASSERT_EQ(read.size(), rows.size());
    // ffmpeg gives the picture top line first; the file stores it last.
    for (int l = 0; l < H; ++l) {
      ASSERT_EQ(0, std::memcmp(&read[static_cast<size_t>(l) * W * 3], &rows[static_cast<size_t>(H - 1 - l) * W * 3],
                               W * 3))
          << "line " << l;
    }
    // And the top-left pixel is the BT.601 conversion of the first samples.
    const int32_t y = 297 * (d->CurY[0] - 16), u = d->CurU[0] - 128, v = d->CurV[0] - 128;
    EXPECT_EQ(read[0], std::clamp((y + 516 * u) >> 8, 0, 255));
    EXPECT_EQ(read[2], std::clamp((y + 408 * v) >> 8, 0, 255));
  }
}

}  // namespace

}  // namespace ffmpeg_agreement_test
