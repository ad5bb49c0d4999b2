// The two ways a packet travels besides a plain datagram.
//
// MPUDP wrapper (a datagram whose byte 3 is 0xF7 or 0xF6):
//   0: u16 LE wrapper sequence number   2: u8 control (1 asks for an
//   acknowledgement, 2 carries nothing to play, 3 both)   3: 0xF7 or 0xF6
//   4: u8 echoed in the acknowledgement   5: 8 more bytes (0xF6 only)
//   then the packet, header and payload.
// TCP framing: each packet behind its u16 LE length.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

constexpr uint8_t kMpudpAskAck = 1;
constexpr uint8_t kMpudpNothingToPlay = 2;

struct MpudpWrapper {
  uint16_t seq = 0;
  uint8_t control = 0;
  uint8_t kind = kTypeMpudp5;  // or kTypeMpudp13
  uint8_t echo = 0;
  std::array<uint8_t, 8> extra{};  // written only for kTypeMpudp13
  Bytes inner;                     // the whole packet
};

// Prefix bytes of a wrapper kind: 5 or 13; throws for another kind.
size_t MpudpPrefixBytes(uint8_t kind);

// The wrapped datagram; throws std::length_error when the inner packet is
// over 2000 bytes unless oversize is allowed.
Bytes WrapMpudp(const MpudpWrapper& w, Oversize oversize = Oversize::kRefuse);

// One packet behind its length; throws std::length_error over 2000 bytes
// unless oversize is allowed.
Bytes TcpFrame(std::span<const uint8_t> packet, Oversize oversize = Oversize::kRefuse);
// The packets framed one after another, as a connection carries them.
Bytes TcpStream(const std::vector<Bytes>& packets);

}  // namespace zorl::wire
