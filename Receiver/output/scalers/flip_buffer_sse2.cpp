// SSE2 transpose: whole 16 x 16 tiles in registers (interleaving by 8, 16,
// 32 and 64 bits); tiles cut by the block's edges go through a tile on the
// stack, of which only the bytes inside the block reach the destination.
#include <emmintrin.h>

#include <cstring>

#include "Receiver/output/scalers/flip_buffer.h"

namespace {

void Transpose16(__m128i r[16]) {
  __m128i a[16], b[16];
  // Bytes: a[2j] holds columns 0-7, a[2j + 1] columns 8-15 of rows 2j, 2j + 1.
  for (int j = 0; j < 8; ++j) {
    a[2 * j] = _mm_unpacklo_epi8(r[2 * j], r[2 * j + 1]);
    a[2 * j + 1] = _mm_unpackhi_epi8(r[2 * j], r[2 * j + 1]);
  }
  // 16-bit units: b[4k + c] holds columns 4c..4c+3 of rows 4k..4k+3.
  for (int k = 0; k < 4; ++k) {
    for (int h = 0; h < 2; ++h) {
      const __m128i p = a[4 * k + h], q = a[4 * k + 2 + h];
      b[4 * k + 2 * h] = _mm_unpacklo_epi16(p, q);
      b[4 * k + 2 * h + 1] = _mm_unpackhi_epi16(p, q);
    }
  }
  // 32-bit units: a[8m + 2c + e] holds columns 4c + 2e, 4c + 2e + 1 of rows 8m..8m+7.
  for (int m = 0; m < 2; ++m) {
    for (int c = 0; c < 4; ++c) {
      const __m128i p = b[8 * m + c], q = b[8 * m + 4 + c];
      a[8 * m + 2 * c] = _mm_unpacklo_epi32(p, q);
      a[8 * m + 2 * c + 1] = _mm_unpackhi_epi32(p, q);
    }
  }
  // 64-bit units: column 2p from the low halves, 2p + 1 from the high ones.
  for (int p = 0; p < 8; ++p) {
    r[2 * p] = _mm_unpacklo_epi64(a[p], a[8 + p]);
    r[2 * p + 1] = _mm_unpackhi_epi64(a[p], a[8 + p]);
  }
}

void FullTile(uint8_t* dst, const uint8_t* src, int64_t dstPitch, int64_t srcPitch) {
  __m128i r[16];
  for (int y = 0; y < 16; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * srcPitch));
  Transpose16(r);
  for (int x = 0; x < 16; ++x) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * dstPitch), r[x]);
}

void PartTile(uint8_t* dst, const uint8_t* src, int64_t dstPitch, int64_t srcPitch, int w, int h) {
  alignas(16) uint8_t tile[16][16] = {};
  for (int y = 0; y < h; ++y) std::memcpy(tile[y], src + y * srcPitch, static_cast<size_t>(w));
  __m128i r[16];
  for (int y = 0; y < 16; ++y) r[y] = _mm_load_si128(reinterpret_cast<const __m128i*>(tile[y]));
  Transpose16(r);
  for (int x = 0; x < 16; ++x) _mm_store_si128(reinterpret_cast<__m128i*>(tile[x]), r[x]);
  for (int x = 0; x < w; ++x) std::memcpy(dst + x * dstPitch, tile[x], static_cast<size_t>(h));
}

}  // namespace

void SSE2_FlipBuffer(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                     int32_t srcPitch) {
  if (width <= 0 || height <= 0) return;
  for (int32_t y0 = 0; y0 < height; y0 += 16) {
    const int h = height - y0 < 16 ? height - y0 : 16;
    for (int32_t x0 = 0; x0 < width; x0 += 16) {
      const int w = width - x0 < 16 ? width - x0 : 16;
      uint8_t* d = dst + static_cast<int64_t>(x0) * dstPitch + y0;
      const uint8_t* s = src + static_cast<int64_t>(y0) * srcPitch + x0;
      if (w == 16 && h == 16) {
        FullTile(d, s, dstPitch, srcPitch);
      } else {
        PartTile(d, s, dstPitch, srcPitch, w, h);
      }
    }
  }
}
