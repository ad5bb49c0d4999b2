// The standby pictures' BMP check on arbitrary bytes: it never reads outside
// the file, and every row of a file it takes lies inside the file (read
// here whole, so the sanitizer sees any row that does not).
#include <cstddef>
#include <cstdint>
#include <span>

#include "Receiver/decoder/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  zorl::receiver::BmpPicture picture;
  if (zorl::receiver::CheckBmp24(file, &picture) != nullptr) return 0;
  unsigned sum = 0;
  for (int32_t row = 0; row < picture.height; ++row) {
    const uint8_t* p = data + picture.pixelOffset + static_cast<int64_t>(row) * picture.pitch;
    for (int32_t x = 0; x < picture.width * 3; ++x) sum += p[x];
  }
  // Keeps the reads from being left out.
  asm volatile("" : : "r"(sum));
  return 0;
}
