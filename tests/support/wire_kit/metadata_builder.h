// MetadataPacket, the payload of type 0xFD (little-endian):
//   0: u16 prebuffer size in KiB   2: u16 encoder delay in 1/100 s
//   4: u16 stream bit rate in kbit/s
//   6: up to four FEC bytes: FEC_P_Enable, FEC_Distance, FEC_Packets, FEC_Shuffle
//   then, in streams that carry tags: 0x12 0x34 and a format byte >= 0x20,
//   then tag records (u8 tag, u8 length L, L value bytes); tag 0 ends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

struct TagRecord {
  uint8_t tag = 0;
  Bytes value;
  // Length byte written instead of value.size(), for a record that claims
  // more (or fewer) bytes than follow it.
  std::optional<uint8_t> declared_length;
};

TagRecord TagU8(uint8_t tag, uint8_t v);
TagRecord TagU16(uint8_t tag, uint16_t v);
TagRecord TagU32(uint8_t tag, uint32_t v);
TagRecord TagText(uint8_t tag, std::string_view text);

struct Metadata {
  uint16_t prebuffer_kib = 0;
  uint16_t delay_centis = 0;
  uint16_t bitrate_kbps = 0;
  Bytes fec;                 // 0 to 4 bytes, in the order above
  bool tagged = true;        // writes the format marker and the records
  uint8_t format = 0x20;
  std::vector<TagRecord> tags;
  bool end_tag = true;       // a 0 tag byte after the records
};

// The records and, when asked, the end tag: the tag section after the
// format marker.
Bytes TagSectionBytes(const std::vector<TagRecord>& tags, bool end_tag);

// The payload; throws std::invalid_argument for more than four FEC bytes.
Bytes MetadataPayload(const Metadata& m);

// The fixed words and FEC bytes of m, the format marker, then section as it
// stands (for malformed sections written byte by byte).
Bytes MetadataPayloadRaw(const Metadata& m, std::span<const uint8_t> section);

Packet MetadataPacket(PacketHeader h, const Metadata& m);

}  // namespace zorl::wire
