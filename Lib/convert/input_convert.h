// The compressor's input side: the conversion slot a source picture takes
// into the coder's input planes, and a bounded call of it.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/kernel_slots.h"

// QuickTime pixel format codes of the packed 4:2:2 sources.
constexpr uint32_t kPixelFormat2vuy = 0x32767579;  // '2vuy': UYVY
constexpr uint32_t kPixelFormatYuvs = 0x79757673;  // 'yuvs': YUY2

// Every input slot has the type of UYVYToYUV420 (input argument order).
using InputConverter = UYVYToYUV420_fn;

// The slot for a source pixel map: '2vuy' UYVY, 'yuvs' YUY2, anything else
// 32-bit RGB; a format of 0 stands for the pixel size. chroma 0 takes the
// 4:2:0 slots, 1 the 4:2:2 ones; any other chroma format has none (null).
InputConverter SelectInputConverter(uint32_t pixelFormat, int32_t pixelSize, int32_t chroma);

// Bytes per source pixel of the layout SelectInputConverter reads.
int32_t InputBytesPerPixel(uint32_t pixelFormat, int32_t pixelSize);

struct InputPicture {
  std::span<const uint8_t> bytes;  // the pixel map, first row first
  uint32_t pixelFormat;
  int32_t pixelSize;
  int32_t width;
  int32_t height;
  int32_t rowBytes;
};

// Converts the picture into planes of planeW x planeH (chroma as the chroma
// format sizes them) through the chosen slot. Returns false, writing
// nothing, when there is no slot for it or its bytes do not hold `height`
// rows of `width` pixels at `rowBytes`.
bool ConvertInputPicture(const InputPicture& picture, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW,
                         int32_t planeH, int32_t chroma);
