/*
 * Scans a recording in one forward pass, turning each marker it meets into a packet, bad-length or
 * cut record. Bytes passed over are counted towards the next record, or as trailing when none
 * follows.
 */
#include "tests/support/wire_kit/recording_reader.h"

namespace zorl::wire {

namespace {
constexpr uint8_t kMarker = 0xB6;
constexpr size_t kFileHeaderBytes = 12;
}  // namespace

std::optional<ReadRecording> ParseRecording(std::span<const uint8_t> file) {
  if (file.size() < kFileHeaderBytes) return std::nullopt;
  ReadRecording out;
  ByteReader head(file.first(kFileHeaderBytes));
  for (char& c : out.header.magic) c = static_cast<char>(*head.U8());
  out.header.version = *head.U32();
  out.header.width = static_cast<uint16_t>(*head.U16());
  out.header.height = static_cast<uint16_t>(*head.U16());
  const auto& m = out.header.magic;
  // An invalid header is only reported; the records are still scanned.
  out.header_valid = m[0] == 'Z' && m[1] == 'O' && m[2] == 'R' && m[3] == 'L' && out.header.width >= 1 &&
                     out.header.width <= 4096 && out.header.height >= 1 && out.header.height <= 4096;

  size_t pos = kFileHeaderBytes;
  size_t skipped = 0;
  while (pos < file.size()) {
    if (file[pos] != kMarker) {
      ++pos;
      ++skipped;
      continue;
    }
    ReadRecord r;
    r.offset = pos;
    r.skipped_before = skipped;
    // Marker and length take 5 bytes. A record cut here keeps length 0, as the field was not read.
    if (file.size() - pos < 5) {
      r.kind = ReadRecord::Kind::kCut;
      out.records.push_back(r);
      return out;
    }
    ByteReader len(file.subspan(pos + 1, 4));
    r.length = *len.U32();
    if (r.length == 0 || r.length > kMaxPacketBytes) {
      r.kind = ReadRecord::Kind::kBadLength;
      out.records.push_back(r);
      // The body bytes are not jumped, so a 0xB6 among them starts a new record; the others count
      // as skipped.
      pos += 5;
      skipped = 0;
      continue;
    }
    if (file.size() - (pos + 5) < r.length) {
      r.kind = ReadRecord::Kind::kCut;
      out.records.push_back(r);
      return out;
    }
    // A view into file, so the caller's bytes must outlive the result.
    r.body = file.subspan(pos + 5, r.length);
    out.records.push_back(r);
    pos += 5 + r.length;
    skipped = 0;
  }
  out.trailing_skipped = skipped;
  return out;
}

}  // namespace zorl::wire
