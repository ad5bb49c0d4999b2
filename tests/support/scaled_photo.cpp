#include "tests/support/scaled_photo.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zorl::test {

namespace fs = std::filesystem;

const char* const kGnomePhotoDir = "/usr/share/backgrounds/gnome";
const std::vector<std::string> kGnomePhotos = {"wood-l.webp", "pixels-l.webp", "adwaita-l.webp", "truchet-l.webp"};

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

namespace {

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Decoding a large photo costs ffmpeg about a second, and the same request
// comes from many test processes (every configuration, the portable reruns,
// the sanitizer builds): the pictures are kept in a cache folder shared by
// them, each file put in place by a rename so that no reader sees half a one.
std::vector<uint8_t> ScaledPhoto(const std::string& name, int32_t w, int32_t h, const std::string& pixfmt,
                                 int32_t zoom, int32_t shift_x) {
  const fs::path src = fs::path(kGnomePhotoDir) / name;
  if (!fs::exists(src) || w <= 0 || h <= 0 || zoom < 1) return {};
  std::error_code ec;
  const fs::path cache = fs::temp_directory_path() / "zorl_photo_cache";
  fs::create_directories(cache, ec);
  std::ostringstream key;
  key << name << "_" << w << "x" << h << "_" << pixfmt << "_z" << zoom << "_s" << shift_x << ".raw";
  const fs::path cached = cache / key.str();
  if (fs::exists(cached, ec)) {
    std::vector<uint8_t> bytes = ReadAll(cached);
    if (!bytes.empty()) return bytes;
  }
  std::string pattern = (fs::temp_directory_path() / "zorl_photo_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path dir = pattern;
  const fs::path raw = dir / "photo.yuv";
  std::ostringstream filter;
  if (zoom > 1) filter << "crop=iw/" << zoom << ":ih/" << zoom << ":(iw-iw/" << zoom << ")/2+" << shift_x << ":(ih-ih/" << zoom << ")/2,";
  filter << "scale=" << w << ":" << h << ",format=" << pixfmt;
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -i '" << src.string() << "' -frames:v 1 -vf '" << filter.str()
      << "' -f rawvideo '" << raw.string() << "' >/dev/null 2>&1";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.str().c_str()) == 0) {
    bytes = ReadAll(raw);
    if (!bytes.empty()) {
      const fs::path staged = cache / (key.str() + "." + dir.filename().string());
      fs::rename(raw, staged, ec);
      if (!ec) fs::rename(staged, cached, ec);
      if (ec) fs::remove(staged, ec);
    }
  }
  fs::remove_all(dir, ec);
  return bytes;
}

}  // namespace zorl::test
