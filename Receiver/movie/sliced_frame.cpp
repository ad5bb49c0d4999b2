/*
 * Checks and builds the small fixed parts of movie samples: a slice's length word and frame
 * header, the skipped frame stored in place of a missing slice, and the head of a sliced sample.
 * The functions keep no state; the caller owns each buffer.
 */
#include "Receiver/movie/sliced_frame.h"

#include "Lib/common/frame_format.h"

namespace zorl::receiver {

bool ReadSliceHeader(std::span<const uint8_t> slice, SliceHeader* header) {
  if (slice.size() < size_t(kFramePrefixSize + kFrameHeaderSize)) return false;
  uint32_t length = 0;
  // The length word does not count itself: a 7-byte slice must say 3.
  if (RestoreSize(slice, &length) != kFramePrefixSize || length != slice.size() - kFramePrefixSize) return false;
  // Parsed into a local, so a failed read leaves the caller's header untouched.
  SliceHeader h;
  if (CodecReadHeader(slice.subspan(kFramePrefixSize), &h.type, &h.width, &h.height, &h.flag) != kFrameHeaderSize) {
    return false;
  }
  *header = h;
  return true;
}

int32_t BuildSkippedFrame(std::span<uint8_t, kSkippedEntryBytes> entry, int32_t width, int32_t height,
                          int32_t flag) {
  const int32_t written = CodecSaveHeader(entry.subspan(kFramePrefixSize, kFrameHeaderSize), 4, width, height, flag);
  if (written != kFrameHeaderSize) {
    StoreSize(entry.data(), 0);
    return kFramePrefixSize;
  }
  StoreSize(entry.data(), uint32_t(kFrameHeaderSize));
  return kFramePrefixSize + kFrameHeaderSize;
}

void WriteSlicedFrameHead(std::span<uint8_t, kSlicedFrameHeadBytes> head, int32_t count) {
  head[0] = uint8_t(count);
  head[1] = 'Z';
  head[2] = 'O';
  head[3] = 'R';
}

}  // namespace zorl::receiver
