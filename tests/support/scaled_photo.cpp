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

std::vector<uint8_t> ScaledPhoto(const std::string& name, int32_t w, int32_t h, const std::string& pixfmt,
                                 int32_t zoom, int32_t shift_x) {
  const fs::path src = fs::path(kGnomePhotoDir) / name;
  if (!fs::exists(src) || w <= 0 || h <= 0 || zoom < 1) return {};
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
    std::ifstream in(raw, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return bytes;
}

}  // namespace zorl::test
