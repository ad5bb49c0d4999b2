// A reader of uncompressed 24-bit BMP files for tests: the headers are
// checked against the file's bytes, nothing is read beyond them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zorl::test {

struct Bmp24 {
  int32_t width = 0;
  int32_t height = 0;     // lines of the picture
  int32_t rowBytes = 0;   // stored row pitch (a multiple of 4)
  bool bottomUp = true;   // first stored row is the bottom line
  std::span<const uint8_t> rows;  // height x rowBytes bytes, first stored row first
};

// Fills `out` and returns an empty string, or returns why the bytes are not
// an uncompressed 24-bit BMP.
std::string ParseBmp24(std::span<const uint8_t> file, Bmp24& out);

}  // namespace zorl::test
