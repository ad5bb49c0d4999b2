// ReadPacket: the one way packets leave the packet buffer, in stream order,
// once the jitter reserve is filled; on the way it asks for lost packets
// again, learns the parity group size and starts the restorers.
#pragma once

#include <cstdint>
#include <span>

#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

// The jitter reserve J in packets: NETWORK_JITTER + R, at most 34990.
int32_t JitterReserve();

// Hands out the packet at entry index (every caller passes 0, the head) when
// the buffer holds more than max(J, index) packets, the recording has ended
// or the buffered bytes exceed the prebuffer target: its payload (at least
// 2000 bytes of out) and header. Returns the payload length, 0 for an
// encrypted payload, and 0 when nothing was handed out (then it paces the
// caller). The caller must not hold R_THREAD.
int ReadPacket(std::span<uint8_t> out, QV_RTP& header, int index);

// Test hook: forgets the pacing count.
void ResetReadPacingForTest();

}  // namespace zorl::receiver
