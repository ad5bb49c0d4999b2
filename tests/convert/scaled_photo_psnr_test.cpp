// Scaling input converters on natural pictures: a 1920x1080 UYVY picture
// made by ffmpeg from a photo is scaled to 720x576 and to 1280x720 by our
// converters and by ffmpeg's own scaler from the same UYVY bytes; the PSNR
// between the two (printed) must show the same picture (for the ratio-class
// forms, which scale the width only, ffmpeg's scale of the top lines), line for line and
// in its colours. A wrong source line, a shifted column grid or swapped
// chroma costs well over ten decibels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/scaled_input.h"
#include "Lib/x86/scaled_input_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/scaled_photo.h"

// Its own names, apart from the files compiled in the same unit.
namespace scaled_photo_psnr_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

constexpr int32_t kSrcW = 1920, kSrcH = 1080;

// ffmpeg's bicubic scale of the raw UYVY picture into planar `pixfmt`,
// optionally of its top `cropH` lines only.
Bytes FfmpegScale(const Bytes& uyvy, int32_t w, int32_t h, const char* pixfmt, int32_t cropH) {
  const fs::path dir = fs::temp_directory_path() / ("zorl_scaled_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.uyvy", out = dir / "out.yuv";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(uyvy.data()), static_cast<std::streamsize>(uyvy.size()));
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s " + std::to_string(kSrcW) +
                          "x" + std::to_string(kSrcH) + " -i '" + in.string() + "' -vf '" +
                          (cropH > 0 ? "crop=" + std::to_string(kSrcW) + ":" + std::to_string(cropH) + ":0:0," : "") +
                          "scale=" + std::to_string(w) +
                          ":" + std::to_string(h) + ":flags=bicubic,format=" + pixfmt + "' -f rawvideo '" +
                          out.string() + "' >/dev/null 2>&1";
  Bytes result;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

struct Target {
  int32_t w, h;
};

struct Form {
  const char* name;
  UYVYToYUV420S_fnt* fn;
  bool is420;
  bool sse2;
  bool cuts;  // scales the width only: a taller source is cut at the bottom
};

TEST(ScaledPhoto, ConvertersAgreeWithFfmpegsScale) {
  if (!zorl::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Form forms[] = {{"C_UYVYToYUV420S", C_UYVYToYUV420S, true, false, false},
                        {"C_UYVYToYUV422S", C_UYVYToYUV422S, false, false, false},
                        {"SSE2_UYVYToYUV420S", SSE2_UYVYToYUV420S, true, true, false},
                        {"SSE2_UYVYToYUV422S", SSE2_UYVYToYUV422S, false, true, false},
                        {"SSE2_UYVYToYUV420S_Ex", SSE2_UYVYToYUV420S_Ex, true, true, true},
                        {"SSE2_UYVYToYUV422S_Ex", SSE2_UYVYToYUV422S_Ex, false, true, true}};
  const bool haveSse2 = (zorl::platform::CpuFeatures() & zorl::platform::kCpuSSE2) != 0;
  int pictures = 0;
  for (const char* photo : {"wood-l.webp", "adwaita-l.webp"}) {
    const Bytes uyvy = zorl::test::ScaledPhoto(photo, kSrcW, kSrcH, "uyvy422", 2);
    if (uyvy.size() != static_cast<size_t>(2 * kSrcW) * kSrcH) continue;
    ++pictures;
    for (Target t : {Target{720, 576}, Target{1280, 720}}) {
      // ffmpeg's scale depends only on the layout and the cut: made once
      // for the forms that share them.
      std::map<std::pair<bool, bool>, Bytes> refs;
      for (const Form& f : forms) {
        if (f.sse2 && !haveSse2) continue;
        SCOPED_TRACE(std::string(photo) + " " + f.name + " to " + std::to_string(t.w) + "x" + std::to_string(t.h));
        auto [made, fresh] = refs.try_emplace({f.is420, f.cuts});
        if (fresh) made->second = FfmpegScale(uyvy, t.w, t.h, f.is420 ? "yuv420p" : "yuv422p", f.cuts ? t.h : 0);
        const Bytes& ref = made->second;
        const size_t ySize = static_cast<size_t>(t.w) * t.h;
        const size_t cSize = static_cast<size_t>(t.w / 2) * (f.is420 ? t.h / 2 : t.h);
        ASSERT_EQ(ref.size(), ySize + 2 * cSize);
        Bytes ours(ref.size(), 0);
        f.fn(uyvy.data(), ours.data(), ours.data() + ySize, ours.data() + ySize + cSize, kSrcW, kSrcH, t.w, t.h,
             2 * kSrcW);
        const double y = Psnr(ours.data(), ref.data(), ySize);
        const double u = Psnr(ours.data() + ySize, ref.data() + ySize, cSize);
        const double v = Psnr(ours.data() + ySize + cSize, ref.data() + ySize + cSize, cSize);
        std::printf("%-16s %-22s %4dx%-4d PSNR Y %.2f dB, U %.2f dB, V %.2f dB\n", photo, f.name, t.w, t.h, y, u, v);
        EXPECT_GT(y, 37.0);
        EXPECT_GT(u, 40.0);
        EXPECT_GT(v, 40.0);
      }
    }
  }
  if (pictures == 0) GTEST_SKIP() << "no photo of " << zorl::test::kGnomePhotoDir;
}

}  // namespace

}  // namespace scaled_photo_psnr_test
