/*
 * Serialises a recording, with per-record overrides that let a test write damaged files.
 */
#include "tests/support/wire_kit/recording_builder.h"

#include <algorithm>
#include <stdexcept>

namespace zorl::wire {

RecordingRecord PacketRecord(Bytes packet) {
  RecordingRecord r;
  r.body = std::move(packet);
  return r;
}

Bytes RecordingFile(const RecordingHeader& header, const std::vector<RecordingRecord>& records, Oversize oversize) {
  ByteWriter w;
  for (char c : header.magic) w.U8(static_cast<uint8_t>(c));
  w.U32(header.version).U16(header.width).U16(header.height);
  for (const RecordingRecord& r : records) {
    // Tests the body's full size, whatever declared_length and written say.
    if (r.body.size() > kMaxPacketBytes && oversize == Oversize::kRefuse) {
      throw std::length_error("recorded packet over the 2000-byte limit");
    }
    w.Raw(r.junk_before).U8(r.marker).U32(r.declared_length.value_or(static_cast<uint32_t>(r.body.size())));
    // The default written is the largest size_t, so the whole body goes out; 0 leaves just the
    // marker and length. The length field does not follow this cut.
    const size_t n = std::min(r.written, r.body.size());
    w.Raw(std::span<const uint8_t>(r.body.data(), n));
  }
  return w.take();
}

}  // namespace zorl::wire
