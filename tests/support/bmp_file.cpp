/*
 * Checks the headers field by field, then describes the picture through `out`, which stays
 * untouched on failure. The pixels are not copied: `rows` views the caller's bytes, which must
 * outlive it.
 */
#include "tests/support/bmp_file.h"

#include <cstdlib>

namespace zorl::test {
namespace {

uint32_t Le32(std::span<const uint8_t> b, std::size_t at) {
  // The top byte is widened to unsigned first, since shifting it as a signed int could overflow.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

std::string ParseBmp24(std::span<const uint8_t> file, Bmp24& out) {
  constexpr std::size_t kFileHeader = 14, kInfoHeader = 40;
  if (file.size() < kFileHeader + kInfoHeader) return "shorter than its headers";
  if (file[0] != 'B' || file[1] != 'M') return "no BM signature";
  const uint32_t offset = Le32(file, 10);
  const uint32_t infoSize = Le32(file, 14);
  if (infoSize < kInfoHeader || kFileHeader + infoSize > file.size()) return "bad info header size";
  const int32_t width = static_cast<int32_t>(Le32(file, 18));
  const int32_t height = static_cast<int32_t>(Le32(file, 22));
  if (Le16(file, 26) != 1) return "planes is not 1";
  if (Le16(file, 28) != 24) return "not 24 bits per pixel";
  if (Le32(file, 30) != 0) return "compressed";
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 65535) return "bad size";
  // A negative height marks rows stored top line first; its magnitude is the line count.
  const int64_t lines = std::llabs(static_cast<int64_t>(height));
  if (lines > 65535) return "bad size";
  // Rounds up to a multiple of 4: width 5 gives 15 bytes, stored as 16.
  const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
  // The offset is checked before the subtraction, which would otherwise wrap around.
  if (offset < kFileHeader + infoSize || offset > file.size() ||
      static_cast<uint64_t>(rowBytes * lines) > file.size() - offset) {
    return "pixel data outside the file";
  }
  out.width = width;
  out.height = static_cast<int32_t>(lines);
  out.rowBytes = static_cast<int32_t>(rowBytes);
  out.bottomUp = height > 0;
  out.rows = file.subspan(offset, static_cast<std::size_t>(rowBytes * lines));
  return {};
}

}  // namespace zorl::test
