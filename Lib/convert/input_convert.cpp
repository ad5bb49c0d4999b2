// The compressor's choice of input conversion slot, and its bounded call.
#include "Lib/convert/input_convert.h"

#include "Lib/common/codec_instance.h"

namespace {

// A pixel size of 32 with format 0 gives 32, which matches neither packed code and so ends up as
// 32-bit RGB.
uint32_t EffectiveFormat(uint32_t pixelFormat, int32_t pixelSize) {
  return pixelFormat != 0 ? pixelFormat : static_cast<uint32_t>(pixelSize);
}

}  // namespace

InputConverter SelectInputConverter(uint32_t pixelFormat, int32_t pixelSize, int32_t chroma) {
  const uint32_t f = EffectiveFormat(pixelFormat, pixelSize);
  if (chroma == kChroma420) {
    return f == kPixelFormat2vuy ? UYVYToYUV420 : f == kPixelFormatYuvs ? YUY2ToYUV420 : RGB32ToYUV420;
  }
  if (chroma == kChroma422) {
    return f == kPixelFormat2vuy ? UYVYToYUV422 : f == kPixelFormatYuvs ? YUY2ToYUV422 : RGB32ToYUV422;
  }
  return nullptr;
}

// Has to test the same codes as SelectInputConverter: ConvertInputPicture sizes its bounds check
// with this value.
int32_t InputBytesPerPixel(uint32_t pixelFormat, int32_t pixelSize) {
  const uint32_t f = EffectiveFormat(pixelFormat, pixelSize);
  return f == kPixelFormat2vuy || f == kPixelFormatYuvs ? 2 : 4;
}

bool ConvertInputPicture(const InputPicture& p, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                         int32_t chroma) {
  const InputConverter convert = SelectInputConverter(p.pixelFormat, p.pixelSize, chroma);
  if (convert == nullptr || Y == nullptr || U == nullptr || V == nullptr) return false;
  if (p.width <= 0 || p.height <= 0 || planeW <= 0 || planeH <= 0) return false;
  const int64_t line = static_cast<int64_t>(p.width) * InputBytesPerPixel(p.pixelFormat, p.pixelSize);
  // Also turns away a negative rowBytes, so the size computed next cannot be negative.
  if (p.rowBytes < line) return false;
  // The last row needs only its pixels, not its padding: 720x480 at 2 bytes with rowBytes 1,472
  // needs 479 x 1,472 + 1,440 = 706,528 bytes. The 64-bit arithmetic keeps large dimensions from
  // overflowing.
  const int64_t needed = static_cast<int64_t>(p.height - 1) * p.rowBytes + line;
  if (needed > static_cast<int64_t>(p.bytes.size())) return false;
  // Only the source is bounded here; the planes arrive as bare pointers, so the caller must size
  // them for planeW x planeH.
  convert(p.bytes.data(), Y, U, V, planeW, planeH, p.width, p.height, p.rowBytes);
  return true;
}
