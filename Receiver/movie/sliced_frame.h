// SlicedFrame, the movie sample of a stream coded in slices:
//   byte 0     slice count (2 to 4, equal to the slices stored)
//   bytes 1-3  "ZOR"
//   bytes 4..  each slice's CodecFrame in slice order, back to back, each
//              with its own 4-byte little-endian length first
// at most kSlicedFrameMaxBytes in all. An unsliced stream's sample is the
// CodecFrame itself.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::receiver {

constexpr int32_t kSlicedFrameMaxBytes = 1105920;
constexpr int32_t kSlicedFrameHeadBytes = 4;
constexpr int32_t kSlicedFrameMinSlices = 2;
constexpr int32_t kSlicedFrameMaxSlices = 4;

// Room of one skipped-frame entry.
constexpr int32_t kSkippedEntryBytes = 16;

// What a slice's frame header says.
struct SliceHeader {
  int32_t type = 0;  // 1 I, 2 P, 5 R, 4 S
  int32_t width = 0;
  int32_t height = 0;
  int32_t flag = 0;
};

// Reads the header of a slice's CodecFrame (length word first). False when
// the bytes are not one whole frame: fewer than prefix and header, a length
// word that disagrees with the bytes given, or no header marker.
bool ReadSliceHeader(std::span<const uint8_t> slice, SliceHeader* header);

// Writes a skipped (S) CodecFrame of width x height and flag into entry: the
// length 3 and the header, 7 bytes; or, when a size has no table entry, the
// length 0 alone, 4 bytes. Returns the bytes written.
int32_t BuildSkippedFrame(std::span<uint8_t, kSkippedEntryBytes> entry, int32_t width, int32_t height,
                          int32_t flag);

// Writes the count byte and "ZOR".
void WriteSlicedFrameHead(std::span<uint8_t, kSlicedFrameHeadBytes> head, int32_t count);

}  // namespace zorl::receiver
