/*
 * Builds metadata payloads in two layers: FixedPart writes the words and FEC bytes that both
 * payload forms share, and the format marker and tag section go behind them. The tag helpers
 * encode a value and leave the length byte to TagSectionBytes.
 */
#include "tests/support/wire_kit/metadata_builder.h"

#include <stdexcept>

namespace zorl::wire {

TagRecord TagU8(uint8_t tag, uint8_t v) { return TagRecord{tag, ByteWriter().U8(v).take(), std::nullopt}; }
TagRecord TagU16(uint8_t tag, uint16_t v) { return TagRecord{tag, ByteWriter().U16(v).take(), std::nullopt}; }
TagRecord TagU32(uint8_t tag, uint32_t v) { return TagRecord{tag, ByteWriter().U32(v).take(), std::nullopt}; }
TagRecord TagText(uint8_t tag, std::string_view text) {
  if (text.size() > 255) throw std::invalid_argument("a tag value holds at most 255 bytes");
  return TagRecord{tag, ByteWriter().Text(text).take(), std::nullopt};
}

Bytes TagSectionBytes(const std::vector<TagRecord>& tags, bool end_tag) {
  ByteWriter w;
  for (const TagRecord& t : tags) {
    if (t.value.size() > 255) throw std::invalid_argument("a tag value holds at most 255 bytes");
    // A declared length changes just the length byte; the value still goes out whole, so a record
    // can claim 10 bytes and carry 2.
    w.U8(t.tag).U8(t.declared_length.value_or(static_cast<uint8_t>(t.value.size()))).Raw(t.value);
  }
  if (end_tag) w.U8(0);
  return w.take();
}

namespace {

ByteWriter FixedPart(const Metadata& m) {
  if (m.fec.size() > 4) throw std::invalid_argument("a metadata packet has at most four FEC bytes");
  ByteWriter w;
  w.U16(m.prebuffer_kib).U16(m.delay_centis).U16(m.bitrate_kbps).Raw(m.fec);
  return w;
}

}  // namespace

Bytes MetadataPayload(const Metadata& m) {
  ByteWriter w = FixedPart(m);
  if (m.tagged) w.U8(0x12).U8(0x34).U8(m.format).Raw(TagSectionBytes(m.tags, m.end_tag));
  return w.take();
}

// Ignores m.tagged, m.tags and m.end_tag: the marker is written even for an untagged m, and an end
// tag must be part of section.
Bytes MetadataPayloadRaw(const Metadata& m, std::span<const uint8_t> section) {
  ByteWriter w = FixedPart(m);
  w.U8(0x12).U8(0x34).U8(m.format).Raw(section);
  return w.take();
}

Packet MetadataPacket(PacketHeader h, const Metadata& m) {
  h.type = kTypeMetadata;
  return Packet{h, MetadataPayload(m)};
}

}  // namespace zorl::wire
