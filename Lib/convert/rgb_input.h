// The RGB input kernel that no slot holds.
#pragma once

#include <cstdint>

// RGB32 to 4:2:0 by the mean of chroma, reading the picture as rows of
// width x 4 bytes (srcPitch is not used); input argument order.
void C_RGB32ToYUV_420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch);
