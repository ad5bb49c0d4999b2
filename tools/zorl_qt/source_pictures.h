// Planar pictures (Y, U, V of a YUV4MPEG2 file, 4:2:0 or 4:2:2) as the
// pixel maps QuickTime hands a compressor: packed 'yuvs' (Y0 U Y1 V),
// '2vuy' (U Y0 V Y1) or 32-bit A R G B.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/mac/mac_types.h"
#include "tools/picture_files.h"

namespace zorl::tools {

// 'yuvs', '2vuy' or "rgb32" (32: the pixel size, no format code); false
// for anything else.
bool ParseSourcePixelFormat(const std::string& text, OSType* format);
int32_t SourceBytesPerPixel(OSType format);

// A pixel map's row holds at most 16,383 bytes: the refusal of rows of
// `width` pixels of bytesPerPixel, naming the limit for that pixel size.
std::string RowBytesLimit(int32_t bytesPerPixel, int32_t width);

// One planar picture of `format` (planar layout) into a pixel map of
// format.width * SourceBytesPerPixel bytes a row. 4:2:0 chroma serves both
// lines of its pair. 32-bit pixels are ITU-R BT.601 studio-range YCbCr made
// RGB, alpha 255. Empty when the picture's bytes do not match the format or
// a packed format meets an odd width.
std::vector<uint8_t> MakeSourcePicture(const PictureFormat& format, std::span<const uint8_t> planar,
                                       OSType pixelFormat);

}  // namespace zorl::tools
