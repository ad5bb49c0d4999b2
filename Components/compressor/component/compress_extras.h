// Two routines the compressor bundle carries for its callers' use: the
// progress call in the form QuickTime's procedure pointers take, and the
// planar 4:2:0 to packed YUY2 converter of the big-endian builds.
#pragma once

#include <cstdint>

#include "Platform/component/image_compression.h"

namespace zorl::apple {

// Calls proc with the first three arguments and returns its result.
OSErr InvokeICMProgressUPP(int16_t message, Fixed percentDone, long refCon, ICMProgressUPP proc);

// Planar 4:2:0 (chroma pitch = lumaPitch / 2) into YUY2 words: pair k of a
// row becomes Y0 << 24 | U << 16 | Y1 << 8 | V, stored in this processor's
// byte order. Rows come in pairs sharing a chroma row; each holds
// (width + 1) / 2 pairs, except the last row of an odd height, which holds
// width / 2 pairs and uses the next chroma row. The sixth argument is not
// used.
void APPLE_YUV420ToYUY2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t lumaPitch,
                        int32_t unused, int32_t width, int32_t height, int32_t dstPitch);

}  // namespace zorl::apple
