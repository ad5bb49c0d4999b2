// The fields of a video payload's CodecPacketHeader that frame assembly
// compares: frame length, frame sequence number, packet count and index.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/packet/packetizer.h"

namespace zorl::receiver {

struct CodecPacketFields {
  uint32_t frameLength;
  uint8_t sequence;
  uint8_t count;
  uint8_t index;
};

// False when the payload is too short to hold the header.
inline bool ReadCodecPacketFields(std::span<const uint8_t> payload, CodecPacketFields* f) {
  if (payload.size() < size_t(kPacketHeaderSize)) return false;
  const uint8_t* p = payload.data();
  f->frameLength = uint32_t(p[kPacketFrameLength]) | uint32_t(p[kPacketFrameLength + 1]) << 8 |
                   uint32_t(p[kPacketFrameLength + 2]) << 16 | uint32_t(p[kPacketFrameLength + 3]) << 24;
  f->sequence = p[kPacketSequence];
  f->count = p[kPacketCount];
  f->index = p[kPacketIndex];
  return true;
}

}  // namespace zorl::receiver
