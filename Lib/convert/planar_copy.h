// The planar copy of decoded 4:2:2 pictures.
#pragma once

#include <cstdint>

// The 4:2:2 form of the planar copy YUV420To420: the same arguments (the
// destination padding width is the picture's width) and margins, but every
// luma row has its own chroma row, so the destination chroma planes hold
// dstRows rows of dstPitch/2 bytes.
void CopyYUV422Planes(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                      uint8_t* dstV, int32_t width, int32_t height, int32_t dstRows, int32_t dstPitch);
