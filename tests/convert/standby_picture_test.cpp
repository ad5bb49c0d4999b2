// The receiver's standby-picture road: a BMP that ffmpeg writes (720 x 576,
// bgr24) goes through the BMP input converter and the planar rescaler to the
// HD and UHD output sizes, into planes that end on guard pages. A flat
// colour must stay exactly flat; a photo is compared with ffmpeg's own
// bicubic scale of the same file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/bmp_file.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/scaled_photo.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::GuardBuffer;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

constexpr int32_t kSrcW = 720, kSrcH = 576;

struct Format {
  const char* name;     // ffmpeg's pixel format
  bool is420;
  int32_t ChromaLines(int32_t h) const { return is420 ? h / 2 : h; }
};
constexpr Format k420{"yuv420p", true}, k422{"yuv422p", false};

struct Picture {
  int32_t w, h;
  std::unique_ptr<GuardBuffer> y, u, v;
  Picture(int32_t width, int32_t height, const Format& f)
      : w(width), h(height), y(new GuardBuffer(static_cast<size_t>(width) * height)),
        u(new GuardBuffer(static_cast<size_t>(width / 2) * f.ChromaLines(height))),
        v(new GuardBuffer(static_cast<size_t>(width / 2) * f.ChromaLines(height))) {}
  GuardBuffer& Plane(int i) { return i == 0 ? *y : i == 1 ? *u : *v; }
};

class StandbyPicture : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char tmpl[] = "/tmp/zorl-standby-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  bool Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " > /dev/null 2>&1").c_str()) ==
           0;
  }
  // A 720 x 576 bgr24 BMP of ffmpeg's making from `input` (ffmpeg input
  // arguments).
  std::string MakeBmp(const std::string& input) {
    const std::string bmp = Path("standby.bmp");
    if (!Ffmpeg(input + " -frames:v 1 -vf scale=720:576 -pix_fmt bgr24 '" + bmp + "'")) return {};
    return bmp;
  }

  // The file through the BMP input converter into planes of its own size.
  void Load(const Bytes& file, const Format& f, Picture& out) {
    zorl::test::Bmp24 bmp;
    ASSERT_EQ(zorl::test::ParseBmp24(file, bmp), "");
    ASSERT_EQ(bmp.width, kSrcW);
    ASSERT_EQ(bmp.height, kSrcH);
    ASSERT_TRUE(bmp.bottomUp);
    auto convert = f.is420 ? BMP24ToYUV420 : BMP24ToYUV422;
    convert(bmp.rows.data(), out.y->data(), out.u->data(), out.v->data(), kSrcW, kSrcH, kSrcW, kSrcH, bmp.rowBytes);
  }

  static void Rescale(const Format& f, Picture& src, Picture& dst) {
    auto rescale = f.is420 ? YUV420ToYUV420H : YUV422ToYUV422H;
    rescale(src.y->data(), src.u->data(), src.v->data(), dst.y->data(), dst.u->data(), dst.v->data(), src.w, src.h,
            dst.w, dst.h, src.w);
  }

  std::string dir_;
};

struct OutputSize {
  int32_t w, h;
};
constexpr OutputSize kSizes[] = {{1920, 1080}, {3840, 2160}};

TEST_F(StandbyPicture, FlatColourStaysFlatAtEveryOutputSize) {
  const std::string bmp = MakeBmp("-f lavfi -i color=c=0x3080C0:s=720x576");
  ASSERT_FALSE(bmp.empty());
  const Bytes file = Read(bmp);
  for (const Format* f : {&k420, &k422}) {
    SCOPED_TRACE(f->name);
    Picture src(kSrcW, kSrcH, *f);
    Load(file, *f, src);
    const uint8_t colour[3] = {src.y->data()[0], src.u->data()[0], src.v->data()[0]};
    // ffmpeg converts the same pixels to nearly the same values.
    ASSERT_TRUE(Ffmpeg("-i '" + bmp + "' -pix_fmt " + f->name + " -f rawvideo '" + Path("flat.yuv") + "'"));
    const Bytes theirs = Read(Path("flat.yuv"));
    ASSERT_EQ(theirs.size(), static_cast<size_t>(kSrcW) * kSrcH * (f->is420 ? 3 : 4) / 2);
    EXPECT_NEAR(colour[0], theirs[0], 2);
    EXPECT_NEAR(colour[1], theirs[static_cast<size_t>(kSrcW) * kSrcH], 2);
    for (const OutputSize& size : kSizes) {
      Picture dst(size.w, size.h, *f);
      Rescale(*f, src, dst);
      for (int p = 0; p < 3; ++p) {
        const GuardBuffer& plane = dst.Plane(p);
        for (size_t i = 0; i < plane.size(); ++i) {
          ASSERT_EQ(dst.Plane(p).data()[i], colour[p]) << size.w << "x" << size.h << " plane " << p << " byte " << i;
        }
      }
    }
  }
}

