// Reads a StreamRecordingFile back the way the player scans it: bytes that
// are not the 0xB6 marker are skipped, a record whose length is 0 or above
// 2000 is reported and the scan resumes after its length field, a record cut
// by the end of the file ends the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/wire_kit/recording_builder.h"

namespace zorl::wire {

struct ReadRecord {
  size_t offset = 0;          // file offset of the marker
  uint32_t length = 0;        // the declared length
  size_t skipped_before = 0;  // bytes skipped before the marker (junk, bad records)
  enum class Kind { kPacket, kBadLength, kCut } kind = Kind::kPacket;
  std::span<const uint8_t> body;  // the packet bytes (kPacket only)
};

struct ReadRecording {
  RecordingHeader header;
  bool header_valid = false;  // magic "ZORL", width and height 1..4096
  std::vector<ReadRecord> records;
  size_t trailing_skipped = 0;  // bytes skipped after the last record
};

// nullopt when the file is shorter than its 12-byte header.
std::optional<ReadRecording> ParseRecording(std::span<const uint8_t> file);

}  // namespace zorl::wire
