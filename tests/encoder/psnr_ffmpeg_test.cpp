// PSNR of planes and whole pictures against ffmpeg's psnr filter on the same
// raw pictures: photos of Debian's gnome-backgrounds scaled small by ffmpeg,
// with generated distortions, in every chroma layout the measure knows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/picture_quality.h"
#include "tests/support/scaled_photo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
const char* const kPhotoDir = "/usr/share/backgrounds/gnome";
const char* const kPhotos[] = {"wood-l.webp", "pixels-l.webp", "adwaita-l.webp"};

struct Layout {
  int chroma;           // the measure's chroma code
  const char* pixfmt;   // ffmpeg's name of the same layout
  int cw, ch;           // chroma plane size at kWidth x kHeight
};
const Layout kLayouts[] = {
    {0, "yuv420p", kWidth / 2, kHeight / 2},
    {1, "yuv422p", kWidth / 2, kHeight},
    {2, "yuv411p", kWidth / 4, kHeight},
    {3, "yuv444p", kWidth, kHeight},
};

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorl_psnr_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One raw picture in a planar layout: Y, then U, then V.
struct Picture {
  std::vector<uint8_t> bytes;
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u(const Layout&) const { return bytes.data() + kWidth * kHeight; }
  const uint8_t* v(const Layout& l) const { return bytes.data() + kWidth * kHeight + l.cw * l.ch; }
};

// ffmpeg's per-frame figures: psnr_y, psnr_u, psnr_v, psnr_avg.
std::map<std::string, double> FfmpegPsnr(const fs::path& dir, const Layout& l, const Picture& a, const Picture& b) {
  const fs::path fa = dir / "a.yuv", fb = dir / "b.yuv", stats = dir / "stats.log";
  WriteFile(fa, a.bytes);
  WriteFile(fb, b.bytes);
  fs::remove(stats);
  std::ostringstream cmd;
  const std::string input = std::string("-f rawvideo -pix_fmt ") + l.pixfmt + " -video_size " +
                            std::to_string(kWidth) + "x" + std::to_string(kHeight);
  cmd << "ffmpeg -nostdin -v error " << input << " -i '" << fa.string() << "' " << input << " -i '" << fb.string()
      << "' -lavfi \"[0:v][1:v]psnr=stats_file='" << stats.string() << "'\" -f null -";
  std::map<std::string, double> out;
  if (!Run(cmd.str())) return out;
  std::ifstream in(stats);
  std::string field;
  while (in >> field) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = field.substr(0, colon);
    if (key.rfind("psnr_", 0) == 0) out[key] = std::strtod(field.c_str() + colon + 1, nullptr);
  }
  return out;
}

// A photo scaled by ffmpeg into the layout, from the photo cache that the
// test processes share (each case runs in a process of its own, and
// decoding a large photo costs ffmpeg about a second).
bool LoadPhoto(const char* name, const Layout& l, Picture* out) {
  out->bytes = zorl::test::ScaledPhoto(name, kWidth, kHeight, l.pixfmt);
  return out->bytes.size() == static_cast<size_t>(kWidth * kHeight + 2 * l.cw * l.ch);
}

// Distortions: noise of a given amplitude, clipped, on every sample.
Picture Noisy(const Picture& p, int amplitude, uint32_t seed) {
  Picture out = p;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  for (auto& s : out.bytes) s = static_cast<uint8_t>(std::clamp(s + d(rng), 0, 255));
  return out;
}

void ExpectAgreement(const fs::path& dir, const Layout& l, const Picture& a, const Picture& b,
                     const std::string& what) {
  const auto ff = FfmpegPsnr(dir, l, a, b);
  ASSERT_EQ(ff.count("psnr_avg"), 1u) << "ffmpeg's psnr filter gave no figures for " << what;
  // ffmpeg prints two decimals; its figure is off by at most 0.005.
  constexpr double kTolerance = 0.01;
  EXPECT_NEAR(C_PSNR(a.y(), b.y(), kHeight, kWidth), ff.at("psnr_y"), kTolerance) << what << " Y";
  EXPECT_NEAR(C_PSNR(a.u(l), b.u(l), l.ch, l.cw), ff.at("psnr_u"), kTolerance) << what << " U";
  EXPECT_NEAR(C_PSNR(a.v(l), b.v(l), l.ch, l.cw), ff.at("psnr_v"), kTolerance) << what << " V";
  EXPECT_NEAR(C_PSNRYUV(a.y(), b.y(), a.u(l), b.u(l), a.v(l), b.v(l), kWidth, kHeight, l.chroma),
              ff.at("psnr_avg"), kTolerance)
      << what << " picture";
}

class PsnrAgainstFfmpeg : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (./test.sh installs it)";
    ASSERT_FALSE(dir_.path().empty());
  }
  TempDir dir_;
};

TEST_P(PsnrAgainstFfmpeg, NaturalPictures) {
  const Layout& l = GetParam();
  std::vector<std::pair<std::string, Picture>> photos;
  for (const char* name : kPhotos) {
    Picture p;
    if (LoadPhoto(name, l, &p)) photos.emplace_back(name, std::move(p));
  }
  if (photos.size() < 2) GTEST_SKIP() << "photos of gnome-backgrounds not found in " << kPhotoDir;
  for (size_t i = 0; i < photos.size(); ++i) {
    const auto& [name, photo] = photos[i];
    for (int amplitude : {1, 12, 60}) {
      ExpectAgreement(dir_.path(), l, photo, Noisy(photo, amplitude, static_cast<uint32_t>(i * 10 + amplitude)),
                      name + " with noise " + std::to_string(amplitude));
    }
    // Two different photos: a large error.
    ExpectAgreement(dir_.path(), l, photo, photos[(i + 1) % photos.size()].second, name + " against another photo");
  }
}

TEST_P(PsnrAgainstFfmpeg, GeneratedPictures) {
  const Layout& l = GetParam();
  Picture ramp;
  ramp.bytes.resize(kWidth * kHeight + 2 * l.cw * l.ch);
  for (size_t i = 0; i < ramp.bytes.size(); ++i) ramp.bytes[i] = static_cast<uint8_t>((i * 13) ^ (i >> 5));
  // Sparse large errors, and black against white.
  Picture sparse = ramp;
  for (size_t i = 0; i < sparse.bytes.size(); i += 97) sparse.bytes[i] = static_cast<uint8_t>(255 - sparse.bytes[i]);
  ExpectAgreement(dir_.path(), l, ramp, sparse, "sparse errors");
  Picture black = ramp, white = ramp;
  std::fill(black.bytes.begin(), black.bytes.end(), 0);
  std::fill(white.bytes.begin(), white.bytes.end(), 255);
  ExpectAgreement(dir_.path(), l, black, white, "black against white");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PsnrAgainstFfmpeg, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.pixfmt); });

}  // namespace
