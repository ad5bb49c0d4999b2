// StreamRecordingFile (little-endian):
//   0: "ZORL"   4: u32 version (not interpreted)   8: u16 width   10: u16 height
//   12: records until the end: marker 0xB6, u32 length L, L bytes of packet
//       (a packet or an MPUDP-wrapped datagram, 1 <= L <= 2000).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

struct RecordingHeader {
  std::array<char, 4> magic{'Z', 'O', 'R', 'L'};
  uint32_t version = 1;
  uint16_t width = 720;
  uint16_t height = 480;
};

struct RecordingRecord {
  Bytes junk_before;                       // bytes written before the marker
  uint8_t marker = 0xB6;
  std::optional<uint32_t> declared_length;  // written instead of body.size()
  Bytes body;
  // Body bytes actually written; fewer than body.size() cuts the record (a
  // file that ends inside it).
  size_t written = std::numeric_limits<size_t>::max();
};

RecordingRecord PacketRecord(Bytes packet);

// The header and the records in order; throws std::length_error for a body
// over 2000 bytes unless oversize is allowed.
Bytes RecordingFile(const RecordingHeader& header, const std::vector<RecordingRecord>& records,
                    Oversize oversize = Oversize::kRefuse);

}  // namespace zorl::wire
