/*
 * Converts planar YUV pictures into the interleaved pixel layouts a compressor takes as its
 * source. MakeSourcePicture walks the lines, finds the chroma row for each, and either interleaves
 * the bytes unchanged or computes RGB. The other functions give the format codes, pixel sizes and
 * row limit that go with it.
 */
#include "tools/zorl_qt/source_pictures.h"

#include <algorithm>

namespace zorl::tools {

namespace {

constexpr OSType kYuvs = FourCharCode("yuvs");
constexpr OSType k2vuy = FourCharCode("2vuy");

// Clamps before narrowing; a plain cast would turn 256 into 0.
uint8_t Clip(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

bool ParseSourcePixelFormat(const std::string& text, OSType* format) {
  if (text == "yuvs") *format = kYuvs;
  else if (text == "2vuy") *format = k2vuy;
  else if (text == "rgb32") *format = 32;
  else return false;
  return true;
}

int32_t SourceBytesPerPixel(OSType format) { return format == kYuvs || format == k2vuy ? 2 : 4; }

std::vector<uint8_t> MakeSourcePicture(const PictureFormat& f, std::span<const uint8_t> planar, OSType pixelFormat) {
  // The exact size check keeps the plane pointers below inside the input. An empty result is the
  // sign of failure.
  if (f.width <= 0 || f.height <= 0 || f.layout != RawLayout::kPlanar || planar.size() != f.FrameBytes()) return {};
  const bool packed = pixelFormat == kYuvs || pixelFormat == k2vuy;
  // Packed formats share one U and V between two pixels, so an odd last pixel would have no
  // partner.
  if (packed && f.width % 2 != 0) return {};
  const size_t w = size_t(f.width), cw = size_t(f.ChromaWidth());
  const uint8_t* Y = planar.data();
  const uint8_t* U = Y + w * size_t(f.height);
  const uint8_t* V = U + cw * size_t(f.ChromaHeight());
  const size_t rowBytes = w * size_t(SourceBytesPerPixel(pixelFormat));
  std::vector<uint8_t> out(rowBytes * size_t(f.height));
  for (int32_t line = 0; line < f.height; ++line) {
    const size_t crow = size_t(f.chroma == 1 ? line : line / 2);
    const uint8_t* y = Y + size_t(line) * w;
    const uint8_t* u = U + crow * cw;
    const uint8_t* v = V + crow * cw;
    uint8_t* d = out.data() + size_t(line) * rowBytes;
    if (packed) {
      const bool yuvs = pixelFormat == kYuvs;
      for (size_t k = 0; k < w / 2; ++k, d += 4) {
        const uint8_t y0 = y[2 * k], y1 = y[2 * k + 1];
        if (yuvs) d[0] = y0, d[1] = u[k], d[2] = y1, d[3] = v[k];
        else d[0] = u[k], d[1] = y0, d[2] = v[k], d[3] = y1;
      }
      continue;
    }
    for (size_t x = 0; x < w; ++x, d += 4) {
      // The limit matters for odd widths: at width 5 with 2 chroma columns, pixel 4 uses column 1,
      // not 2.
      const size_t cx = std::min(x / 2, cw == 0 ? 0 : cw - 1);
      // BT.601 video-range weights scaled by 256; adding 128 rounds before the shift. Y 81, U 90,
      // V 240 gives 255, 0 and -1 before clipping, so pure red.
      const int32_t c = 298 * (int32_t(y[x]) - 16);
      const int32_t du = int32_t(cw ? u[cx] : 128) - 128, dv = int32_t(cw ? v[cx] : 128) - 128;
      d[0] = 255;
      d[1] = Clip((c + 409 * dv + 128) >> 8);
      d[2] = Clip((c - 100 * du - 208 * dv + 128) >> 8);
      d[3] = Clip((c + 516 * du + 128) >> 8);
    }
  }
  return out;
}

std::string RowBytesLimit(int32_t bytesPerPixel, int32_t width) {
  // The limit of 16383 bytes allows 8191 pixels at 2 bytes each and 4095 at 4.
  constexpr int32_t kMaxRowBytes = 0x3FFF;
  return std::to_string(8 * bytesPerPixel) + "-bit pixel maps take at most " +
         std::to_string(kMaxRowBytes / bytesPerPixel) + " pixels a row; the pictures are " + std::to_string(width) +
         " wide";
}

}  // namespace zorl::tools
