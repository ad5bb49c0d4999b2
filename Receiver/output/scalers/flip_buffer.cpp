/*
 * Transposes an 8-bit block, sample by sample in the portable form or by SSE2 tiles where
 * ScalersUseSSE2 permits, both behind the one dispatching entry.
 */
#include "Receiver/output/scalers/flip_buffer.h"

#include "Receiver/output/scalers/vertical_cubic_spline.h"

void C_FlipBuffer(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                  int32_t srcPitch) {
  for (int32_t y = 0; y < height; ++y) {
    // The row offset is formed in 64 bits because y times srcPitch can exceed int32_t.
    const uint8_t* s = src + static_cast<int64_t>(y) * srcPitch;
    for (int32_t x = 0; x < width; ++x) dst[static_cast<int64_t>(x) * dstPitch + y] = s[x];
  }
}

void FlipBuffer(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                int32_t srcPitch) {
  (zorl::output::ScalersUseSSE2() ? SSE2_FlipBuffer : C_FlipBuffer)(dst, src, width, height, dstPitch, srcPitch);
}
