/*
 * Parses the receiver's two replies, checking the total size first so that the fixed fields can be
 * read without testing each optional.
 */
#include "tests/support/wire_kit/receiver_replies.h"

#include "tests/support/wire_kit/le_bytes.h"
#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

std::optional<MpudpAck> ParseMpudpAck(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  const bool short_form = n == 5;
  // The n >= 9 test comes first because n - 9 is unsigned and would wrap. Accepted sizes are the
  // odd ones from 9 to 73; 6 to 8 bytes match neither form.
  const bool full_form = n >= 9 && (n - 9) % 2 == 0 && (n - 9) / 2 <= 32;
  if (!short_form && !full_form) return std::nullopt;
  ByteReader r(bytes);
  MpudpAck a;
  a.seq = static_cast<uint16_t>(*r.U16());
  a.control = static_cast<uint8_t>(*r.U8());
  if (*r.U8() != kTypeMpudpAck) return std::nullopt;
  a.echo = static_cast<uint8_t>(*r.U8());
  if (short_form) return a;
  a.full = true;
  a.latency_ms = *r.U24();
  if (*r.U8() != 0) return std::nullopt;
  while (r.remaining() >= 2) a.seqs.push_back(static_cast<uint16_t>(*r.U16()));
  return a;
}

std::optional<RetransmitRequest> ParseRetransmitRequest(std::span<const uint8_t> bytes) {
  // One type byte and three 16-bit fields; trailing bytes are refused too.
  if (bytes.size() != 7) return std::nullopt;
  ByteReader r(bytes);
  if (*r.U8() != kTypeRetransmit) return std::nullopt;
  RetransmitRequest q;
  q.first_missing = static_cast<uint16_t>(*r.U16());
  q.missing_count = static_cast<uint16_t>(*r.U16());
  q.request_id = static_cast<uint16_t>(*r.U16());
  return q;
}

}  // namespace zorl::wire
