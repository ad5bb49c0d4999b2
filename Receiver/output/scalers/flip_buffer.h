// Transpose of a block of 8-bit samples: for 0 <= x < width and
// 0 <= y < height, dst[x * dstPitch + y] = src[y * srcPitch + x]. Nothing
// outside that destination block is written and nothing outside the source
// block is read. Width or height of 0 or less does nothing.
#pragma once

#include <cstdint>

namespace zorl::output {
using FlipBufferFn = void(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                          int32_t srcPitch);
}  // namespace zorl::output

zorl::output::FlipBufferFn FlipBuffer;  // dispatches like the vertical scalers
zorl::output::FlipBufferFn C_FlipBuffer;
zorl::output::FlipBufferFn SSE2_FlipBuffer;  // 16 x 16 tiles in registers
