// Field sum/difference split and field interleaving (see wave_split.h).
#include "Lib/filters/wave_split.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "Lib/common/lookup_tables.h"

namespace {

inline std::ptrdiff_t At(int32_t row, int32_t stride) { return static_cast<std::ptrdiff_t>(row) * stride; }

}  // namespace

// Top half: rounded mean of the two rows i and i + rows / 2; bottom half:
// their halved difference centred on 128. With an odd row count the halves
// meet on the middle row, which the later pair decides.
void C_MakeWave(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows) {
  if (width <= 0 || rows <= 0) return;
  const int32_t half = rows / 2;
  for (int32_t i = 0; i < (rows + 1) / 2; ++i) {
    const uint8_t* a = src + At(i, width);
    const uint8_t* b = src + At(i + half, width);
    uint8_t* mean = dst + At(i, width);
    uint8_t* diff = dst + At(i + half, width);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t av = a[x], bv = b[x];
      mean[x] = static_cast<uint8_t>((av + bv + 1) >> 1);
      diff[x] = static_cast<uint8_t>(((av - bv) >> 1) + 128);
    }
  }
}

// Rows come back as s + d - 128 and s - d + 128, clamped; the second half
// starts width * (rows / 2) samples into dst and advances by dstStride.
void C_InverseWave(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstStride, int32_t rows) {
  const int32_t half = rows / 2;
  if (half < 1 || width < 1) return;
  uint8_t* second = dst + static_cast<std::ptrdiff_t>(width) * half;
  for (int32_t i = 0; i < half; ++i) {
    const uint8_t* s = src + At(i, width);
    const uint8_t* d = src + At(i + half, width);
    uint8_t* top = dst + At(i, dstStride);
    uint8_t* bottom = second + At(i, dstStride);
    for (int32_t x = 0; x < width; ++x) {
      top[x] = CLIP_BYTE[384 + s[x] + d[x]];
      bottom[x] = CLIP_BYTE[640 + s[x] - d[x]];
    }
  }
}

void C_Interlace(uint8_t* plane, int32_t width, int32_t rows) {
  const int32_t half = rows / 2;
  if (width <= 0 || half <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width);
  std::vector<uint8_t> saved(plane + At(half, width), plane + At(2 * half, width));
  // From the bottom up, so that every top-half row is read before a moved
  // row lands on it.
  for (int32_t k = half - 1; k >= 0; --k) {
    std::memmove(plane + At(2 * k, width), plane + At(k, width), rowBytes);
    std::memcpy(plane + At(2 * k + 1, width), saved.data() + At(k, width), rowBytes);
  }
}

void C_Deinterlace(uint8_t* plane, int32_t width, int32_t rows, uint8_t* scratch) {
  const int32_t half = rows / 2;
  if (width <= 0 || half <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width);
  for (int32_t i = 0; i < half; ++i) {
    std::memmove(plane + At(i, width), plane + At(2 * i, width), rowBytes);
    std::memcpy(scratch + At(i, width), plane + At(2 * i + 1, width), rowBytes);
  }
  std::memcpy(plane + At(half, width), scratch, rowBytes * static_cast<std::size_t>(half));
}
