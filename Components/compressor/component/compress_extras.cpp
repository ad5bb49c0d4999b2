// The progress call and the big-endian YUY2 word converter.
#include "Components/compressor/component/compress_extras.h"

#include <cstring>

namespace zorl::apple {

OSErr InvokeICMProgressUPP(int16_t message, Fixed percentDone, long refCon, ICMProgressUPP proc) {
  return proc(message, percentDone, refCon);
}

namespace {

// Reads 2 * pairs luma bytes and pairs bytes of each chroma plane, and writes 4 * pairs bytes.
void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    // Y0 = 0x10, U = 0x80, Y1 = 0x20 and V = 0x90 make 0x10802090.
    const uint32_t word = uint32_t(y[2 * k]) << 24 | uint32_t(u[k]) << 16 | uint32_t(y[2 * k + 1]) << 8 | v[k];
    // Copied bytewise, so out needs no alignment.
    std::memcpy(out + 4 * static_cast<size_t>(k), &word, sizeof word);
  }
}

}  // namespace

void APPLE_YUV420ToYUY2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t lumaPitch,
                        int32_t, int32_t width, int32_t height, int32_t dstPitch) {
  const int32_t chromaPitch = lumaPitch / 2;
  // Width 5 gives 3 pairs, so a row reads a sixth luma byte and writes 12 bytes; the planes and
  // dstPitch must leave room.
  const int32_t pairs = (width + 1) / 2;
  int32_t row = 0;
  // Height 5 converts rows 0 to 3 here and leaves row 4 for the branch below.
  for (; row + 1 < height; row += 2) {
    const size_t c = static_cast<size_t>(row / 2) * chromaPitch;
    for (int32_t r = row; r < row + 2; ++r) {
      PackRow(Y + static_cast<size_t>(r) * lumaPitch, U + c, V + c, dst + static_cast<size_t>(r) * dstPitch, pairs);
    }
  }
  if (row < height) {
    // The odd last row: the chroma row after the last pair's.
    const size_t c = static_cast<size_t>(row / 2) * chromaPitch;
    PackRow(Y + static_cast<size_t>(row) * lumaPitch, U + c, V + c, dst + static_cast<size_t>(row) * dstPitch,
            width / 2);
  }
}

}  // namespace zorl::apple
