// Sample descriptions from the caller's memory to the bytes of an 'stsd'
// entry: fields big-endian, data reference index 1 (the movie's own file),
// extension bytes after the record copied as they are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/mac/mac_types.h"

namespace zorl::platform {

struct DescriptionEntry {
  std::vector<uint8_t> bytes;
  // Sound only: bytes of one sample frame (one sample of the media).
  uint32_t bytesPerFrame = 0;
};

// `record` is the description's whole block (its handle's size). Errors:
// badImageDescription / invalidSampleDescription for a size that is too
// small or larger than the block, or a sound layout this layer cannot store.
OSErr ImageDescriptionEntry(std::span<const uint8_t> record, DescriptionEntry& entry);
OSErr SoundDescriptionEntry(std::span<const uint8_t> record, DescriptionEntry& entry);

}  // namespace zorl::platform
