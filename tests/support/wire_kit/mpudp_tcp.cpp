/*
 * Puts a finished packet into one of its two carriers, the MPUDP wrapper or TCP framing, with one
 * size check shared by both.
 */
#include "tests/support/wire_kit/mpudp_tcp.h"

#include <stdexcept>
#include <string>

namespace zorl::wire {

namespace {

void CheckSize(size_t n, Oversize oversize) {
  if (n > kMaxPacketBytes && oversize == Oversize::kRefuse) {
    throw std::length_error("packet of " + std::to_string(n) + " bytes is over the 2000-byte limit");
  }
}

}  // namespace

size_t MpudpPrefixBytes(uint8_t kind) {
  if (kind == kTypeMpudp5) return 5;
  if (kind == kTypeMpudp13) return 13;
  throw std::invalid_argument("an MPUDP wrapper is 0xF7 or 0xF6");
}

Bytes WrapMpudp(const MpudpWrapper& w, Oversize oversize) {
  const size_t prefix = MpudpPrefixBytes(w.kind);
  // The limit applies to the inner packet alone, so a wrapped datagram may reach 2005 or 2013
  // bytes.
  CheckSize(w.inner.size(), oversize);
  ByteWriter out;
  out.U16(w.seq).U8(w.control).U8(w.kind).U8(w.echo);
  if (prefix == 13) out.Raw(w.extra);
  out.Raw(w.inner);
  return out.take();
}

Bytes TcpFrame(std::span<const uint8_t> packet, Oversize oversize) {
  CheckSize(packet.size(), oversize);
  // Holds even with kAllow, since a longer size would be truncated in the length field.
  if (packet.size() > 0xFFFF) throw std::length_error("a TCP frame length has 16 bits");
  return ByteWriter().U16(static_cast<uint32_t>(packet.size())).Raw(packet).take();
}

Bytes TcpStream(const std::vector<Bytes>& packets) {
  ByteWriter w;
  // Uses the default kRefuse, so one packet over the limit makes the whole call throw.
  for (const Bytes& p : packets) w.Raw(TcpFrame(p));
  return w.take();
}

}  // namespace zorl::wire
