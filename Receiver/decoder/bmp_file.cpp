/*
 * Reads the little-endian header fields of a BMP and runs them through a fixed order of checks.
 * Earlier checks make later reads and subtractions valid, so the order matters. The picture is
 * written only after the last check, so a refusal leaves the caller's struct unchanged.
 */
#include "Receiver/decoder/bmp_file.h"

#include <cstdlib>

namespace zorl::receiver {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderMinBytes = 40;

// Does no bounds check: the caller must have made sure that at + 3 lies inside b.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

const char* CheckBmp24(std::span<const uint8_t> file, BmpPicture* picture) {
  if (file.size() < kFileHeaderBytes + kInfoHeaderMinBytes) return "shorter than its headers";
  if (file[0] != 'B' || file[1] != 'M') return "no BMP signature";
  const uint32_t fileSize = Le32(file, 2);
  if (fileSize > file.size()) return "file-size field past the end of the file";
  // The bytes the file claims (all of them when the field is left 0).
  const std::span<const uint8_t> bytes = fileSize == 0 ? file : file.first(fileSize);
  if (bytes.size() < kFileHeaderBytes + kInfoHeaderMinBytes) return "shorter than its headers";
  const uint32_t dataOffset = Le32(bytes, 10);
  const uint32_t infoSize = Le32(bytes, 14);
  // The subtraction cannot wrap, because at least 54 bytes are known to be present here.
  if (infoSize < kInfoHeaderMinBytes || infoSize > bytes.size() - kFileHeaderBytes) return "bad information header";
  const int32_t width = static_cast<int32_t>(Le32(bytes, 18));
  const int32_t storedHeight = static_cast<int32_t>(Le32(bytes, 22));
  const uint16_t bits = Le16(bytes, 28);
  const uint32_t compression = Le32(bytes, 30);
  const uint32_t paletteColours = Le32(bytes, 46);
  if (bits != 24) return "not 24 bits a pixel";
  if (compression != 0) return "compressed";
  if (paletteColours != 0) return "has a palette";
  // INT32_MIN is refused because its absolute value does not fit in int32_t.
  if (width <= 0 || storedHeight == 0 || storedHeight == INT32_MIN) return "empty picture";
  const int32_t height = std::abs(storedHeight);
  if (width > kMaxBmpWidth || height > kMaxBmpHeight) return "larger than 3840 x 2160";
  if (dataOffset < kFileHeaderBytes + infoSize) return "pixel data inside the headers";
  // Rounds up to a multiple of 4: width 5 gives 15 bytes, and 18 & ~3 is 16.
  const int64_t pitch = (int64_t{width} * 3 + 3) & ~int64_t{3};
  // Summed in 64 bits, since dataOffset can be close to the 32-bit limit.
  if (int64_t{dataOffset} + pitch * height > static_cast<int64_t>(bytes.size())) return "rows past the end of the file";
  picture->width = width;
  picture->height = height;
  picture->pitch = static_cast<int32_t>(pitch);
  picture->pixelOffset = dataOffset;
  picture->fileSizeField = fileSize;
  return nullptr;
}

}  // namespace zorl::receiver
