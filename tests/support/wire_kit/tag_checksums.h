// Reference checksums of a metadata tag section (the records after the
// format marker), for tests to compare with the receiver's. All use the
// same step over 32-bit values, additions modulo 2^32:
//   s = rotl(s, 1) + tag; s = rotl(s, 1) + L; s = rotl(s, 1) + byte per value byte.
// The records end at a 0 tag or at the end of the bytes; a record cut by the
// end counts the value bytes that are there.
//
// The two kinds differ on purpose: the stream table identifies a stream by
// the two identity checksums, the metadata reset by the metadata checksum.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::wire {

struct IdentityChecksums {
  // From 0, over the whole records of tags 0x30, 0x71, 0x72, 0x73, 0x91,
  // 0x94, 0x96, 0x9B, 0x9C and 0x9D.
  uint32_t short_sum = 0;
  // From 0, over every record except those of tags 0x99, 0x9A, 0xA0-0xA5
  // and 0xAD, which are left out whole.
  uint32_t full_sum = 0;
};

IdentityChecksums ReferenceIdentityChecksums(std::span<const uint8_t> section);

// From the stream identifier byte, over every record; the value bytes of
// tags 0x99, 0x9A, 0xA0-0xA5 and 0xAD are left out, their tag and length
// still count.
uint32_t ReferenceMetadataChecksum(uint8_t stream_id, std::span<const uint8_t> section);

}  // namespace zorl::wire