// Against ffmpeg's bicubic scale of the same BMP. Our rescaler picks the
// nearest line and, this wide, the nearest sample, where ffmpeg filters
// both ways, so single samples at edges differ by much; what is bounded is
// the whole picture: a mean absolute difference under 5 levels (luma) and
// 2 (chroma), and a PSNR above 29 dB (ffmpeg 5.1 on the wood photo gives 3.3, 0.9
// and 32 dB).
TEST_F(StandbyPicture, PhotoAgreesWithFfmpegsBicubicScale) {
  const std::string photo = std::string(zorl::test::kGnomePhotoDir) + "/wood-l.webp";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " is missing (package gnome-backgrounds)";
  const std::string bmp = MakeBmp("-i '" + photo + "'");
  ASSERT_FALSE(bmp.empty());
  const Bytes file = Read(bmp);
  for (const Format* f : {&k420, &k422}) {
    Picture src(kSrcW, kSrcH, *f);
    Load(file, *f, src);
    for (const OutputSize& size : kSizes) {
      SCOPED_TRACE(std::string(f->name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      Picture dst(size.w, size.h, *f);
      Rescale(*f, src, dst);
      const std::string out = Path("bicubic.yuv");
      ASSERT_TRUE(Ffmpeg("-i '" + bmp + "' -vf scale=" + std::to_string(size.w) + ":" + std::to_string(size.h) +
                         ":flags=bicubic -pix_fmt " + f->name + " -f rawvideo '" + out + "'"));
      const Bytes theirs = Read(out);
      size_t at = 0;
      for (int p = 0; p < 3; ++p) {
        const GuardBuffer& ours = dst.Plane(p);
        ASSERT_LE(at + ours.size(), theirs.size());
        double abs = 0, sq = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
          const double d = static_cast<double>(dst.Plane(p).data()[i]) - theirs[at + i];
          abs += std::fabs(d);
          sq += d * d;
        }
        at += ours.size();
        const double mad = abs / ours.size();
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sq / ours.size(), 1e-9));
        EXPECT_LT(mad, p == 0 ? 5.0 : 2.0) << "plane " << p;
        EXPECT_GT(psnr, 29.0) << "plane " << p;
        std::printf("%s %dx%d plane %d: mean |difference| %.2f, PSNR %.1f dB\n", f->name, size.w, size.h, p, mad,
                    psnr);
      }
      EXPECT_EQ(at, theirs.size());
    }
  }
}

// Bad files are refused by the reader, never read beyond their bytes.
TEST(Bmp24Reader, RefusesWhatIsNotAWholeUncompressedPicture) {
  Bytes good(54 + 4 * 2 * 3 + 4, 0);  // 2 x 2 pixels, rows padded to 8 bytes
  good.resize(54 + 16);
  auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  good[0] = 'B';
  good[1] = 'M';
  put32(good, 10, 54);
  put32(good, 14, 40);
  put32(good, 18, 2);
  put32(good, 22, 2);
  good[26] = 1;
  good[28] = 24;
  zorl::test::Bmp24 bmp;
  ASSERT_EQ(zorl::test::ParseBmp24(good, bmp), "");
  EXPECT_EQ(bmp.rowBytes, 8);
  struct Bad {
    const char* what;
    size_t at;
    uint32_t value;
  };
  for (const Bad& b : {Bad{"height past the data", 22, 3}, Bad{"offset past the file", 10, 1000},
                       Bad{"32 bits", 28, 32}, Bad{"compressed", 30, 1}, Bad{"no width", 18, 0},
                       Bad{"huge width", 18, 0x7fffffff}}) {
    Bytes f = good;
    put32(f, b.at, b.value);
    EXPECT_NE(zorl::test::ParseBmp24(f, bmp), "") << b.what;
  }
  EXPECT_NE(zorl::test::ParseBmp24(std::span<const uint8_t>(good).first(40), bmp), "") << "truncated header";
}

}  // namespace
