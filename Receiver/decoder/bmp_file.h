// Checks a BMP file read into memory before any pixel is touched: only
// uncompressed 24-bit files without a palette, at most 3840 x 2160, whose
// rows (padded to 4 bytes) all lie inside the file are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorl::receiver {

constexpr int32_t kMaxBmpWidth = 3840;
constexpr int32_t kMaxBmpHeight = 2160;

struct BmpPicture {
  int32_t width = 0;
  int32_t height = 0;         // rows (the absolute value of the stored height)
  int32_t pitch = 0;          // bytes per stored row, 3 x width padded to 4
  int64_t pixelOffset = 0;    // offset of the first stored row in the file
  uint32_t fileSizeField = 0; // the header's file-size field
};

// Fills *picture and returns null when the file is one the reader takes,
// else returns the reason it is refused (a fixed text).
const char* CheckBmp24(std::span<const uint8_t> file, BmpPicture* picture);

}  // namespace zorl::receiver
