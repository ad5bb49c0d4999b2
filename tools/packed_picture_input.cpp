#include "tools/packed_picture_input.h"

#include <cstring>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/input_convert.h"

namespace zorl::tools {

bool LoadPackedPicture(const PictureFormat& format, std::span<const uint8_t> frame, uint8_t* Y, uint8_t* U,
                       uint8_t* V, int32_t planeW, int32_t planeH) {
  if (frame.size() != format.FrameBytes()) return false;
  const int32_t rowBytes = format.width * RawBytesPerPixel(format.layout);
  switch (format.layout) {
    case RawLayout::kUYVY:
    case RawLayout::kYUYV:
    case RawLayout::kRGB32: {
      const uint32_t pixelFormat = format.layout == RawLayout::kUYVY   ? kPixelFormat2vuy
                                   : format.layout == RawLayout::kYUYV ? kPixelFormatYuvs
                                                                       : 0;
      const InputPicture picture{frame, pixelFormat, 32, format.width, format.height, rowBytes};
      // Not every converter fills the margin of planes larger than the
      // picture (the SSE2 packed 4:2:0 forms do not), and the planes are
      // reused from frame to frame, so the margin is filled here.
      if (format.width < planeW || format.height < planeH) {
        const size_t luma = static_cast<size_t>(planeW) * static_cast<size_t>(planeH);
        const size_t chroma = format.chroma == kChroma422 ? luma / 2 : luma / 4;
        std::memset(Y, 0, luma);
        std::memset(U, 128, chroma);
        std::memset(V, 128, chroma);
      }
      return ConvertInputPicture(picture, Y, U, V, planeW, planeH, format.chroma);
    }
    case RawLayout::kBGR24: {
      // The 24-bit converters read a BMP's bottom-up rows; a raw bgr24
      // picture is top-down, so its rows are turned over first.
      const BMP24ToYUV420_fn convert =
          format.chroma == kChroma420 ? BMP24ToYUV420 : format.chroma == kChroma422 ? BMP24ToYUV422 : nullptr;
      if (convert == nullptr) return false;
      std::vector<uint8_t> bottomUp(frame.size());
      for (int32_t row = 0; row < format.height; ++row) {
        std::memcpy(bottomUp.data() + static_cast<size_t>(format.height - 1 - row) * rowBytes,
                    frame.data() + static_cast<size_t>(row) * rowBytes, static_cast<size_t>(rowBytes));
      }
      convert(bottomUp.data(), Y, U, V, planeW, planeH, format.width, format.height, rowBytes);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zorl::tools
