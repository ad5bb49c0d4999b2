// Raw packed 4:2:2 and RGB pictures into the coder's input planes through
// the compressor's input converters, as the compressor component converts
// the pixel maps it is given.
#pragma once

#include <cstdint>
#include <span>

#include "tools/picture_files.h"

namespace zorl::tools {

// Converts one picture of format.layout (not planar) at format.width x
// format.height into planes of planeW x planeH in the chroma format
// format.chroma; what the picture does not cover gets the converters'
// margin fill. False, writing nothing, when frame is not one whole picture
// or no converter takes the layout.
bool LoadPackedPicture(const PictureFormat& format, std::span<const uint8_t> frame, uint8_t* Y, uint8_t* U,
                       uint8_t* V, int32_t planeW, int32_t planeH);

}  // namespace zorl::tools
