// A natural 720 x 576 picture scaled to 1920 x 1080 by each path of the
// scale-up stays close to ffmpeg's bicubic scaling of the same picture. Not
// a reference: the paths interpolate differently; the bound catches swapped
// planes, wrong phases and shifted rows, which cost far more.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scale_up/kernel_scale_up.h"
#include "Receiver/output/scale_up/ratio_scale_up.h"
#include "tests/support/scaled_photo.h"

namespace zorl::output {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ffmpeg's bicubic scaling of a raw planar picture.
Bytes FfmpegScale(const Bytes& raw, int w, int h, int W, int H, const char* pixfmt) {
  std::string pattern = (fs::temp_directory_path() / "zorl_scale_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path dir = pattern, in = dir / "in.yuv", out = dir / "out.yuv";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " << pixfmt << " -s " << w << "x" << h << " -i '"
      << in.string() << "' -vf scale=" << W << ":" << H << ":flags=bicubic -f rawvideo -pix_fmt " << pixfmt << " '"
      << out.string() << "' >/dev/null 2>&1";
  Bytes bytes;
  if (std::system(cmd.str().c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return bytes;
}

// PSNR of a w x h window of two planes (pitches given).
double Psnr(const uint8_t* a, int pa, const uint8_t* b, int pb, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = static_cast<double>(a[y * pa + x]) - static_cast<double>(b[y * pb + x]);
      se += d * d;
    }
  }
  const double mse = se / (double(w) * h);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Layout {
  int W, H, is422;
  size_t Luma() const { return size_t(W) * H; }
  size_t Chroma() const { return size_t(W / 2) * (is422 ? H : H / 2); }
  size_t Total() const { return Luma() + 2 * Chroma(); }
};

class NaturalScaleTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    is422_ = GetParam();
    // One photo for both formats: 4:2:0 averages the 4:2:2 chroma rows.
    static const Bytes photo422 = test::ScaledPhoto(test::kGnomePhotos[0], 720, 576, "yuv422p");
    if (photo422.empty()) GTEST_SKIP() << "no photo under " << test::kGnomePhotoDir;
    ASSERT_EQ(photo422.size(), (Layout{720, 576, 1}.Total()));
    photo_ = photo422;
    if (!is422_) {
      const Layout l422{720, 576, 1}, l420{720, 576, 0};
      photo_.resize(l420.Total());
      for (int p = 0; p < 2; ++p) {
        const uint8_t* in = photo422.data() + l422.Luma() + p * l422.Chroma();
        uint8_t* out = photo_.data() + l420.Luma() + p * l420.Chroma();
        for (int y = 0; y < 288; ++y) {
          for (int x = 0; x < 360; ++x) out[y * 360 + x] = static_cast<uint8_t>((in[2 * y * 360 + x] + in[(2 * y + 1) * 360 + x] + 1) >> 1);
        }
      }
    }
  }
  void TearDown() override { receiver::DefaultWide = 0; }
  const char* Fmt() const { return is422_ ? "yuv422p" : "yuv420p"; }

  // Each plane's PSNR against ffmpeg's scaling to the active width, over
  // the active area (bar columns left out).
  void ExpectClose(const Bytes& ours, const Bytes& theirs, Layout slot, int activeW, int bar, double bound,
                   const char* path) {
    ASSERT_FALSE(theirs.empty()) << "ffmpeg failed";
    const Layout act{activeW, slot.H, is422_};
    const uint8_t* o = ours.data();
    const uint8_t* t = theirs.data();
    const int ch = is422_ ? slot.H : slot.H / 2;
    const double y = Psnr(o + bar, slot.W, t, activeW, activeW, slot.H);
    const double u = Psnr(o + slot.Luma() + bar / 2, slot.W / 2, t + act.Luma(), activeW / 2, activeW / 2, ch);
    const double v = Psnr(o + slot.Luma() + slot.Chroma() + bar / 2, slot.W / 2, t + act.Luma() + act.Chroma(),
                          activeW / 2, activeW / 2, ch);
    EXPECT_GT(y, bound) << path << " luma";
    // Chroma is smoother than luma: a swapped or shifted plane shows at once.
    EXPECT_GT(u, bound + 8) << path << " U";
    EXPECT_GT(v, bound + 8) << path << " V";
    std::printf("%s %s: PSNR Y %.1f U %.1f V %.1f dB\n", path, Fmt(), y, u, v);
  }

  int is422_ = 0;
  Bytes photo_;
};

TEST_P(NaturalScaleTest, EachPathStaysNearBicubic) {
  const Layout src{720, 576, is422_}, slot{1920, 1080, is422_};
  const uint8_t* sY = photo_.data();
  const uint8_t* sU = sY + src.Luma();
  const uint8_t* sV = sU + src.Chroma();
  auto planes = [&](Bytes& b) {
    return std::array<uint8_t*, 3>{b.data(), b.data() + slot.Luma(), b.data() + slot.Luma() + slot.Chroma()};
  };
  const Bytes full = FfmpegScale(photo_, 720, 576, 1920, 1080, Fmt());
  {
    // Wide source: field by field to 1080 lines, cubic 720 -> 1920.
    receiver::DefaultWide = 1;
    RatioScaler scaler;
    Bytes out(slot.Total());
    auto d = planes(out);
    ASSERT_EQ(scaler.Super_Scale_Up(d[0], d[1], d[2], 1920, 1080, sY, sU, sV, 720, 576, is422_), 1);
    ExpectClose(out, full, slot, 1920, 0, 34.0, "ratio, wide");
  }
  {
    // 4:3 source: the active 1440 columns between bars of 240.
    receiver::DefaultWide = 0;
    RatioScaler scaler;
    Bytes out(slot.Total());
    auto d = planes(out);
    ASSERT_EQ(scaler.Super_Scale_Up(d[0], d[1], d[2], 1920, 1080, sY, sU, sV, 720, 576, is422_), 1);
    ExpectClose(out, FfmpegScale(photo_, 720, 576, 1440, 1080, Fmt()), slot, 1440, 240, 34.0, "ratio, bars");
  }
  if (!is422_) {
    // Kernel scale-up: nearest rows in 4:2:0 (4:2:2 keeps rows for rows,
    // the top of the picture, which its row-rule tests cover).
    KernelScaler scaler;
    Bytes out(slot.Total());
    auto d = planes(out);
    scaler.YUV_Scale_Up(sY, sU, sV, d[0], d[1], d[2], 1920, 1080, 720, 576, 720, is422_);
    ExpectClose(out, full, slot, 1920, 0, 34.0, "kernel");
  }
}

INSTANTIATE_TEST_SUITE_P(ChromaFormats, NaturalScaleTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("yuv422") : std::string("yuv420"); });

}  // namespace
}  // namespace zorl::output
