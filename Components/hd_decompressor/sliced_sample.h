// The samples the HD decompressor draws, read within their byte count:
//   a SlicedFrame: byte 0 the slice count (1 to 4), bytes 1-3 "ZOR", then
//     each slice's CodecFrame, its 4-byte little-endian length first;
//   a plain CodecFrame (0xD7 after its length): one slice at offset 0.
// Every slice lies inside the sample, has a readable frame header naming a
// coded size a decoder can be made for, and all slices share one width.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::apple::hd {

struct SampleSlice {
  int32_t offset;  // where its length word begins
  int32_t bytes;   // length word and frame: 4 + length
  int32_t width;   // coded size from its frame header
  int32_t height;
};

struct SlicedSample {
  int32_t count = 0;
  SampleSlice slice[4] = {};
};

// Fills `out` and returns null when the sample is usable; else returns why
// not and leaves `out` unspecified.
const char* ReadSlicedSample(std::span<const uint8_t> sample, SlicedSample* out);

}  // namespace zorl::apple::hd
