/*
 * Converts between Packet values and their wire bytes; BuildPacket and SplitPacket are inverses
 * for packets within the size limit.
 */
#include "tests/support/wire_kit/packet_builder.h"

#include <stdexcept>
#include <string>

namespace zorl::wire {

Bytes HeaderBytes(const PacketHeader& h) {
  return ByteWriter().U16(h.seq).U8(h.stream_id).U8(h.type).U32(h.timestamp).take();
}

Bytes BuildPacket(const Packet& p, Oversize oversize) {
  const size_t n = kHeaderBytes + p.payload.size();
  if (n > kMaxPacketBytes && oversize == Oversize::kRefuse) {
    throw std::length_error("packet of " + std::to_string(n) + " bytes is over the 2000-byte limit");
  }
  ByteWriter w;
  w.Raw(HeaderBytes(p.header)).Raw(p.payload);
  return w.take();
}

std::optional<Packet> SplitPacket(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  Packet p;
  // The declarators run left to right, which keeps the reads in wire order. One auto needs one
  // type for all four, hence the narrowing casts below.
  const auto seq = r.U16(), id = r.U8(), type = r.U8(), ts = r.U32();
  if (!seq || !id || !type || !ts) return std::nullopt;
  p.header = PacketHeader{static_cast<uint16_t>(*seq), static_cast<uint8_t>(*id), static_cast<uint8_t>(*type), *ts};
  // Reached only with 8 bytes or more, so the iterator stays in range; exactly 8 give an empty
  // payload.
  p.payload.assign(bytes.begin() + kHeaderBytes, bytes.end());
  return p;
}

Packet RestartPacket(PacketHeader h, Bytes payload) {
  h.type = kTypeRestart;
  return Packet{h, std::move(payload)};
}

}  // namespace zorl::wire
